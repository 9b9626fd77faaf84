// The whole car on a simulated track, on the host: the firmware started as from reset (SystemInit, then
// main) against the chip model, with every device of the board wired and the world closing the loop from the
// servo and motors back to the camera and the wheel encoder. Deterministic: everything runs on the chip
// model's clock, so the same track and firmware give the same telemetry, bit for bit.
#ifndef LINECAR_SIM_HOST_SIMULATED_CAR_H
#define LINECAR_SIM_HOST_SIMULATED_CAR_H

#include <cstdint>
#include <functional>
#include <string>

#include "sim/board/host_serial.h"
#include "sim/board/line_camera.h"
#include "sim/board/mma8451.h"
#include "sim/board/push_button.h"
#include "sim/host/rig.h"
#include "sim/world/closed_loop.h"

namespace linecar::sim {

class SimulatedCar {
 public:
  explicit SimulatedCar(const std::string& track);

  HostRig& rig() { return rig_; }
  chip::Chip& chip() { return rig_.chip(); }
  world::ClosedLoop& loop() { return loop_; }
  board::HostSerial& serial() { return serial_; }
  board::LineCamera& camera() { return camera_; }

  // Presses the push-button at `seconds` of model time for `holdSeconds`: it sets the car going.
  void pressButtonAt(double seconds, double holdSeconds = 0.05);
  // Called after each processed camera frame (at the SI pulse that starts the next one), with the number
  // of frames processed so far; a callback may end the run with stop().
  void onFrame(std::function<void(int frames)> callback) { onFrame_ = std::move(callback); }
  void stop();
  // Runs the firmware from reset for at most `seconds` of model time. Returns the frames processed.
  int run(double seconds);

 private:
  HostRig rig_;
  board::LineCamera camera_;
  board::HostSerial serial_;
  board::Mma8451 accelerometer_;
  board::PushButton button_;
  world::ClosedLoop loop_;
  chip::Event press_;
  chip::Event release_;
  uint64_t releaseAfter_ = 0;
  std::function<void(int)> onFrame_;
  int frames_ = 0;
  bool stopping_ = false;
};

}  // namespace linecar::sim

#endif
