// The receiver's pulse trains at its pins: phase lengths, new times taken at the next rising edge, and a
// receiver switched off.
#include <gtest/gtest.h>

#include <vector>

#include "sim/board/rc_receiver.h"

namespace {

using linecar::chip::Pin;
using linecar::chip::Port;

struct Change {
  uint64_t time;
  bool level;
  bool operator==(const Change&) const = default;
};

TEST(RcReceiver, PulsesStartWithARisingEdgeAndTakeNewTimesAtTheNextOne) {
  linecar::chip::Chip chip;
  linecar::board::RcReceiver receiver(chip);
  std::vector<Change> changes;
  chip.onPinChange({Port::D, 4}, [&](Pin, bool level) { changes.push_back({chip.now(), level}); });
  chip.clock().advance(1000);
  receiver.drive().setPulses(100, 900);
  chip.clock().advance(1500);            // inside the second high phase
  receiver.drive().setPulses(300, 700);  // from the next rising edge on
  chip.clock().advance(1400);
  receiver.drive().hold(false);
  chip.clock().advance(5000);
  const std::vector<Change> expected{{1000, true},  {1100, false}, {2000, true},
                                     {2100, false}, {3000, true},  {3300, false}};
  EXPECT_EQ(changes, expected);
  EXPECT_EQ(receiver.drive().risingEdges(), 3u);
  EXPECT_FALSE(chip.pinLevel({Port::C, 8})) << "the steering channel rests low";
}

TEST(RcReceiver, AChannelHeldHighStartsWithItsLowPhase) {
  linecar::chip::Chip chip;
  linecar::board::RcReceiver receiver(chip);
  receiver.steering().hold(true);
  std::vector<Change> changes;
  chip.onPinChange({Port::C, 8}, [&](Pin, bool level) { changes.push_back({chip.now(), level}); });
  receiver.steering().setPulses(100, 900);
  chip.clock().advance(950);
  const std::vector<Change> expected{{0, false}, {900, true}};
  EXPECT_EQ(changes, expected);
}

}  // namespace
