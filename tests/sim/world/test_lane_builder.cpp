// The geometry a lane is laid with: arcs, corners, crossings and dashed borders, where their lines lie.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "sim/world/track.h"

namespace {

using linecar::world::Track;
using linecar::world::Vec2;

TEST(LaneBuilder, ArcsTurnTheLaneByTheirAngle) {
  Track track;
  Track::LaneBuilder({{0, 0}, 0}, 0.4, 0.02).arc(1.0, std::numbers::pi / 2).addTo(track);
  // A quarter turn left of radius 1 from the origin ends at (1, 1), heading +y; the borders lie 0.2 to
  // either side of the centre line.
  EXPECT_TRUE(track.isDark({0.8, 1.0}));
  EXPECT_TRUE(track.isDark({1.2, 1.0}));
  EXPECT_FALSE(track.isDark({1.0, 1.0}));
  // Halfway round, the inner border (radius 0.8 about the arc's centre (0, 1)) is at 45 degrees.
  const double r = std::sqrt(0.5);
  EXPECT_TRUE(track.isDark({0.8 * r, 1.0 - 0.8 * r}));
  EXPECT_FALSE(track.isDark({r, 1.0 - r}));
}

TEST(LaneBuilder, CornersCrossingsAndDashesLayTheirBorders) {
  const Track track = Track::parse(
      "lane_width = 0.44\nline_width = 0.025\nlane = [{ straight = 1.0 }, { corner = \"left\" },"
      "{ straight = 1.0 }, { crossing = 0.5 }, { straight = 1.0, left = \"dashed\", dash = 0.1, gap = 0.1 "
      "}]\n",
      "pieces");
  struct Case {
    Vec2 point;
    bool dark;
  };
  // Corner at (1, 0) turning left: the outer border runs round the square through (1.22, -0.22), the
  // inner one stops at the vertex (0.78, 0.22) and goes on up x = 0.78. Then up x = 1: borders at
  // x = 0.78 and 1.22 until y = 1, none over the crossing (y 1..1.5), then the left border (x = 0.78)
  // dashed every 0.1 m from y = 1.5.
  const Case cases[] = {
      {{0.5, 0.22}, true},   {{0.9, 0.22}, false},  {{0.78, 0.22}, true},  {{0.78, 0.1}, false},
      {{0.78, 0.6}, true},   {{1.1, -0.22}, true},  {{1.22, -0.22}, true}, {{1.22, 0.5}, true},
      {{0.78, 1.25}, false}, {{1.22, 1.25}, false}, {{0.78, 1.55}, true},  {{0.78, 1.65}, false},
      {{1.22, 1.65}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(track.isDark(c.point), c.dark) << c.point.x << ", " << c.point.y;
  }
  EXPECT_NEAR(track.laneLength(), 3.5, 1e-9) << "the corner turns on the spot";
}

}  // namespace
