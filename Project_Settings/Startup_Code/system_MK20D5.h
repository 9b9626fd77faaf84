// Clock and watchdog start-up of the MK20D5.
#ifndef LINECAR_STARTUP_SYSTEM_MK20D5_H
#define LINECAR_STARTUP_SYSTEM_MK20D5_H

#include <stdint.h>

#define DISABLE_WDOG 1
#define CLOCK_SETUP 1
#define CPU_XTAL_CLK_HZ 8000000u
#define CPU_XTAL32k_CLK_HZ 32768u
#define CPU_INT_SLOW_CLK_HZ 32768u
#define CPU_INT_FAST_CLK_HZ 4000000u
#define DEFAULT_SYSTEM_CLOCK 48000000u

extern "C" {

// Core clock in Hz.
extern uint32_t SystemCoreClock;
}

#endif
