// A car with its sensing side running: the host rig, the accelerometer on I2C0, and the part of the board
// bring-up that sampling and the velocity window need (PIT channels 0 and 1 at 10 Hz and 400 Hz with
// priority 8, the I2C bus and the accelerometer set-up), done with interrupts masked as the bring-up does.
#ifndef LINECAR_TESTS_SUPPORT_SENSING_RIG_H
#define LINECAR_TESTS_SUPPORT_SENSING_RIG_H

#include <cstdint>
#include <optional>

#include "sim/board/mma8451.h"
#include "sim/host/rig.h"

namespace linecar::test {

class SensingRig {
 public:
  SensingRig();
  // With `device` at the accelerometer's address instead of the MMA8451.
  explicit SensingRig(chip::I2cDevice& device);

  sim::HostRig& rig() { return rig_; }
  chip::Chip& chip() { return rig_.chip(); }
  board::Mma8451& accelerometer() { return *accelerometer_; }

  // Lets time pass until the handler of `irq` has been entered `count` more times and has returned.
  void runHandlers(int irq, uint64_t count);

 private:
  void bringUp();
  sim::HostRig rig_;
  std::optional<board::Mma8451> accelerometer_;
};

}  // namespace linecar::test

#endif
