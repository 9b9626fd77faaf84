// Laps from frame samples: progress unwrapped at the end of a closed lane, a jump at a figure eight's
// crossing that is no progress, segments and stops counted where they begin, and a lap that leaves the track.
#include <gtest/gtest.h>

#include <cmath>

#include "sim/world/lap_table.h"

namespace {

using linecar::world::LapSample;
using linecar::world::LapTable;

// A car at constant speed `v` around a closed lane of 10 m, starting 9 m along, one sample every 0.1 s.
std::vector<LapSample> circling(double seconds, double v = 1.0) {
  std::vector<LapSample> samples;
  for (int i = 0; i * 0.1 <= seconds + 1e-9; ++i) {
    const double t = i * 0.1;
    samples.push_back(LapSample{t, std::fmod(9.0 + v * t, 10.0), 0.01, v * t});
  }
  return samples;
}

TEST(LapTable, ALapEndsEachTimeTheProgressPassesAnotherLaneLength) {
  LapTable table(10.0, true);
  for (const LapSample& s : circling(25.0)) {
    table.add(s);
  }
  ASSERT_EQ(table.laps().size(), 3u);
  EXPECT_EQ(table.completeLaps(), 2);
  EXPECT_NEAR(table.laps()[0].seconds(), 10.0, 1e-9) << "the lane's end at 10 m is passed on the way";
  EXPECT_NEAR(table.laps()[1].start, 10.0, 1e-9);
  EXPECT_NEAR(table.laps()[1].distance, 10.0, 1e-9);
  EXPECT_NEAR(table.laps()[1].meanSpeed(), 1.0, 1e-9);
  EXPECT_FALSE(table.laps()[2].complete);
  EXPECT_NEAR(table.laps()[2].seconds(), 5.0, 1e-9);
}

// The distance column counts the path whichever way the wheels turned; the mean speed is signed, so that a
// car reversing round the lane shows a negative one.
TEST(LapTable, AReversingCarHasANegativeMeanSpeed) {
  struct Case {
    double speed;  // m/s
    double mean;
    const char* row;  // the table's line of the first lap
  };
  const Case cases[] = {
      {1.0, 1.0, "   1*     2.00        2.00      1.00"},
      {-0.5, -0.5, "   1*     2.00        1.00     -0.50"},
  };
  for (const Case& c : cases) {
    LapTable table(10.0, true);
    for (int i = 0; i <= 20; ++i) {
      const double t = i * 0.1;
      table.add(LapSample{t, std::fmod(5.0 + c.speed * t + 10.0, 10.0), 0, std::fabs(c.speed) * t, 0, false,
                          false, c.speed});
    }
    ASSERT_EQ(table.laps().size(), 1u);
    EXPECT_NEAR(table.laps()[0].distance, std::fabs(c.speed) * 2.0, 1e-9);
    EXPECT_NEAR(table.laps()[0].meanSpeed(), c.mean, 1e-9);
    EXPECT_NE(table.text().find(c.row), std::string::npos) << table.text();
  }
}

TEST(LapTable, BackwardsAndJumpingPlacesAreNoProgress) {
  // In quarter metres on a lane of 2.5 m: forward 1 m, back 0.5 m, a jump to the other branch of a
  // crossing and back, forward 2 m: 2.5 m in all.
  const double steps[] = {0, 1, 2, 3, 4, 3, 2, 7, 2, 3, 4, 5, 6, 7, 8, 9, 9.5, 0.0};
  LapTable table(2.5, true);
  double t = 0;
  for (const double a : steps) {
    table.add(LapSample{t += 0.1, a / 4, 0, t});
  }
  EXPECT_EQ(table.completeLaps(), 1);
  LapTable jumped(2.5, true);
  t = 0;
  for (const double a : {0.0, 1.0, 2.0, 7.0, 8.0, 9.0, 9.9, 0.5}) {
    jumped.add(LapSample{t += 0.1, a / 4, 0, t});
  }
  EXPECT_EQ(jumped.completeLaps(), 0) << "the jump from 0.5 to 1.75 m is not driven: 1.375 m of 2.5";
}

TEST(LapTable, SegmentsStopsOffsetAndTrackPerLap) {
  LapTable table(10.0, true);
  std::vector<LapSample> samples = circling(15.0);
  for (LapSample& s : samples) {
    const int i = static_cast<int>(std::lround(s.time * 10));
    s.segment = (i >= 20 && i < 25) || (i >= 50 && i < 52) ? LapTable::kTurn
                                                           : (i >= 60 && i < 63 ? LapTable::kCrossing : 0);
    s.standing = i >= 25 && i < 30;  // once, after the first turn
    s.offset = i == 40 ? -0.2 : 0.01;
    s.offTrack = i == 120;  // in the second lap
    table.add(s);
  }
  ASSERT_EQ(table.laps().size(), 2u);
  const linecar::world::Lap& first = table.laps()[0];
  EXPECT_EQ(first.turns, 2);
  EXPECT_EQ(first.crossings, 1);
  EXPECT_EQ(first.stops, 1);
  EXPECT_DOUBLE_EQ(first.maxOffset, 0.2);
  EXPECT_TRUE(first.onTrack);
  EXPECT_FALSE(table.laps()[1].onTrack);
  EXPECT_TRUE(table.offTrack());
  const std::string text = table.text();
  EXPECT_NE(text.find("off track"), std::string::npos) << text;
  EXPECT_NE(text.find("   2*"), std::string::npos) << "the lap in progress is marked\n" << text;
}

TEST(LapTable, AnOpenLaneHasOneLapThatEndsAtItsEnd) {
  LapTable table(5.0, false);
  double t = 0;
  for (const double a : {0.0, 1.0, 2.0, 3.0, 4.0, 4.99, 5.0, 5.0}) {  // at the end, the place stays there
    table.add(LapSample{t += 0.1, a, 0, a});
  }
  EXPECT_EQ(table.completeLaps(), 1);
  EXPECT_NEAR(table.laps()[0].distance, 5.0, 1e-9);
}

}  // namespace
