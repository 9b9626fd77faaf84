/*
 * Couples the chip model to the car: a clock event that reschedules itself carries the actuators'
 * state into the car and returns its rolled distance as encoder edges, while the camera callback
 * draws from that same car.
 */
#include "sim/world/closed_loop.h"

namespace linecar::world {

ClosedLoop::ClosedLoop(chip::Chip& chip, board::LineCamera& camera, const WorldConfig& config)
    : chip_(chip),
      config_(config),
      car_(config_.track.start(), config_.car),
      view_(config_.track, config_.optics, config_.seed),
      servo_(chip),
      motors_(chip),
      encoder_(chip),
      tick_([this] { step(); }) {
  camera.setSensitivity(kCameraSensitivity);
  // The camera asks for its pixels in order at each SI pulse; the whole picture is taken at the first.
  camera.setScene([this](int pixel) {
    // Later pixels reuse this picture, so steps taken during the readout cannot mix two car
    // positions in one frame.
    if (pixel == 0) {
      picture_ = view_.frame(car_);
    }
    return picture_[static_cast<size_t>(pixel)];
  });
  chip_.clock().schedule(tick_, chip_.now() + kStepCycles);
}

void ClosedLoop::step() {
  car_.setSteering(servo_.deflection() * car_.figures().maxSteer);
  car_.setDrive(motors_.drive(board::MotorDriver::Motor::Left),
                motors_.drive(board::MotorDriver::Motor::Right));
  car_.advance(static_cast<double>(kStepCycles) / static_cast<double>(chip::kBusHz));
  const double rolled = car_.figures().encoderOnAxleMiddle ? car_.distance() : car_.leftWheelDistance();
  // Compared as running totals, so fractions carry over: 100.7 makes 100 edges due, 101.2 one
  // more. Reversing also adds distance, so the total never falls.
  const auto due = static_cast<uint64_t>(rolled * car_.figures().edgesPerMetre);
  while (encoder_.edges() < due) {
    encoder_.edge();
  }
  chip_.clock().schedule(tick_, chip_.now() + kStepCycles);
}

}  // namespace linecar::world
