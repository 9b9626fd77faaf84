// The closed loop through the firmware's frame cycle: what the line extraction finds on the floor, the
// servo and motor pins read back as steering and drive, encoder edges per distance.
#include <gtest/gtest.h>

#include "sim/world/closed_loop.h"
#include "tests/support/frame_cycle_rig.h"

// Firmware headers after the system headers (see cam.h).
#include "Sources/modules/cam.h"

namespace {

using linecar::test::FrameCycleRig;
using linecar::world::ClosedLoop;
using linecar::world::Track;

TEST(ClosedLoop, FrameCycleFindsBothLaneBordersOfAStraightTrack) {
  FrameCycleRig car;
  car.camera().setExposureIndependent(false);
  ClosedLoop loop(car.chip(), car.camera(), Track::named("straight"));
  for (int frame = 0; frame < 6; ++frame) {
    car.runFrame();
  }
  const unsigned newest = (lpos + HIST - 1) % HIST;
  EXPECT_GE(right[newest], 20);
  EXPECT_LE(right[newest], 37);
  EXPECT_EQ(center[newest], 0);
  EXPECT_GE(left[newest], 90);
  EXPECT_LE(left[newest], 108);
  EXPECT_EQ(loop.encoderEdges(), 0u) << "no drive yet: the car stands";
}

}  // namespace
