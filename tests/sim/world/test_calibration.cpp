// The calibrated world against the firmware's own units: where the line extraction finds the borders of a
// lane in front of the car, and how far the turn segment's fixed 65 ticks turn the car. sim/world/README.md
// states the same figures and derives them.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "sim/world/closed_loop.h"
#include "tests/support/frame_cycle_rig.h"
#include "tests/support/world_drive.h"

// Firmware headers after the system headers (see cam.h).
#include "Sources/modules/cam.h"

namespace {

using linecar::test::FrameCycleRig;
using linecar::world::ClosedLoop;
using linecar::world::WorldConfig;

struct Seen {
  int right, centre, left;
};

// The newest slot of the line-position history after a few frames with the car standing `offset` m left of
// the lane's centre on a straight lane.
Seen bordersSeenAt(double offset) {
  FrameCycleRig car;
  car.camera().setExposureIndependent(false);
  WorldConfig config;
  config.track = linecar::world::Track::load("straight");
  config.track.setStart(config.track.poseAt(0.3, offset));
  ClosedLoop loop(car.chip(), car.camera(), config);
  for (int frame = 0; frame < 8; ++frame) {
    car.runFrame();
  }
  const unsigned newest = (lpos + HIST - 1) % HIST;
  return Seen{right[newest], center[newest], left[newest]};
}

TEST(Calibration, ACentredCarSeesItsLaneBordersAtSamples30And97) {
  struct Case {
    double offset;  // m, left positive
    Seen seen;
  };
  // One sample is 6.25 mm of floor at the calibrated field of 0.80 m: 5 cm to the left moves both borders
  // 8 samples towards the right (lower samples).
  const Case cases[] = {
      {0.00, {30, 0, 97}},
      {0.05, {22, 0, 89}},
      {-0.05, {38, 0, 105}},
  };
  for (const Case& c : cases) {
    const Seen seen = bordersSeenAt(c.offset);
    EXPECT_EQ(seen.right, c.seen.right) << "offset " << c.offset;
    EXPECT_EQ(seen.centre, c.seen.centre) << "offset " << c.offset;
    EXPECT_EQ(seen.left, c.seen.left) << "offset " << c.offset;
  }
}

// A lane whose one border stops after 2 m: normal driving loses that line and turns towards it; the open
// floor beyond holds nothing that ends the first pass early.
TEST(Calibration, TheTurnSegmentsFirstPassTurnsARightAngleEitherWay) {
  struct Case {
    const char* side;
    int direction;
    double degrees;
  };
  const Case cases[] = {{"left", -1, 94.6}, {"right", 1, -89.2}};
  for (const Case& c : cases) {
    WorldConfig config;
    config.track =
        linecar::world::Track::parse(std::string("lane_width = 0.44\nline_width = 0.025\n"
                                                 "lane = [{ straight = 2.0 }, { straight = 6.0, ") +
                                         c.side + " = \"none\" }]\n",
                                     "turn");
    linecar::test::DriveOptions options;
    options.seconds = 8.0;
    options.restartAfter = -1;
    options.keepGoingOffTrack = true;
    const linecar::test::DriveResult run = linecar::test::drive(config, options);
    ASSERT_FALSE(run.segments.empty()) << c.side;
    const linecar::test::SegmentEntry& turn = run.segments.front();
    EXPECT_EQ(turn.segment, 1) << c.side;
    EXPECT_EQ(turn.direction, c.direction) << c.side;
    EXPECT_NEAR(turn.firstPass * 180 / std::numbers::pi, c.degrees, 0.05) << c.side;
  }
}

}  // namespace
