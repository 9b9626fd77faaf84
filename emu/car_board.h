// The devices on the car's board that the image talks to, wired to one chip model: the line camera (CLK on
// PTA2, SI on PTA12, output into ADC0 input 3) and the MMA8451 accelerometer on I2C0.
#ifndef LINECAR_EMU_CAR_BOARD_H
#define LINECAR_EMU_CAR_BOARD_H

#include "sim/board/line_camera.h"
#include "sim/board/mma8451.h"
#include "sim/chip/chip.h"

namespace emu {

class CarBoard {
 public:
  explicit CarBoard(chip::Chip& chip)
      : camera_(chip, chip::Pin{chip::Port::A, 2}, chip::Pin{chip::Port::A, 12}, 3), accelerometer_(chip) {}

  board::LineCamera& camera() { return camera_; }
  board::Mma8451& accelerometer() { return accelerometer_; }

 private:
  board::LineCamera camera_;
  board::Mma8451 accelerometer_;
};

}  // namespace emu

#endif
