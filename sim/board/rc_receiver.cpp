/*
 * Generates a pulse train from one clock event that reschedules itself: every phaseEnd() flips the
 * pin and books the end of the phase just begun. Pending times and a pending glitch wait in
 * members until a rising edge picks them up.
 */
#include "sim/board/rc_receiver.h"

namespace linecar::board {

RcChannel::RcChannel(chip::Chip& chip, chip::Pin pin)
    : chip_(chip), pin_(pin), next_([this] { phaseEnd(); }) {
  chip_.drivePin(pin_, false);
}

void RcChannel::drive(bool level) {
  level_ = level;
  if (level) {
    ++rises_;
  }
  chip_.drivePin(pin_, level);
}

void RcChannel::setPulses(uint64_t high, uint64_t low) {
  nextHigh_ = high;
  nextLow_ = low;
  if (running_) {
    return;
  }
  running_ = true;
  high_ = high;
  low_ = low;
  if (level_) {
    drive(false);
    chip_.clock().schedule(next_, chip_.now() + low_);
  } else {
    drive(true);
    chip_.clock().schedule(next_, chip_.now() + high_);
  }
}

void RcChannel::hold(bool level) {
  running_ = false;
  // Without the cancel, the booked phase end would still fire and restart the train.
  chip_.clock().cancel(next_);
  if (level != level_) {
    drive(level);
  }
}

void RcChannel::phaseEnd() {
  if (level_) {
    drive(false);
    chip_.clock().schedule(next_, chip_.now() + low_);
  } else {
    // New times are taken only here, so a pulse and the gap after it belong to the same setting.
    high_ = nextHigh_;
    low_ = nextLow_;
    drive(true);
    const uint64_t high = glitchHigh_ != 0 ? glitchHigh_ : high_;
    glitchHigh_ = 0;
    chip_.clock().schedule(next_, chip_.now() + high);
  }
}

}  // namespace linecar::board
