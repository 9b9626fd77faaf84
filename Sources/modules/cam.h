// Camera line, line extraction and steering decision: the shared state of the frame and its operations.
#ifndef LINECAR_MODULES_CAM_H
#define LINECAR_MODULES_CAM_H

#include <stdint.h>

// Slots of each line-position ring, and rows of the raw-frame ring.
#define HIST 5
#define BUFFERSIZE 20
// Window bounds of the line search: right 1..RSEC, centre RSEC..LSEC-1, left LSEC..127.
#define RSEC 50
#define LSEC 78
// Distance between the two pixels that the mask filter compares around a gap.
#define LINEWIDTH 2

// Track states.
#define LIR 0
#define LIC 1
#define LIL 2
#define LILR 3
#define LILC 5
#define LIRC 6
#define CROSS 8
// The integer code "no state yet". The C library's float NAN is never used by the firmware.
#ifdef NAN
#undef NAN
#endif
#define NAN (-5)

// Directions and the turn segment's code.
#define LEFT (-1)
#define STRAIGHT 0
#define RIGHT 1
#define TURN 1

// Turn segment: phase lengths in fake-odometry ticks (phase 1 up to 25, phase 2 up to 50, phase 3 up to 65),
// steering magnitudes, outer wheel speeds and the inner-to-outer ratio (inner 49, 56, 42), and the speed of
// both wheels while the line position is sampled before the turn.
#define TURN1 25
#define TURN2 25
#define TURN3 15
#define RAD1 90
#define RAD2 110
#define RAD3 70
#define TURN1SPEED 70
#define TURN2SPEED 80
#define TURN3SPEED 60
#define LRRATIO 0.7
#define PRETURNSPEED 30

#if defined(LINECAR_HOST)
// The host's C library has a function stat(); on the host the firmware's variable keeps its name in the
// source and takes another symbol. Include this header after the system headers.
#define stat linecar_fw_stat
#endif

extern "C" {

extern int cam[128];
extern int edgeCam[128];
extern int sobel[7];
extern unsigned char cam_buffer[BUFFERSIZE][128];
extern unsigned char cam_buffer_pos;
extern unsigned int pixel;

extern int left[HIST];
extern int center[HIST];
extern int right[HIST];
extern unsigned int lpos;

extern char stat;
extern char goTo;
extern char segment;
extern int odoNowL;
extern int odoNowR;
extern int savedStat;
extern int savedStatCounter;
extern int startPos;
extern int startPosCounter;
extern int endPos;

// Camera acquisition.
void InitADC(void);
void StartADC0(unsigned int Channel);
void ADC0_IRQHandler(void);
char checkBrightness(void);
unsigned int average(void);

// Line extraction, in the order the processing tick runs it.
void crop(void);
void calcSobel(void);
void findLines(void);
void linefilter(void);
void detectLines(void);

// Steering decision of the frame, -127..127 (negative to the left): normal driving by track state and
// steering law, or the odometry-timed turn and crossing segments.
char calcSteer3(void);
}

#endif
