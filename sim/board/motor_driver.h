// The dual motor driver (its inputs on the board: CarWiring's leftMotor and rightMotor). Each motor has a
// forward and a reverse input; the motor is driven forward by the duty of the forward input and in
// reverse by that of the reverse input, so its drive is the difference of the two duties, -1 .. 1 (both
// high brakes: 0). A PWM input counts with its high time over its period, a steady input with 0 or 1.
#ifndef LINECAR_SIM_BOARD_MOTOR_DRIVER_H
#define LINECAR_SIM_BOARD_MOTOR_DRIVER_H

#include <cstdint>

#include "sim/board/car_wiring.h"
#include "sim/chip/chip.h"

namespace board {

class MotorDriver {
 public:
  enum class Motor { Left, Right };
  using Inputs = MotorWiring;

  explicit MotorDriver(chip::Chip& chip, Inputs left = kCarWiring.leftMotor,
                       Inputs right = kCarWiring.rightMotor)
      : chip_(chip), left_(left), right_(right) {}

  // Signed drive of a motor, -1 (full reverse) .. 1 (full forward).
  double drive(Motor motor) const;
  // Signed high time per PWM period of the input that carries the pulse, in bus cycles (forward
  // positive, reverse negative, a full-duty input counts its whole period); 0 when neither input does.
  int64_t pulseCycles(Motor motor) const;

 private:
  double duty(chip::Pin pin) const;
  int64_t highCycles(chip::Pin pin) const;
  const Inputs& inputs(Motor motor) const { return motor == Motor::Left ? left_ : right_; }

  chip::Chip& chip_;
  Inputs left_, right_;
};

}  // namespace board

#endif
