// Pin interrupts of port C and port D: receiver channels, wheel encoder, push-button.
#ifndef LINECAR_MODULES_PORT_H
#define LINECAR_MODULES_PORT_H

extern "C" {

extern unsigned int odometryL;
extern unsigned int velocityCounter;
extern int mssSteer;
extern int mssDrive;
extern unsigned int odometryR;
}

#endif
