// Periodic interrupt timer: the frame cycle (channel 2), the velocity window (0), the accelerometer
// sampling (1) and the spare channel 3, with the counters those handlers keep.
#ifndef LINECAR_DRIVERS_PIT_H
#define LINECAR_DRIVERS_PIT_H

// Camera clock at start, in Hz; the frame-cycle timer ticks at twice this rate, one CLK edge per tick.
#define CAM_FREQ 28000

extern "C" {

extern int counter;
extern unsigned int msTickerSteer;
extern unsigned int msTickerDrive;
extern int v;
extern int d;
extern unsigned int velocity;
// Velocity windows closed since reset (one per 100 ms); wraps.
extern unsigned int velocityWindows;

// Loads the four channels (0, 1, 2 running; 3 loaded, never started) and enables their interrupts.
void pit_init(void);
void PIT0_IRQHandler(void);
void PIT1_IRQHandler(void);
void PIT2_IRQHandler(void);
// Channel 3 is never started: its handler only acknowledges.
void PIT3_IRQHandler(void);
}

#endif
