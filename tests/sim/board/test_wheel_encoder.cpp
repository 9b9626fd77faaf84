// The wheel encoder's edges at its pin: single edges, a burst at a spacing, and a continuous rate.
#include <gtest/gtest.h>

#include <vector>

#include "sim/board/wheel_encoder.h"

namespace {

TEST(WheelEncoder, BurstsAndRatesChangeTheLevelAtTheirSpacing) {
  linecar::chip::Chip chip;
  linecar::board::WheelEncoder encoder(chip);
  std::vector<uint64_t> times;
  chip.onPinChange({linecar::chip::Port::C, 11},
                   [&](linecar::chip::Pin, bool) { times.push_back(chip.now()); });
  encoder.edge();
  EXPECT_TRUE(chip.pinLevel({linecar::chip::Port::C, 11}));
  encoder.emitEdges(3, 100);
  chip.clock().advance(1000);
  EXPECT_EQ(times, (std::vector<uint64_t>{0, 100, 200, 300}));
  times.clear();
  encoder.setEdgeInterval(250);
  chip.clock().advance(1000);
  encoder.setEdgeInterval(0);
  chip.clock().advance(1000);
  EXPECT_EQ(times, (std::vector<uint64_t>{1250, 1500, 1750, 2000}));
  EXPECT_EQ(encoder.edges(), 8u);
}

}  // namespace
