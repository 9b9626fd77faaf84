// The dual motor driver behind PTA5/PTC3 (left motor) and PTA4/PTC2 (right motor). Each motor has a
// forward and a reverse input; the motor is driven forward by the duty of the forward input and in
// reverse by that of the reverse input, so its drive is the difference of the two duties, -1 .. 1 (both
// high brakes: 0). A PWM input counts with its high time over its period, a steady input with 0 or 1.
#ifndef LINECAR_SIM_BOARD_MOTOR_DRIVER_H
#define LINECAR_SIM_BOARD_MOTOR_DRIVER_H

#include <cstdint>

#include "sim/chip/chip.h"

namespace board {

class MotorDriver {
 public:
  enum class Motor { Left, Right };
  struct Inputs {
    chip::Pin forward, reverse;
  };

  explicit MotorDriver(chip::Chip& chip, Inputs left = {{chip::Port::A, 5}, {chip::Port::C, 3}},
                       Inputs right = {{chip::Port::A, 4}, {chip::Port::C, 2}})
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
