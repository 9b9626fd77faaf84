// The board around the firmware on the host: the rig and the board's camera, accelerometer and host
// computer (board::CarBoard). Nothing is set up: the firmware's own bring-up or reset path does that.
#ifndef LINECAR_TESTS_SUPPORT_CAR_RIG_H
#define LINECAR_TESTS_SUPPORT_CAR_RIG_H

#include "sim/board/car_board.h"
#include "sim/host/rig.h"

namespace linecar::test {

class CarRig {
 public:
  CarRig();

  sim::HostRig& rig() { return rig_; }
  chip::Chip& chip() { return rig_.chip(); }
  board::LineCamera& camera() { return board_.camera(); }
  board::Mma8451& accelerometer() { return board_.accelerometer(); }
  board::HostSerial& host() { return board_.host(); }

 private:
  sim::HostRig rig_;
  board::CarBoard board_;
};

}  // namespace linecar::test

#endif
