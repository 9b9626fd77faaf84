// The push-button on its pin (the board's: CarWiring::button): the board's pull-up holds the pin high;
// pressing the button connects it to ground.
#ifndef LINECAR_SIM_BOARD_PUSH_BUTTON_H
#define LINECAR_SIM_BOARD_PUSH_BUTTON_H

#include "sim/board/car_wiring.h"
#include "sim/chip/chip.h"

namespace board {

class PushButton {
 public:
  explicit PushButton(chip::Chip& chip, chip::Pin pin = kCarWiring.button) : chip_(chip), pin_(pin) {
    chip_.drivePin(pin_, true);
  }
  void press() { chip_.drivePin(pin_, false); }
  void release() { chip_.drivePin(pin_, true); }
  // Pressed at model cycle `from` and released at `to`, on the chip's clock.
  void pressBetween(uint64_t from, uint64_t to) {
    chip_.clock().schedule(press_, from);
    chip_.clock().schedule(release_, to);
  }

 private:
  chip::Chip& chip_;
  chip::Pin pin_;
  chip::Event press_{[this] { press(); }};
  chip::Event release_{[this] { release(); }};
};

}  // namespace board

#endif
