// Steering servo and drive motor output.
#ifndef LINECAR_MODULES_DRIVE_H
#define LINECAR_MODULES_DRIVE_H

extern "C" {

extern char logSteer;
extern char wantedSpeedL;
extern char wantedSpeedR;
}

#endif
