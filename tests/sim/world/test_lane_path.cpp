// The lane's centre path: where a point lies along it, and where a point has left the lane.
#include <gtest/gtest.h>

#include <numbers>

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

}  // namespace
