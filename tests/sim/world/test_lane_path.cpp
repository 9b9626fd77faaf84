// The lane's centre path: where a point lies along it, and where a point has left the lane.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "sim/world/track.h"
#include "tests/sim/world/sampled_floor.h"

namespace {

using linecar::world::Pose;
using linecar::world::Track;
using linecar::world::Vec2;

TEST(LanePath, PlacesAlongTheOvalsCentrePathWithLeftPositive) {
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
    const linecar::world::LanePlace place = oval.place(c.point);
    EXPECT_NEAR(place.along, c.along, 0.003) << c.point.x << ", " << c.point.y;
    EXPECT_NEAR(place.offset, c.offset, 1e-3) << c.point.x << ", " << c.point.y;
  }
  const Pose pose = oval.poseAt(oval.laneLength() + 1.5, 0.1);
  EXPECT_NEAR(pose.position.x, 1.5, 1e-9) << "a closed lane wraps";
  EXPECT_NEAR(pose.position.y, 0.1, 1e-9);
}

TEST(LanePath, OffTrackIsBeyondABorderLineByMoreThanItsWidth) {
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

// The search by cells in chunks, and the early answer of offTrack, give what the search over every segment
// of each cell gave, bit for bit, at some 50,000 points a track.
TEST(LanePath, PlacesAndOffTrackAreTheSameBitForBitAsBeforeTheSearchWasMadeCheaper) {
  for (const linecar::test::SampledTrack& t : linecar::test::kSampledTracks) {
    const Track track = Track::load(t.name);
    linecar::test::Digest place, off;
    linecar::test::sampleLane(
        track,
        [&](Vec2 p) {
          const linecar::world::LanePlace at = track.place(p);
          place.add(at.along);
          place.add(at.offset);
          off.add(track.offTrack(p));
        },
        [](double) {});
    EXPECT_EQ(place.value, t.place) << t.name;
    EXPECT_EQ(off.value, t.offTrack) << t.name;
  }
}

// Off track is what the plain rule gives: beyond the limit from the nearest point of the whole centre path
// (every segment measured) and outside every corner's square. A small lane built here: a straight, a
// right-angle corner (its zero-length step included), and a straight on; points at the limit and just
// either side of it, at the corner's square, past the lane's ends, beyond the grid of cells and far away.
// The built-in tracks, which have no corners, at some 50,000 points each: off track exactly when place's
// offset exceeds the limit.
TEST(LanePath, OffTrackIsThePlainRule) {
  const double width = 0.44, line = 0.025, limit = width / 2 + line * 1.5;
  std::vector<Vec2> centre;
  std::vector<double> along;
  for (int i = 0; i <= 1000; ++i) {
    centre.push_back({i * 0.002, 0.0});
  }
  centre.push_back(centre.back());  // the corner's step, of no length
  for (int i = 1; i <= 500; ++i) {
    centre.push_back({2.0, i * 0.002});
  }
  for (size_t i = 0; i < centre.size(); ++i) {
    along.push_back(i == 0 ? 0.0
                           : along.back() +
                                 std::hypot(centre[i].x - centre[i - 1].x, centre[i].y - centre[i - 1].y));
  }
  const std::vector<Pose> corners = {{{2.0, 0.0}, 0.0}};
  const linecar::world::LanePath lane(centre, along, corners, width, line, false);
  const auto plain = [&](Vec2 p) {
    double nearest = std::numeric_limits<double>::infinity();
    for (size_t i = 0; i + 1 < centre.size(); ++i) {
      const Vec2 a = centre[i], d{centre[i + 1].x - a.x, centre[i + 1].y - a.y};
      const double len2 = d.x * d.x + d.y * d.y;
      if (len2 > 0) {
        const double t = std::clamp(((p.x - a.x) * d.x + (p.y - a.y) * d.y) / len2, 0.0, 1.0);
        const Vec2 r{p.x - (a.x + t * d.x), p.y - (a.y + t * d.y)};
        nearest = std::min(nearest, std::sqrt(r.x * r.x + r.y * r.y));
      }
    }
    const Vec2 r{p.x - 2.0, p.y};
    const bool square = std::fabs(r.x) <= limit && std::fabs(r.y) <= limit;
    return !(nearest <= limit) && !square;
  };
  const double below = std::nextafter(limit, 0.0), above = std::nextafter(limit, 1.0);
  const Vec2 points[] = {
      {1.0, 0.0},          {1.0, below},          {1.0, limit},
      {1.0, above},        {1.0, -limit},         {1.0, -above},
      {1.0, 0.3},          {-limit, 0.0},         {-above, 0.0},
      {-0.1, 0.2},         {2.0 + limit, -limit}, {2.0 + above, -limit},
      {2.0 + 0.3, -0.3},   {2.0 - 0.3, 0.3},      {2.0 + limit, 1.0},
      {2.0 + above, 1.0},  {2.0, 1.0 + limit},    {2.0, 1.0 + above},
      {2.0, 1.0 + 0.3},    {0.125, limit},        {0.25, above},
      {0.5 - 1e-12, 0.26}, {-5.0, -5.0},          {1e6, 1e6},
      {-30.0, 0.1},        {2.25, 0.25},          {1.75 + 1e-9, 0.25},
      {0.0, 0.0},
  };
  for (const Vec2& p : points) {
    EXPECT_EQ(lane.offTrack(p), plain(p)) << p.x << ", " << p.y;
  }
  for (const linecar::test::SampledTrack& t : linecar::test::kSampledTracks) {
    const Track track = Track::load(t.name);
    if (std::string(t.name) == "corners_limit") {
      continue;  // its corners' squares are the small lane's case above
    }
    const double beyond = track.laneWidth() / 2 + track.lineWidth() * 1.5;
    int cases = 0, off = 0;
    linecar::test::sampleLane(
        track,
        [&](Vec2 p) {
          const bool expected = !(std::fabs(track.place(p).offset) <= beyond);
          ASSERT_EQ(track.offTrack(p), expected) << t.name << " " << p.x << ", " << p.y;
          ++cases;
          off += expected ? 1 : 0;
        },
        [](double) {});
    EXPECT_GT(off, cases / 10) << t.name << ": points on both sides of the limit";
    EXPECT_LT(off, cases - cases / 10) << t.name;
  }
}

}  // namespace
