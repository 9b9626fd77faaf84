// The whole car on a simulated track: the firmware started as from reset, by either runner (the host
// build against the chip model, or the linecar_fw image in the emulator), with every device of the board
// wired, the world closing the loop from the servo and motors back to the camera and the wheel encoder, and
// the operator beside the track. Deterministic: everything runs on the chip model's clock, so the same
// track, firmware and options give the same telemetry, bit for bit.
#ifndef LINECAR_SIM_HOST_SIMULATED_CAR_H
#define LINECAR_SIM_HOST_SIMULATED_CAR_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/board/car_board.h"
#include "sim/board/push_button.h"
#include "sim/board/rc_receiver.h"
#include "sim/host/firmware_runner.h"
#include "sim/world/closed_loop.h"
#include "sim/world/operator.h"

namespace linecar::sim {

class SimulatedCar {
 public:
  // The latest model time a run may reach or an action be set for, in seconds: the chip's clock counts
  // 64-bit bus cycles (3.8e11 s at 48 MHz), and what the devices schedule beyond the end must fit too.
  static constexpr double kMaxSeconds = 1e11;

  SimulatedCar(std::unique_ptr<FirmwareRunner> runner, const world::WorldConfig& world);
  // The host build on a named track.
  explicit SimulatedCar(const std::string& track);

  FirmwareRunner& runner() { return *runner_; }
  chip::Chip& chip() { return runner_->chip(); }
  world::ClosedLoop& loop() { return loop_; }
  world::Operator& person() { return operator_; }
  board::HostSerial& serial() { return board_.host(); }
  board::LineCamera& camera() { return board_.camera(); }
  board::Mma8451& accelerometer() { return board_.accelerometer(); }
  FirmwareView firmware() const { return runner_->view(); }

  // Presses the push-button at `seconds` of model time for `holdSeconds`: it sets the car going.
  void pressButtonAt(double seconds, double holdSeconds = world::Operator::kPressSeconds) {
    operator_.pressButtonAt(seconds, holdSeconds);
  }
  // Runs `action` at `seconds` of model time (a fault that starts then, for instance). Throws
  // std::invalid_argument for a time outside 0 .. kMaxSeconds, as run() does.
  void at(double seconds, std::function<void()> action);
  // Called after each processed camera frame (at the SI pulse that starts the next one), with the number
  // of frames processed so far; a callback may end the run with stop().
  void onFrame(std::function<void(int frames)> callback) { onFrame_ = std::move(callback); }
  void stop() { stopping_ = true; }
  // Runs the firmware from reset for at most `seconds` of model time. Returns the frames processed.
  int run(double seconds);
  int frames() const { return frames_; }
  double seconds() const;

 private:
  std::unique_ptr<FirmwareRunner> runner_;
  board::CarBoard board_;
  board::PushButton button_;
  board::RcReceiver receiver_;
  world::ClosedLoop loop_;
  world::Operator operator_;
  std::vector<std::unique_ptr<chip::Event>> actions_;
  std::function<void(int)> onFrame_;
  int frames_ = 0;
  bool stopping_ = false;
};

}  // namespace linecar::sim

#endif
