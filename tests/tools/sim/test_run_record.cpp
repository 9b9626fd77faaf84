// What a run records for its picture: the car's outline, body and wheels, where it stopped and where a wheel
// first left the track, with the wheels beyond it marked; the rear axle's path alone can put an off-track
// cross inside the lane when a front wheel crossed.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>

#include "sim/world/car.h"
#include "tools/sim/run_record.h"

namespace {

using linecar::host::CarOutline;
using linecar::host::FrameState;
using linecar::host::RunRecord;

TEST(RunRecord, ThePictureOutlinesTheCarAtEachStopAndWhereItLeftTheTrack) {
  const linecar::world::Track track = linecar::world::Track::load("straight");
  const linecar::world::CarFigures figures = linecar::world::CarFigures::calibrated();
  RunRecord record(track, figures, nullptr);
  // Driving along the lane's middle, standing at 1 m, then turned 60 degrees left at 2 m so that the front
  // left wheel lies beyond the left border (y = 0.22) by more than a line's width.
  struct Step {
    double x, y, heading, speed;
    bool offTrack;
  };
  const Step steps[] = {{0.3, 0, 0, 1.0, false},
                        {1.0, 0, 0, 0.0, false},
                        {1.5, 0, 0, 1.0, false},
                        {2.0, 0.08, std::numbers::pi / 3, 1.0, true},
                        {2.1, 0.2, std::numbers::pi / 3, 1.0, true}};
  int frame = 0;
  for (const Step& s : steps) {
    FrameState state;
    state.frame = ++frame;
    state.time = 0.1 * frame;
    state.pose = linecar::world::Pose{{s.x, s.y}, s.heading};
    state.speed = s.speed;
    state.driveLeft = state.driveRight = s.speed > 0 ? 0.5 : 0.0;
    state.offTrack = s.offTrack;
    record.add(state);
  }
  const std::vector<CarOutline> cars = record.picture(track, "t").cars;
  ASSERT_EQ(cars.size(), 2u) << "one stop, one place where the car left the track";
  EXPECT_DOUBLE_EQ(cars[0].pose.position.x, 1.0);
  EXPECT_EQ(cars[0].offTrack, (std::array<bool, 4>{false, false, false, false}));
  EXPECT_DOUBLE_EQ(cars[1].pose.position.x, 2.0) << "the first frame off the track";
  const linecar::world::Car there(cars[1].pose, figures);
  for (size_t w = 0; w < 4; ++w) {
    EXPECT_DOUBLE_EQ(cars[1].wheels[w].x, there.wheels()[w].x);
    EXPECT_DOUBLE_EQ(cars[1].wheels[w].y, there.wheels()[w].y);
  }
  EXPECT_EQ(cars[1].offTrack, (std::array<bool, 4>{false, false, true, false})) << "the front left wheel";
  EXPECT_LT(std::fabs(track.place(cars[1].pose.position).offset), track.laneWidth() / 2)
      << "the rear axle itself is inside the lane";
  EXPECT_DOUBLE_EQ(cars[1].wheelbase, figures.wheelbase);
}

}  // namespace
