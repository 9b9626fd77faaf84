/*
 * Turns the timer output on the signal pin into a pulse width and a wheel angle, computed afresh
 * on each call.
 */
#include "sim/board/steering_servo.h"

#include <algorithm>

namespace linecar::board {
namespace {

double toSeconds(uint64_t cycles) {
  return static_cast<double>(cycles) / static_cast<double>(chip::kBusHz);
}

}  // namespace

uint64_t SteeringServo::pulseCycles() const {
  const chip::PinOutput out = chip_.pinOutput(signal_);
  return out.isPwm() ? out.high : 0;
}

double SteeringServo::pulseSeconds() const {
  return toSeconds(pulseCycles());
}

double SteeringServo::frameSeconds() const {
  return toSeconds(chip_.pinOutput(signal_).period);
}

double SteeringServo::deflection() const {
  // The world asks every step: the pin's output is looked at once.
  const uint64_t cycles = pulseCycles();
  if (cycles == 0) {
    return 0.0;
  }
  // Shorter pulses are positive, hence neutral minus width. 1.136 ms gives 0.364 / 0.3667, about
  // 0.99; 1.867 ms gives slightly below -1 and is clamped.
  return std::clamp((kNeutralPulse - toSeconds(cycles)) / kFullDeflection, -1.0, 1.0);
}

}  // namespace linecar::board
