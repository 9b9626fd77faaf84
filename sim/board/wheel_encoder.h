// The wheel encoder: a square wave on its pin (the board's: CarWiring::encoder), one level change per encoder
// step. Edges come one at a time, a burst of a given number at a fixed spacing, or continuously at a fixed
// spacing; the output starts low.
#ifndef LINECAR_SIM_BOARD_WHEEL_ENCODER_H
#define LINECAR_SIM_BOARD_WHEEL_ENCODER_H

#include <cstdint>

#include "sim/board/car_wiring.h"
#include "sim/chip/chip.h"

namespace board {

class WheelEncoder {
 public:
  explicit WheelEncoder(chip::Chip& chip, chip::Pin pin = kCarWiring.encoder);

  // One level change now.
  void edge();
  // `count` level changes, `interval` bus cycles apart, the first one `interval` from now.
  void emitEdges(uint64_t count, uint64_t interval);
  // Level changes every `interval` bus cycles until stopped (interval 0 stops).
  void setEdgeInterval(uint64_t interval);
  uint64_t edges() const { return edges_; }
  bool level() const { return level_; }

 private:
  void scheduled();

  chip::Chip& chip_;
  chip::Pin pin_;
  chip::Event next_;
  bool level_ = false;
  uint64_t edges_ = 0;
  uint64_t remaining_ = 0;  // of a burst; kForever while continuous
  uint64_t interval_ = 0;
};

}  // namespace board

#endif
