// The host firmware in the calibrated world, each scenario a short run with its outcome checked: a lap of the
// oval, the crossing of the figure eight, a right-angle corner each way, and the same bytes from the same
// track and seed.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "tests/support/world_drive.h"

namespace {

using linecar::test::drive;
using linecar::test::DriveOptions;
using linecar::test::DriveResult;
using linecar::world::WorldConfig;

WorldConfig on(const std::string& track) {
  WorldConfig config;
  config.track = linecar::world::Track::load(track);
  return config;
}

DriveOptions laps(int n, double seconds) {
  DriveOptions options;
  options.laps = n;
  options.seconds = seconds;
  return options;
}

TEST(WorldScenarios, OvalLapsOnTheSteeringLawAloneNearTheLanesCentre) {
  const DriveResult run = drive(on("oval"), laps(1, 30.0));
  EXPECT_EQ(run.end, "laps");
  EXPECT_EQ(run.laps, 1);
  EXPECT_FALSE(run.offTrack);
  EXPECT_LT(run.worstOffset, 0.05) << "within 5 cm of the centre of the 0.44 m lane";
  EXPECT_EQ(run.turns(), 0) << "both borders stay in view round the 1.2 m curves";
  EXPECT_EQ(run.crossings(), 0);
  EXPECT_EQ(run.stops, 0);
}

TEST(WorldScenarios, FigureEightCrossesItsCrossingTwiceALapOnTheCrossingSegment) {
  const DriveResult run = drive(on("figure_eight"), laps(1, 40.0));
  EXPECT_EQ(run.end, "laps");
  EXPECT_FALSE(run.offTrack);
  EXPECT_LT(run.worstOffset, 0.06);
  // The lane starts in the crossing: its second half comes at the end of the lap.
  ASSERT_GE(run.crossings(), 2);
  for (const linecar::test::SegmentEntry& s : run.segments) {
    EXPECT_EQ(s.segment, 8) << "no turn: the blind stretch is shorter than the 20 ticks that start one";
    EXPECT_NEAR(s.turned, 0.0, 0.05) << "the crossing segment steers straight";
  }
  EXPECT_EQ(run.stops, 0) << "the crossing segment leaves the wheel speeds as they were";
}

// turn_stop: the left border stops, the turn's first pass ends on the line laid where it ends, and the car
// stands until the operator's second press half a second later sets it going again, all on the track. The
// lane once ran straight on where the border stopped, and the turn took a wheel off it at 1.58 s, before
// the stop.
TEST(WorldScenarios, TurnStopStopsAtTheEndOfTheTurnAndGoesAgainAtTheButtonOnTheTrack) {
  DriveOptions options = laps(1, 10.0);
  options.restartAfter = 0.5;
  const DriveResult run = drive(on("turn_stop"), options);
  ASSERT_GE(run.turns(), 1);
  EXPECT_EQ(run.segments.front().passes, 1) << "the first pass ended on the line";
  EXPECT_NEAR(run.segments.front().firstPass, 95.0 * std::numbers::pi / 180, 0.1);
  EXPECT_GE(run.stops, 1) << run.end << " at " << run.seconds << " s";
  EXPECT_GE(run.presses, 2) << "the press after the stop came before any wheel left the track";
  EXPECT_GT(run.seconds, 2.8) << "and the car drove on after it";
}

// A right-angle corner: the inner border stops at the corner, normal driving sees only the outer one, and
// 20 ticks after the inner line was last seen the turn segment starts towards the lost line, the nearer the
// corner the shorter the camera's look-ahead. With the camera 0.45 m ahead its first 65-tick pass turns the
// car through the right angle, but the pass ends with the car lined up in the new lane, whose borders lie in
// the side windows: the centre window (samples 50..77) is empty, so the segment starts another pass in the
// same direction from 24 ticks, and the car, turning on, runs over the new lane's outer border. With the
// calibrated 0.40 m the turn starts 5.6 cm later, and its first pass carries the outer wheels over the new
// lane's outer border after about 50 degrees.
TEST(WorldScenarios, RightAngleCornersTurnTooLateOrTurnOnOverTheOuterBorder) {
  struct Case {
    const char* turn;
    int direction;
    double lookahead;
    double along;        // m where the turn starts
    int passes;          // when the car leaves the lane
    double least, most;  // rad the first pass turned by then
  };
  const double right = std::numbers::pi / 2;
  for (const Case c :
       {Case{"left", -1, 0.45, 2.68, 2, right - 0.05, right + 0.05},
        Case{"right", 1, 0.45, 2.68, 2, right - 0.05, right + 0.05},
        Case{"left", -1, 0.40, 2.736, 1, 0.7, 1.0}, Case{"right", 1, 0.40, 2.736, 1, 0.7, 1.0}}) {
    WorldConfig config;
    config.car.lookahead = c.lookahead;
    config.track = linecar::world::Track::parse(std::string("lane_width = 0.44\nline_width = 0.025\n"
                                                            "lane = [{ straight = 3.0 }, { corner = \"") +
                                                    c.turn + "\" }, { straight = 3.0 }]\n",
                                                "corner");
    const DriveResult run = drive(config, laps(1, 10.0));
    SCOPED_TRACE(std::string(c.turn) + " at look-ahead " + std::to_string(c.lookahead));
    EXPECT_EQ(run.end, "off track");
    ASSERT_EQ(run.turns(), 1);
    const linecar::test::SegmentEntry& turn = run.segments.front();
    EXPECT_EQ(turn.direction, c.direction);
    EXPECT_NEAR(turn.along, c.along, 0.02) << "20 ticks after the inner border left the picture";
    EXPECT_GE(std::fabs(turn.firstPass), c.least);
    EXPECT_LE(std::fabs(turn.firstPass), c.most);
    EXPECT_EQ(turn.passes, c.passes);
    EXPECT_EQ(run.mode, 1) << "still in the turn segment";
    EXPECT_EQ(run.stops, 0) << "a pass that does not end the turn does not stop the car";
  }
}

TEST(WorldScenarios, SameTrackAndSeedGiveTheSameTelemetryBytes) {
  WorldConfig config = on("race");
  config.optics.noiseSigma = 0.02;
  const DriveResult first = drive(config, laps(1, 6.0));
  const DriveResult second = drive(config, laps(1, 6.0));
  ASSERT_GT(first.telemetry.size(), 100u * 157u);
  EXPECT_EQ(first.telemetry, second.telemetry);
  config.seed = 2;
  EXPECT_NE(drive(config, laps(1, 6.0)).telemetry, first.telemetry) << "the seed drives the camera's noise";
}

}  // namespace
