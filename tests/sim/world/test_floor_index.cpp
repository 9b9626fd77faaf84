// The floor's lines: where a line darkens the floor, and the rounding its index counts cells with.
#include <gtest/gtest.h>

#include <cmath>

#include "sim/world/track.h"

namespace {

using world::Track;

TEST(FloorIndex, LinesAreDarkWithinHalfTheirWidth) {
  Track track;
  track.addLine({{0, 0}, {1, 0}}, 0.02);
  EXPECT_TRUE(track.isDark({0.5, 0.0099}));
  EXPECT_FALSE(track.isDark({0.5, 0.0101}));
  EXPECT_TRUE(track.isDark({1.005, 0.0}));  // round ends
  EXPECT_FALSE(track.isDark({1.02, 0.0}));
  EXPECT_EQ(track.brightness({0.5, 0.5}), Track::kFloor);
}

TEST(FloorIndex, FloorToIntRoundsDownOnBothSidesOfZero) {
  for (const double v : {-2.0, -1.5, -1.0, -1e-12, -0.0, 0.0, 1e-12, 0.999999, 1.0, 7.5, -1e15 - 0.5}) {
    EXPECT_EQ(world::floorToInt(v), static_cast<int64_t>(std::floor(v))) << v;
  }
}

}  // namespace
