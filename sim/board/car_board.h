// The devices of the board that every run of the firmware meets, placed as kCarWiring says: the line camera,
// the MMA8451 accelerometer and the host computer at the other end of the serial line. The drive train
// (servo, motors, wheel encoder) belongs to what closes the loop around the car (the world, a script), the
// push-button and the radio receiver to whoever works them; each places its devices from the same
// description.
#ifndef LINECAR_SIM_BOARD_CAR_BOARD_H
#define LINECAR_SIM_BOARD_CAR_BOARD_H

#include "sim/board/car_wiring.h"
#include "sim/board/host_serial.h"
#include "sim/board/line_camera.h"
#include "sim/board/mma8451.h"
#include "sim/chip/chip.h"

namespace board {

class CarBoard {
 public:
  explicit CarBoard(chip::Chip& chip) : camera_(chip, kCarWiring.camera), host_(chip), accelerometer_(chip) {}
  CarBoard(const CarBoard&) = delete;
  CarBoard& operator=(const CarBoard&) = delete;

  LineCamera& camera() { return camera_; }
  HostSerial& host() { return host_; }
  Mma8451& accelerometer() { return accelerometer_; }

 private:
  LineCamera camera_;
  HostSerial host_;
  Mma8451 accelerometer_;
};

}  // namespace board

#endif
