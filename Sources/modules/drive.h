// Steering servo and drive motor output.
#ifndef LINECAR_MODULES_DRIVE_H
#define LINECAR_MODULES_DRIVE_H

extern "C" {

extern char logSteer;
extern char wantedSpeedL;
extern char wantedSpeedR;

// Servo compare value for a steering command, -126..126 (other values are clamped); applied at once.
void setServo(char steer);
// The frame cycle's steering output: setServo with the steering decision's command.
void steer(char steer);
// Stores the wanted wheel speeds; the next controlMotors applies them.
void setEngine(char left, char right);
// Applies the wanted speeds to the motor outputs, with velocity compensation and direction routing.
void controlMotors(void);
}

#endif
