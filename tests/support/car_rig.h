// The whole board around the firmware on the host: the rig, the line camera (PTA2, PTA12, ADC0 input 3),
// the MMA8451 on I2C0 and the host computer on UART1. Nothing is set up: the firmware's own bring-up or
// reset path does that.
#ifndef LINECAR_TESTS_SUPPORT_CAR_RIG_H
#define LINECAR_TESTS_SUPPORT_CAR_RIG_H

#include "sim/board/host_serial.h"
#include "sim/board/line_camera.h"
#include "sim/board/mma8451.h"
#include "sim/host/rig.h"

namespace linecar::test {

class CarRig {
 public:
  CarRig();

  sim::HostRig& rig() { return rig_; }
  chip::Chip& chip() { return rig_.chip(); }
  board::LineCamera& camera() { return camera_; }
  board::Mma8451& accelerometer() { return accelerometer_; }
  board::HostSerial& host() { return host_; }

 private:
  sim::HostRig rig_;
  board::LineCamera camera_;
  board::Mma8451 accelerometer_;
  board::HostSerial host_;
};

}  // namespace linecar::test

#endif
