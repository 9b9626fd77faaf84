#include "sim/world/operator.h"

#include <cmath>

namespace linecar::world {
namespace {

uint64_t cyclesOf(double seconds) {
  return static_cast<uint64_t>(std::llround(seconds * static_cast<double>(chip::kBusHz)));
}

// The high time of one period of a stick train whose high time over low time is `ratio`.
uint64_t highCycles(double ratio) {
  return static_cast<uint64_t>(
      std::llround(static_cast<double>(Operator::kStickPeriod) * ratio / (1.0 + ratio)));
}

void holdStick(board::RcChannel& channel, double ratio) {
  const uint64_t high = highCycles(ratio);
  channel.setPulses(high, Operator::kStickPeriod - high);
}

}  // namespace

Operator::Operator(chip::Chip& chip, board::PushButton& button, board::RcReceiver& receiver,
                   board::HostSerial& serial, const board::MotorDriver& motors)
    : chip_(chip),
      button_(button),
      receiver_(receiver),
      serial_(serial),
      motors_(motors),
      release_([this] { button_.release(); }),
      watch_([this] { watch(); }),
      glitch_([this] { nextGlitch(); }) {}

void Operator::at(uint64_t time, std::function<void()> action) {
  actions_.push_back(std::make_unique<chip::Event>(std::move(action)));
  chip_.clock().schedule(*actions_.back(), time);
}

void Operator::press(double holdSeconds) {
  button_.press();
  ++presses_;
  chip_.clock().schedule(release_, chip_.now() + cyclesOf(holdSeconds));
}

void Operator::pressButtonAt(double seconds, double holdSeconds) {
  at(cyclesOf(seconds), [this, holdSeconds] { press(holdSeconds); });
}

void Operator::restartAfter(double seconds) {
  restartCycles_ = cyclesOf(seconds);
  chip_.clock().schedule(watch_, chip_.now() + kWatchCycles);
}

void Operator::watch() {
  const bool undriven = motors_.drive(board::MotorDriver::Motor::Left) == 0.0 &&
                        motors_.drive(board::MotorDriver::Motor::Right) == 0.0;
  const uint64_t now = chip_.now();
  if (!undriven) {
    driven_ = true;
    standingSince_ = now;
  } else if (driven_ && now - standingSince_ >= restartCycles_) {
    press(kPressSeconds);
    standingSince_ = now;  // and again after as long, should the press not set it going
  }
  chip_.clock().schedule(watch_, now + kWatchCycles);
}

void Operator::holdDriveStick(double ratio) {
  holdStick(receiver_.drive(), ratio);
}

void Operator::holdSteeringStick(double ratio) {
  holdStick(receiver_.steering(), ratio);
}

void Operator::typeAt(double seconds, std::string bytes) {
  at(cyclesOf(seconds), [this, bytes = std::move(bytes)] { serial_.send(bytes); });
}

double Operator::random() {
  // splitmix64: the same sequence on every machine and library, unlike the standard distributions.
  uint64_t z = (glitchState_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  return static_cast<double>(z >> 11) * 0x1.0p-53;
}

void Operator::glitch(double perSecond, uint64_t seed) {
  glitchRate_ = perSecond;
  glitchState_ = seed;
  if (perSecond > 0) {
    const double wait = -std::log(1.0 - random()) / glitchRate_;
    chip_.clock().schedule(glitch_, chip_.now() + cyclesOf(wait));
  }
}

void Operator::nextGlitch() {
  const uint64_t high = cyclesOf(0.5e-3 + 2.0e-3 * random());
  for (board::RcChannel* channel : {&receiver_.drive(), &receiver_.steering()}) {
    if (channel->running()) {
      channel->glitchNextPulse(high);
      ++glitches_;
    }
  }
  const double wait = -std::log(1.0 - random()) / glitchRate_;
  chip_.clock().schedule(glitch_, chip_.now() + cyclesOf(wait));
}

}  // namespace linecar::world
