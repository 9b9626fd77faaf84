// Clock and watchdog start-up of the MK20D5.
#ifndef LINECAR_STARTUP_SYSTEM_MK20D5_H
#define LINECAR_STARTUP_SYSTEM_MK20D5_H

#include <stdint.h>

// The watchdog is switched off at start-up; the car never services it.
#define DISABLE_WDOG 1
// Clock set-up 1: the 8 MHz crystal through the PLL to 48 MHz core and bus clock, 24 MHz flash clock.
#define CLOCK_SETUP 1
// Reference clocks of the board and the chip, in Hz.
#define CPU_XTAL_CLK_HZ 8000000u
#define CPU_XTAL32k_CLK_HZ 32768u
#define CPU_INT_SLOW_CLK_HZ 32768u
#define CPU_INT_FAST_CLK_HZ 4000000u
#define DEFAULT_SYSTEM_CLOCK 48000000u

extern "C" {

// Core clock in Hz.
extern uint32_t SystemCoreClock;

// Watchdog off and clocks to 48 MHz. Runs before .data and .bss are set up, so it touches no global.
void SystemInit(void);
// Recomputes SystemCoreClock from the clock registers. Nothing in the image calls it.
void SystemCoreClockUpdate(void);
}

#endif
