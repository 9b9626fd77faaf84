// Cars with their sensing side running, each with the part of the board bring-up it needs, done with
// interrupts masked as the bring-up does it.
//
// SensingRig: the accelerometer on I2C0, PIT channels 0 and 1 at 10 Hz and 400 Hz with priority 8, the I2C
// bus and the accelerometer set-up.
//
// InputsRig: the receiver on PTC8/PTD4, the wheel encoder on PTC11 and the push-button on PTC4 with their
// pin set-up, the port C and port D interrupts (both priority 0), the velocity window (PIT channel 0,
// priority 8), the receiver tick, and the servo and motor outputs.
#ifndef LINECAR_TESTS_SUPPORT_SENSING_RIG_H
#define LINECAR_TESTS_SUPPORT_SENSING_RIG_H

#include <cstdint>
#include <optional>

#include "sim/board/mma8451.h"
#include "sim/board/push_button.h"
#include "sim/board/rc_receiver.h"
#include "sim/board/wheel_encoder.h"
#include "sim/host/rig.h"

namespace linecar::test {

// Lets `rig` run until the handler of `irq` has been entered `count` more times and has returned.
void runHandlers(host::HostRig& rig, int irq, uint64_t count);

class SensingRig {
 public:
  SensingRig();
  // With `device` at the accelerometer's address instead of the MMA8451.
  explicit SensingRig(chip::I2cDevice& device);

  host::HostRig& rig() { return rig_; }
  chip::Chip& chip() { return rig_.chip(); }
  board::Mma8451& accelerometer() { return *accelerometer_; }

  // Lets time pass until the handler of `irq` has been entered `count` more times and has returned.
  void runHandlers(int irq, uint64_t count) { linecar::test::runHandlers(rig_, irq, count); }

 private:
  void bringUp();
  host::HostRig rig_;
  std::optional<board::Mma8451> accelerometer_;
};

class InputsRig {
 public:
  InputsRig();

  host::HostRig& rig() { return rig_; }
  chip::Chip& chip() { return rig_.chip(); }
  board::RcReceiver& receiver() { return receiver_; }
  board::WheelEncoder& encoder() { return encoder_; }
  board::PushButton& button() { return button_; }

  void idleFor(uint64_t cycles) { rig_.idleFor(cycles); }
  // Lets time pass until the handler of `irq` has been entered `count` more times and has returned.
  void runHandlers(int irq, uint64_t count) { linecar::test::runHandlers(rig_, irq, count); }

 private:
  host::HostRig rig_;
  board::RcReceiver receiver_{rig_.chip()};
  board::WheelEncoder encoder_{rig_.chip()};
  board::PushButton button_{rig_.chip()};
};

}  // namespace linecar::test

#endif
