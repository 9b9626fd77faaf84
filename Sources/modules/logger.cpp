// Telemetry frame to the host.
#include "Sources/modules/logger.h"

unsigned char logLvl;
unsigned char frameCounter;
// Encoder edges per second; shared with the velocity window of the timer driver.
unsigned int velocity;
