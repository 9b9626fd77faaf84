#include "sim/world/closed_loop.h"

namespace world {
ClosedLoop::ClosedLoop(chip::Chip& chip, board::LineCamera& camera, Track track, CarParams params)
    : chip_(chip),
      track_(std::move(track)),
      car_(track_.start(), params),
      servo_(chip),
      motors_(chip),
      encoder_(chip),
      tick_([this] { step(); }) {
  camera.setSensitivity(kCameraSensitivity);
  // Sensor pixel k is camera sample k + 1.
  camera.setScene([this](int pixel) { return track_.brightness(car_.cameraPoint(pixel + 1)); });
  chip_.clock().schedule(tick_, chip_.now() + kStepCycles);
}

void ClosedLoop::step() {
  car_.setSteering(servo_.deflection() * car_.params().maxSteer);
  car_.setDrive(motors_.drive(board::MotorDriver::Motor::Left),
                motors_.drive(board::MotorDriver::Motor::Right));
  car_.advance(static_cast<double>(kStepCycles) / static_cast<double>(chip::kBusHz));
  const auto due = static_cast<uint64_t>(car_.distance() * car_.params().edgesPerMetre);
  while (encoder_.edges() < due) {
    encoder_.edge();
  }
  chip_.clock().schedule(tick_, chip_.now() + kStepCycles);
}

}  // namespace world
