// The floor's lines: where a line darkens the floor, and the rounding its index counts cells with.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "sim/world/track.h"
#include "tests/sim/world/sampled_floor.h"

namespace {

using linecar::world::FloorIndex;
using linecar::world::Track;
using linecar::world::Vec2;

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
    EXPECT_EQ(linecar::world::floorToInt(v), static_cast<int64_t>(std::floor(v))) << v;
  }
}

// A segment lists itself in every cell it may darken: its box grown by the half width, so a line's cost
// grows with the square of its width. Lines whose index would take more than the bound, which once
// overflowed its 32-bit counters and wrote past its entries, are refused with nothing added.
TEST(FloorIndex, LinesBeyondTheBoundAreRefusedWithNothingAdded) {
  struct Case {
    std::vector<Vec2> line;
    double width;
    uint64_t entries;  // cells listed
  };
  const Case cases[] = {
      {{{0.001, 0.001}, {0.011, 0.001}}, 0.001, 1},  // within one 2 cm cell
      {{{0.01, 0.01}, {0.05, 0.01}}, 0.01, 3 * 1},   // x 0.005..0.055: cells 0..2, y 0.005..0.015: cell 0
      {{{0, 0}, {1, 0}}, 0.025, 52 * 2},             // x -0.0125..1.0125: cells -1..50, y cells -1..0
      {{{0, 0}, {0, 2.5}}, 2.5, 126 * 251},          // x -1.25..1.25: cells -63..62, y -1.25..3.75: -63..187
  };
  for (const Case& c : cases) {
    linecar::world::FloorCost cost;
    cost.addSegment(c.line[0], c.line[1], c.width / 2);
    EXPECT_EQ(cost.entries(), c.entries) << c.width;
    EXPECT_EQ(cost.segments(), 1u);
  }
  FloorIndex floor;
  floor.addLines({{{0, 0}, {1, 0}}}, 0.025);
  const uint64_t before = floor.cost().bytes();
  // A 100 m wide line of 1 km lists itself in 5000 x 55000 cells: more than 2^32.
  EXPECT_THROW(floor.addLines({{{0, 0}, {1000, 0}}}, 100.0), std::length_error);
  EXPECT_THROW(floor.addLines({{{0, 0}, {2e6, 0}}}, 0.025), std::invalid_argument);
  EXPECT_THROW(floor.addLines({{{0, 0}, {std::nan(""), 0}}}, 0.025), std::invalid_argument);
  EXPECT_THROW(floor.addLines({{{0, 0}, {1, 0}}}, 0.0), std::invalid_argument);
  EXPECT_EQ(floor.cost().bytes(), before);
  EXPECT_TRUE(floor.isDark({0.5, 0.0}));
  EXPECT_FALSE(floor.isDark({500, 0.0})) << "nothing of the refused line was added";
  EXPECT_LE(Track::load("race").floorCost().bytes(), uint64_t{4} << 20) << "a shipped track takes a few MiB";
}

TEST(FloorIndex, DarkIsTheSameBitForBitAsBeforeTheCellTestWasInlined) {
  for (const linecar::test::SampledTrack& t : linecar::test::kSampledTracks) {
    const Track track = Track::load(t.name);
    linecar::test::Digest dark;
    linecar::test::sampleLane(
        track, [&](Vec2 p) { dark.add(track.isDark(p)); }, [](double) {});
    EXPECT_EQ(dark.value, t.dark) << t.name;
  }
}

// The cell kept from one point to the next, with its segments tried from the last one that found a point
// dark and the squares of a cell no segment's box reaches, gives what the look-up of each point's own cell
// gives, on walks that run along and across cell borders (multiples of 2 cm, on both sides of zero) and
// the borders of the squares (5 mm), over line borders and round ends, along and across a curve of 2 mm
// segments, out of the grid and back, and jump between far cells.
TEST(FloorIndex, DarkWithTheCellKeptIsDarkPointByPoint) {
  std::vector<Vec2> curve;  // a quarter circle of radius 0.3 m about (1, 0), 2 mm a segment
  for (int i = 0; i <= 236; ++i) {
    const double a = i * (std::numbers::pi / 2) / 236;
    curve.push_back({1.0 + 0.3 * std::cos(a), 0.3 * std::sin(a)});
  }
  Track track;
  track.addLines({{{-0.3, -0.1}, {0.5, -0.1}, {0.5, 0.4}}, {{0.04, -0.5}, {0.04, 0.5}}, curve}, 0.025);
  struct Walk {
    const char* what;
    Vec2 from, step;
    int steps;
  };
  const Walk walks[] = {
      {"along a cell border at x = 0.04", {0.04, -0.6}, {0.0, 0.0015}, 800},
      {"along a cell border at x = -0.02", {-0.02, -0.6}, {0.0, 0.0015}, 800},
      {"along a line's edge at y = -0.1125", {-0.5, -0.1125}, {0.0015, 0.0}, 800},
      {"across both lines, diagonal", {-0.4, -0.5}, {0.0011, 0.0013}, 800},
      {"round the corner's end", {0.45, -0.16}, {0.0001, 0.0001}, 1200},
      {"out of the grid and back", {-0.6, -0.1}, {0.004, 0.0}, 400},
      {"backwards over the cells", {0.6, 0.3}, {-0.0015, -0.0009}, 800},
      {"jumps of a metre", {-2.0, 0.0}, {0.5, 0.03}, 10},
      {"along a square border at y = 0.105", {0.9, 0.105}, {0.0015, 0.0}, 400},
      {"across the curve towards its centre", {1.5, 0.5}, {-0.0011, -0.0011}, 500},
      {"along the curve's outer edge", {1.0, 0.3125}, {0.0015, -0.0001}, 300},
      {"across the curve's end", {1.3, -0.05}, {0.0, 0.0007}, 200},
  };
  for (const Walk& w : walks) {
    FloorIndex::Near near;
    for (int k = 0; k < w.steps; ++k) {
      const Vec2 p{w.from.x + k * w.step.x, w.from.y + k * w.step.y};
      ASSERT_EQ(track.brightness(p, near), track.brightness(p)) << w.what << ", step " << k;
    }
  }
}

// The README's cell sizes are the code's.
TEST(FloorIndex, TheReadmeStatesTheCellSizesOfTheCode) {
  std::ifstream in(LINECAR_WORLD_README);
  std::stringstream text;
  text << in.rdbuf();
  const std::string readme = std::regex_replace(text.str(), std::regex("\\s+"), " ");
  const auto cm = [](double m) {
    return std::to_string(static_cast<int>(std::lround(m * 100))) + " cm cells";
  };
  EXPECT_NE(readme.find("indexed by " + cm(FloorIndex::kCell)), std::string::npos) << cm(FloorIndex::kCell);
  EXPECT_NE(readme.find("indexed by " + cm(linecar::world::LanePath::kCell)), std::string::npos);
}

}  // namespace
