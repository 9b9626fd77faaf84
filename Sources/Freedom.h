// Board bring-up of the car: clocks, pins, timers, ADC, accelerometer, serial port, PWM, priorities.
#ifndef LINECAR_SOURCES_FREEDOM_H
#define LINECAR_SOURCES_FREEDOM_H

#include <stdint.h>

extern "C" {

extern uint16_t resultx;
extern uint16_t resulty;
extern uint16_t resultz;
// Core and bus clock in kHz, from SystemCoreClock at bring-up.
extern uint16_t freq_khz;

// Takes the board from the start-up state to a running car. Called once, with interrupts masked.
void init_hardware(void);
}

#endif
