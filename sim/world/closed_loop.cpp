#include "sim/world/closed_loop.h"

#include <algorithm>
#include <cmath>

namespace world {
namespace {

const chip::Pin kServo{chip::Port::A, 13};
const chip::Pin kLeftForward{chip::Port::A, 5};
const chip::Pin kLeftReverse{chip::Port::C, 3};
const chip::Pin kRightForward{chip::Port::A, 4};
const chip::Pin kRightReverse{chip::Port::C, 2};
const chip::Pin kEncoder{chip::Port::C, 11};

constexpr double kNeutralPulse = 1.5e-3;
constexpr double kFullDeflection = 0.3667e-3;

}  // namespace

ClosedLoop::ClosedLoop(chip::Chip& chip, board::LineCamera& camera, Track track, CarParams params)
    : chip_(chip), track_(std::move(track)), car_(track_.start(), params), tick_([this] { step(); }) {
  camera.setSensitivity(kCameraSensitivity);
  // Sensor pixel k is camera sample k + 1.
  camera.setScene([this](int pixel) { return track_.brightness(car_.cameraPoint(pixel + 1)); });
  chip_.drivePin(kEncoder, false);
  chip_.clock().schedule(tick_, chip_.now() + kStepCycles);
}

double ClosedLoop::steeringFor(double pulseSeconds, double maxSteer) {
  if (pulseSeconds <= 0.0) {
    return 0.0;
  }
  return std::clamp((kNeutralPulse - pulseSeconds) / kFullDeflection, -1.0, 1.0) * maxSteer;
}

double ClosedLoop::pinDuty(chip::Pin pin) const {
  const chip::PinOutput out = chip_.pinOutput(pin);
  if (out.isPwm()) {
    return std::min(1.0, static_cast<double>(out.high) / static_cast<double>(out.period));
  }
  return out.level ? 1.0 : 0.0;
}

double ClosedLoop::servoPulse() const {
  const chip::PinOutput out = chip_.pinOutput(kServo);
  return out.isPwm() ? static_cast<double>(out.high) / static_cast<double>(chip::kBusHz) : 0.0;
}

double ClosedLoop::motorDrive(bool left) const {
  return left ? pinDuty(kLeftForward) - pinDuty(kLeftReverse)
              : pinDuty(kRightForward) - pinDuty(kRightReverse);
}

void ClosedLoop::step() {
  car_.setSteering(steeringFor(servoPulse(), car_.params().maxSteer));
  car_.setDrive(motorDrive(true), motorDrive(false));
  car_.advance(static_cast<double>(kStepCycles) / static_cast<double>(chip::kBusHz));
  const auto due = static_cast<uint64_t>(car_.distance() * car_.params().edgesPerMetre);
  while (edges_ < due) {
    ++edges_;
    encoderLevel_ = !encoderLevel_;
    chip_.drivePin(kEncoder, encoderLevel_);
  }
  chip_.clock().schedule(tick_, chip_.now() + kStepCycles);
}

}  // namespace world
