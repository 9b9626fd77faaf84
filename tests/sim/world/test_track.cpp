// The floor: line geometry, and what the camera of a car in the middle of a lane sees.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "sim/world/car.h"
#include "sim/world/track.h"

namespace {

using world::Car;
using world::Pose;
using world::Track;
using world::Vec2;

TEST(Track, LinesAreDarkWithinHalfTheirWidth) {
  Track track;
  track.addLine({{0, 0}, {1, 0}}, 0.02);
  EXPECT_TRUE(track.isDark({0.5, 0.0099}));
  EXPECT_FALSE(track.isDark({0.5, 0.0101}));
  EXPECT_TRUE(track.isDark({1.005, 0.0}));  // round ends
  EXPECT_FALSE(track.isDark({1.02, 0.0}));
  EXPECT_EQ(track.brightness({0.5, 0.5}), Track::kFloor);
}

TEST(Track, FloorToIntRoundsDownOnBothSidesOfZero) {
  for (const double v : {-2.0, -1.5, -1.0, -1e-12, -0.0, 0.0, 1e-12, 0.999999, 1.0, 7.5, -1e15 - 0.5}) {
    EXPECT_EQ(world::floorToInt(v), static_cast<int64_t>(std::floor(v))) << v;
  }
}

TEST(Track, ArcsTurnTheLaneByTheirAngle) {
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

TEST(Track, CameraOfACentredCarSeesBothBordersInTheSideWindows) {
  for (const std::string& name : Track::names()) {
    const Track track = Track::named(name);
    const Car car(track.start());
    std::vector<int> dark;
    for (int sample = 0; sample < 128; ++sample) {
      if (track.isDark(car.cameraPoint(sample))) {
        dark.push_back(sample);
      }
    }
    ASSERT_FALSE(dark.empty()) << name;
    EXPECT_GE(dark.front(), 20) << name;
    EXPECT_LE(dark.front(), 35) << name << ": the right border in the right window";
    EXPECT_GE(dark.back(), 92) << name;
    EXPECT_LE(dark.back(), 107) << name << ": the left border in the left window";
    for (int sample = 50; sample <= 77; ++sample) {
      EXPECT_FALSE(track.isDark(car.cameraPoint(sample))) << name << " sample " << sample;
    }
  }
  EXPECT_THROW(Track::named("moon"), world::TrackError);
}

TEST(Track, PlacesAlongTheOvalsCentrePathWithLeftPositive) {
  const Track oval = Track::load("oval_limit");
  struct Case {
    Vec2 point;
    double along, offset;
  };
  // The oval of 1.2 m curves: 3 m along +x from the origin, a half circle of 1.2 m about (3, 1.2), 3 m back
  // along y = 2.4, a half circle about (0, 1.2).
  const Case cases[] = {
      {{1.5, 0.1}, 1.5, 0.1},
      {{1.5, -0.2}, 1.5, -0.2},
      {{3.0 + 1.3, 1.2}, 3.0 + 1.2 * std::numbers::pi / 2, -0.1},
      {{1.0, 2.4}, 3.0 + 1.2 * std::numbers::pi + 2.0, 0.0},
  };
  for (const Case& c : cases) {
    const world::LanePlace place = oval.place(c.point);
    EXPECT_NEAR(place.along, c.along, 0.003) << c.point.x << ", " << c.point.y;
    EXPECT_NEAR(place.offset, c.offset, 1e-3) << c.point.x << ", " << c.point.y;
  }
  const Pose pose = oval.poseAt(oval.laneLength() + 1.5, 0.1);
  EXPECT_NEAR(pose.position.x, 1.5, 1e-9) << "a closed lane wraps";
  EXPECT_NEAR(pose.position.y, 0.1, 1e-9);
}

TEST(Track, OffTrackIsBeyondABorderLineByMoreThanItsWidth) {
  // The straight lane's borders lie at y = +-0.22, 25 mm wide: their outer edges at 0.2325, and one line
  // width beyond that, 0.2575.
  const Track straight = Track::load("straight");
  const Track corners = Track::load("corners_limit");
  struct Case {
    const Track& track;
    Vec2 point;
    bool off;
  };
  const Case cases[] = {
      {straight, {5.0, 0.0}, false},
      {straight, {5.0, 0.25}, false},
      {straight, {5.0, 0.26}, true},
      {straight, {5.0, -0.26}, true},
      {straight, {31.0, 0.0}, true},  // past the lane's end
      // The corners track turns left at (4, 0): the outer corner of its square at (4.25, -0.25) is on the
      // track though 0.35 m from the centre path.
      {corners, {4.25, -0.25}, false},
      {corners, {4.27, -0.1}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.track.offTrack(c.point), c.off) << c.point.x << ", " << c.point.y;
  }
}

TEST(Track, CornersCrossingsAndDashesLayTheirBorders) {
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
