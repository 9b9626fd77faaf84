#include "sim/board/steering_servo.h"

#include <algorithm>

namespace board {

uint64_t SteeringServo::pulseCycles() const {
  const chip::PinOutput out = chip_.pinOutput(signal_);
  return out.isPwm() ? out.high : 0;
}

double SteeringServo::pulseSeconds() const {
  return static_cast<double>(pulseCycles()) / static_cast<double>(chip::kBusHz);
}

double SteeringServo::frameSeconds() const {
  return static_cast<double>(chip_.pinOutput(signal_).period) / static_cast<double>(chip::kBusHz);
}

double SteeringServo::deflection() const {
  if (pulseCycles() == 0) {
    return 0.0;
  }
  return std::clamp((kNeutralPulse - pulseSeconds()) / kFullDeflection, -1.0, 1.0);
}

}  // namespace board
