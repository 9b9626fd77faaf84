// Pin interrupts of port C and port D.
#include "Sources/modules/port.h"

unsigned int odometryL;
unsigned int velocityCounter;
int mssSteer;
int mssDrive;
unsigned int odometryR;
