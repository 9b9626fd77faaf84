/*
 * Works out what a motor is told to do from the live state of its two input pins, storing nothing,
 * so each call reflects the chip's outputs at that moment.
 */
#include "sim/board/motor_driver.h"

#include <algorithm>

namespace linecar::board {

double MotorDriver::duty(chip::Pin pin) const {
  const chip::PinOutput out = chip_.pinOutput(pin);
  if (out.isPwm()) {
    // High time can exceed the period; the cap keeps the duty at 1.0. High 3000 of period 4000
    // gives 0.75.
    return std::min(1.0, static_cast<double>(out.high) / static_cast<double>(out.period));
  }
  return out.level ? 1.0 : 0.0;
}

int64_t MotorDriver::highCycles(chip::Pin pin) const {
  const chip::PinOutput out = chip_.pinOutput(pin);
  return out.isPwm() ? static_cast<int64_t>(out.high) : 0;
}

double MotorDriver::drive(Motor motor) const {
  return duty(inputs(motor).forward) - duty(inputs(motor).reverse);
}

int64_t MotorDriver::pulseCycles(Motor motor) const {
  return highCycles(inputs(motor).forward) - highCycles(inputs(motor).reverse);
}

}  // namespace linecar::board
