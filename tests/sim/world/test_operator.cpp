// The operator at the pins: a button press and its release, stick pulse trains at 50 Hz with the ratio
// asked for, console bytes on the UART's line, and glitches that are the same for the same seed.
#include <gtest/gtest.h>

#include <vector>

#include "sim/world/operator.h"

namespace {

using linecar::chip::Pin;
using linecar::chip::Port;

// The chip comes first because members are built in the order declared and the others are built on
// it; the operator comes last as it takes all of them.
struct Bench {
  linecar::chip::Chip chip;
  linecar::board::PushButton button{chip};
  linecar::board::RcReceiver receiver{chip};
  linecar::board::HostSerial serial{chip};
  linecar::board::MotorDriver motors{chip};
  linecar::world::Operator person{chip, button, receiver, serial, motors};
};

// Bus cycles in a millisecond, the unit the chip's clock advances and reports in.
constexpr uint64_t kMs = linecar::chip::kBusHz / 1000;

TEST(Operator, PressesTheButtonAtItsTimeAndLetsGo) {
  Bench b;
  std::vector<std::pair<uint64_t, bool>> changes;
  b.chip.onPinChange({Port::C, 4}, [&](Pin, bool level) { changes.push_back({b.chip.now(), level}); });
  b.person.pressButtonAt(0.2);
  b.chip.clock().advance(400 * kMs);
  // A press pulls the pin low and holds it for 50 ms. Comparing the whole list also rules out any
  // further edge up to 400 ms.
  const std::vector<std::pair<uint64_t, bool>> expected{{200 * kMs, false}, {250 * kMs, true}};
  EXPECT_EQ(changes, expected);
  EXPECT_EQ(b.person.presses(), 1);
}

TEST(Operator, SticksGiveFiftyHertzTrainsOfTheRatioAsked) {
  for (const double ratio : {0.09, 0.075, 0.06}) {
    SCOPED_TRACE(ratio);
    Bench b;
    std::vector<uint64_t> rises, falls;
    b.chip.onPinChange({Port::D, 4},
                       [&](Pin, bool level) { (level ? rises : falls).push_back(b.chip.now()); });
    b.person.holdDriveStick(ratio);
    b.chip.clock().advance(100 * kMs);
    // The edges are indexed below, so too few must end the test here.
    ASSERT_GE(rises.size(), 5u);
    EXPECT_EQ(rises[1] - rises[0], 20 * kMs);
    const double high = static_cast<double>(falls[0] - rises[0]);
    // The ratio is high time to low time, not to the period: 0.09 gives 20 * 0.09 / 1.09 = 1.65 ms
    // high and 18.35 ms low.
    EXPECT_NEAR(high / (20.0 * kMs - high), ratio, 1e-5);
    EXPECT_FALSE(b.chip.pinLevel({Port::C, 8})) << "the steering stick is untouched";
  }
}

TEST(Operator, GlitchesCorruptPulsesAtTheSameMomentsForTheSameSeed) {
  const auto highTimes = [](uint64_t seed) {
    // A fresh bench for each call starts the clock anew, so that runs differ in nothing but the
    // seed.
    Bench b;
    std::vector<uint64_t> highs;
    uint64_t rose = 0;
    b.chip.onPinChange({Port::D, 4}, [&](Pin, bool level) {
      if (level) {
        rose = b.chip.now();
      } else {
        // A pulse is recorded when it falls, so one still high at the end of the run is left out.
        highs.push_back(b.chip.now() - rose);
      }
    });
    b.person.holdDriveStick(0.09);
    b.person.glitch(5.0, seed);
    b.chip.clock().advance(2000 * kMs);
    return std::make_pair(highs, b.person.glitches());
  };
  const auto [first, count] = highTimes(7);
  EXPECT_EQ(highTimes(7).first, first);
  EXPECT_NE(highTimes(8).first, first);
  EXPECT_GT(count, 3) << "about 10 in 2 s";
  // The first pulse serves as the yardstick, which requires that the seed leaves it without a
  // glitch.
  const uint64_t normal = first.front();
  int odd = 0;
  for (const uint64_t h : first) {
    odd += h != normal ? 1 : 0;
    // Even a corrupted pulse stays between 0.5 and 2.5 ms.
    EXPECT_GE(h, kMs / 2);
    EXPECT_LE(h, 5 * kMs / 2);
  }
  EXPECT_EQ(odd, count) << "each glitch is one pulse";
}

}  // namespace
