// The radio-control receiver: a steering channel and a drive channel (the board's pins: CarWiring), each a
// train of pulses whose high and low times a test sets in bus cycles (a 1.5 ms high time is 72000). A
// receiver that is switched off holds its outputs at a level. A glitch (interference on the radio link) is
// one pulse of another high time in a running train.
#ifndef LINECAR_SIM_BOARD_RC_RECEIVER_H
#define LINECAR_SIM_BOARD_RC_RECEIVER_H

#include <cstdint>

#include "sim/board/car_wiring.h"
#include "sim/chip/chip.h"

namespace board {

class RcChannel {
 public:
  RcChannel(chip::Chip& chip, chip::Pin pin);

  // Pulses high for `high` and low for `low` bus cycles. A running train takes the new times at its next
  // rising edge; a channel at rest starts with a rising edge now (after a low phase if it rests high).
  void setPulses(uint64_t high, uint64_t low);
  // No pulses from now on; the output stays at `level`.
  void hold(bool level);
  // The next pulse of a running train is high for `high` bus cycles; the train goes on as set after it.
  void glitchNextPulse(uint64_t high) { glitchHigh_ = high; }
  bool running() const { return running_; }
  uint64_t risingEdges() const { return rises_; }
  bool level() const { return level_; }

 private:
  void phaseEnd();
  void drive(bool level);

  chip::Chip& chip_;
  chip::Pin pin_;
  chip::Event next_;
  bool running_ = false;
  bool level_ = false;
  uint64_t high_ = 0, low_ = 0;
  uint64_t nextHigh_ = 0, nextLow_ = 0;
  uint64_t rises_ = 0;
  uint64_t glitchHigh_ = 0;  // 0: none pending
};

class RcReceiver {
 public:
  explicit RcReceiver(chip::Chip& chip, chip::Pin steering = kCarWiring.rcSteering,
                      chip::Pin drive = kCarWiring.rcDrive)
      : steering_(chip, steering), drive_(chip, drive) {}
  RcChannel& steering() { return steering_; }
  RcChannel& drive() { return drive_; }

 private:
  RcChannel steering_;
  RcChannel drive_;
};

}  // namespace board

#endif
