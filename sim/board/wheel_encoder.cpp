/*
 * Produces encoder edges from a single clock event: scheduled() toggles the pin and books itself
 * again while edges remain. Bursts and continuous running share this path, so a new request
 * replaces the one in progress.
 */
#include "sim/board/wheel_encoder.h"

#include <limits>

namespace linecar::board {
namespace {

constexpr uint64_t kForever = std::numeric_limits<uint64_t>::max();

}  // namespace

WheelEncoder::WheelEncoder(chip::Chip& chip, chip::Pin pin)
    : chip_(chip), pin_(pin), next_([this] { scheduled(); }) {
  chip_.drivePin(pin_, level_);
}

void WheelEncoder::edge() {
  level_ = !level_;
  ++edges_;
  chip_.drivePin(pin_, level_);
}

void WheelEncoder::emitEdges(uint64_t count, uint64_t interval) {
  remaining_ = count;
  interval_ = interval;
  if (count == 0 || interval == 0) {
    chip_.clock().cancel(next_);
    return;
  }
  chip_.clock().schedule(next_, chip_.now() + interval);
}

void WheelEncoder::setEdgeInterval(uint64_t interval) {
  emitEdges(interval == 0 ? 0 : kForever, interval);
}

void WheelEncoder::scheduled() {
  edge();
  // The kForever count is never decremented, which is what keeps a continuous train going.
  if (remaining_ != kForever) {
    --remaining_;
  }
  if (remaining_ > 0) {
    chip_.clock().schedule(next_, chip_.now() + interval_);
  }
}

}  // namespace linecar::board
