// The devices on the car's board that the image talks to, wired to one chip model: the line camera (CLK on
// PTA2, SI on PTA12, output into ADC0 input 3), the MMA8451 accelerometer on I2C0 and the host computer at
// the other end of UART1.
#ifndef LINECAR_EMU_CAR_BOARD_H
#define LINECAR_EMU_CAR_BOARD_H

#include "sim/board/host_serial.h"
#include "sim/board/line_camera.h"
#include "sim/board/mma8451.h"
#include "sim/chip/chip.h"

namespace emu {

class CarBoard {
 public:
  explicit CarBoard(chip::Chip& chip)
      : camera_(chip, chip::Pin{chip::Port::A, 2}, chip::Pin{chip::Port::A, 12}, 3),
        accelerometer_(chip),
        host_(chip) {}

  board::LineCamera& camera() { return camera_; }
  board::Mma8451& accelerometer() { return accelerometer_; }
  board::HostSerial& host() { return host_; }

 private:
  board::LineCamera camera_;
  board::Mma8451 accelerometer_;
  board::HostSerial host_;
};

}  // namespace emu

#endif
