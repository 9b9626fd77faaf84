// Flex timers: FTM0 drives the two motors (one channel each), FTM1 the steering servo.
#ifndef LINECAR_DRIVERS_FTM_H
#define LINECAR_DRIVERS_FTM_H

// Motor PWM: 48 MHz / 13797 gives MOD 3479, a period of 3480 bus cycles (72.5 us, 13.79 kHz).
#define FTM0_OVF_FREQ 13797
#define FTM0_PRESCALER 0
// Servo frame: 48 MHz / 128 / 50 gives MOD 7500 at 2.667 us per count, a period of 20.003 ms.
#define FTM1_OVF_FREQ 50
#define FTM1_PRESCALER 7

extern "C" {

// Both timers counting the bus clock with edge-aligned, high-true PWM; motors at 0 % duty.
void init_ftm(void);
// FTM0's vector: no timer interrupt is ever enabled.
void FTM0_IRQHandler(void);
}

#endif
