// Pin interrupts of port C and port D: receiver channels, wheel encoder, push-button.
#ifndef LINECAR_MODULES_PORT_H
#define LINECAR_MODULES_PORT_H

extern "C" {

extern unsigned int odometryL;
extern unsigned int velocityCounter;
extern int mssSteer;
extern int mssDrive;
extern unsigned int odometryR;

// Starts the receiver tick: SysTick counting down over its full 24 bits at the 48 MHz core clock, without
// its exception. Called once by the bring-up, with interrupts masked, before any receiver edge is taken.
void receiver_tick_init(void);

void PORTC_IRQHandler(void);
void PORTD_IRQHandler(void);
}

#endif
