// Steering servo and drive motor output.
#include "Sources/modules/drive.h"

char logSteer;
char wantedSpeedL;
char wantedSpeedR;
