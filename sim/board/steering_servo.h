// The steering servo: it reads the width of the pulse the timer drives on its signal pin (the board's:
// CarWiring::servo) and turns the front wheels to the angle for it. 1.5 ms holds them straight; each
// 0.3667 ms shorter (longer) turns them fully to the left (right); the firmware's pulses run from 1.136 ms
// to 1.867 ms. A pin that carries no pulse train leaves the wheels where they are (here: straight), as a
// servo without signal does.
#ifndef LINECAR_SIM_BOARD_STEERING_SERVO_H
#define LINECAR_SIM_BOARD_STEERING_SERVO_H

#include <cstdint>

#include "sim/board/car_wiring.h"
#include "sim/chip/chip.h"

namespace board {

class SteeringServo {
 public:
  static constexpr double kNeutralPulse = 1.5e-3;       // s
  static constexpr double kFullDeflection = 0.3667e-3;  // s of pulse change for a full turn

  explicit SteeringServo(chip::Chip& chip, chip::Pin signal = kCarWiring.servo)
      : chip_(chip), signal_(signal) {}

  // High time of the pulse on the signal pin, in bus cycles; 0 without a pulse train.
  uint64_t pulseCycles() const;
  double pulseSeconds() const;
  // Frame period of the pulse train in seconds; 0 without one.
  double frameSeconds() const;
  // Wheel deflection -1 (full right) .. 1 (full left); 0 without a pulse train.
  double deflection() const;

 private:
  chip::Chip& chip_;
  chip::Pin signal_;
};

}  // namespace board

#endif
