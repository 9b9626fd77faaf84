// What ended a run, told from short frame logs: one fixture per kind, each with the frame at which it
// began.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "bench/endurance/mechanism.h"

namespace {

using linecar::endurance::classify;
using linecar::endurance::Mechanism;
using linecar::endurance::mechanismName;
using linecar::test::FrameRecord;

// Track states and segments as the firmware codes them.
constexpr int LIR = 0, LIC = 1, LIL = 2, LILR = 3, LIRC = 6, CROSS = 8;
constexpr int kTurn = 1, kCrossing = 8;

// One frame of a fixture: the firmware's segment and state, the tick count, the car's offset, and the lane
// there (curvature, borders painted).
struct F {
  int segment, stat;
  unsigned odometry;
  double offset = 0.0, curvature = 0.0;
  bool left = true, right = true, standing = false;
};

std::deque<FrameRecord> frames(const std::vector<F>& described, bool offAtEnd = true) {
  std::deque<FrameRecord> out;
  int n = 1000;
  for (const F& f : described) {
    out.push_back(FrameRecord{n++, f.segment, f.stat, 0, f.odometry, 0.0, f.offset, f.curvature, f.left,
                              f.right, f.standing, false});
  }
  out.back().off = offAtEnd;
  return out;
}

struct Case {
  const char* what;
  std::string end;
  std::vector<F> log;
  Mechanism expected;
  int began;  // frame number (the fixture's first frame is 1000)
  const char* detail;
};

TEST(Mechanism, EachKindFromItsFrames) {
  const double curve = 1 / 1.2;
  const std::vector<Case> cases{
      {"laps done", "laps", {{0, LILR, 10}}, Mechanism::Held, 0, ""},
      {"a turn on a curve: the left line lost (LIR), then in the centre window",
       "off track",
       {{0, LILR, 10, 0, curve},
        {0, LIR, 13, 0, curve},
        {0, LIR, 16, 0, curve},
        {0, LIRC, 19, 0, curve},
        {kTurn, LIRC, 0, 0.05, curve},
        {kTurn, LIRC, 3, 0.09, curve}},
       Mechanism::TurnOnCurve,
       1001,
       "LIR>LIRC, left mark"},
      {"a turn on a straight: the right line lost",
       "off track",
       {{0, LILR, 10}, {0, LIL, 13}, {0, LIL, 16}, {kTurn, LIL, 0, 0.1}},
       Mechanism::TurnOnStraight,
       1001,
       "LIL, right mark"},
      {"a turn where the left border stops (a corner)",
       "off track",
       {{0, LILR, 10}, {0, LIR, 13, 0, 0, false}, {kTurn, LIR, 0, 0.1, 0, false}},
       Mechanism::TurnAtMissingLine,
       1001,
       "LIR, left mark"},
      {"a turn after a dash's gap passed the camera between the last LILR and the turn",
       "off track",
       {{0, LILR, 10}, {0, LIR, 13}, {0, LIR, 16, 0, 0, false}, {0, LIR, 19}, {kTurn, LIR, 0, 0.1}},
       Mechanism::TurnAtMissingLine,
       1001,
       "LIR, left mark"},
      {"a turn where the lane curves only in the middle of the stretch",
       "off track",
       {{0, LILR, 10}, {0, LIL, 13}, {0, LIL, 16, 0, curve}, {0, LIL, 19}, {kTurn, LIL, 0, 0.1}},
       Mechanism::TurnOnCurve,
       1001,
       "LIL, right mark"},
      {"a crossing segment that ends without both lines, a turn at once",
       "off track",
       {{0, LILR, 10},
        {0, CROSS, 13, 0, 0, false, false},
        {kCrossing, CROSS, 0, 0, 0, false, false},
        {kCrossing, LIC, 40},
        {kTurn, LIC, 0},
        {kTurn, LIC, 3, 0.2}},
       Mechanism::CrossingToTurn,
       1002,
       "crossing segment, then LIC"},
      {"off during the crossing segment",
       "off track",
       {{0, LILR, 10}, {kCrossing, CROSS, 0, 0.1}, {kCrossing, CROSS, 3, 0.2}},
       Mechanism::OffInCrossing,
       1001,
       "crossing segment from LILR>CROSS"},
      {"a drift: the law steers but the car leaves, no segment",
       "off track",
       {{0, LILR, 10, 0.05},
        {0, LILR, 13, 0.02},
        {0, LILR, 16, 0.08},
        {0, LIR, 19, 0.15},
        {0, LIR, 22, 0.24}},
       Mechanism::Drift,
       1001,
       "LILR>LIR"},
      {"a stop: the car stands with no line to go on by",
       "stuck",
       {{0, LILR, 10},
        {kTurn, LIC, 0},
        {0, CROSS, 0, 0, 0, true, true, true},
        {0, CROSS, 0, 0, 0, true, true, true}},
       Mechanism::Stop,
       1002,
       "standing, CROSS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto end = classify(c.end, frames(c.log, c.end == "off track"));
    EXPECT_STREQ(mechanismName(end.mechanism), mechanismName(c.expected));
    EXPECT_EQ(end.beganFrame, c.began);
    EXPECT_EQ(end.detail, c.detail);
    EXPECT_EQ(end.exitFrame, 1000 + static_cast<int>(c.log.size()) - 1);
  }
}

// A turn that ended with the car standing and then drove off: the turn is what took it out while the exit
// comes soon after the turn, a drift once normal driving has held long enough.
TEST(Mechanism, ATurnLongBeforeTheExitIsNotItsCause) {
  std::vector<F> log{{0, LILR, 10}, {0, LIL, 13}, {kTurn, LIL, 0}, {kTurn, LIL, 3}};
  for (int i = 0; i < 10; ++i) {
    log.push_back({0, LILR, static_cast<unsigned>(10 + i), 0.1 - 0.01 * i});
  }
  EXPECT_EQ(classify("off track", frames(log)).mechanism, Mechanism::TurnOnStraight);
  for (int i = 0; i < 80; ++i) {
    log.push_back({0, LILR, static_cast<unsigned>(20 + i), 0.1 + 0.001 * i});
  }
  const auto end = classify("off track", frames(log));
  EXPECT_EQ(end.mechanism, Mechanism::Drift);
  EXPECT_EQ(end.beganFrame, 1000 + 4 + 9);
}

// A turn of several passes says how many.
TEST(Mechanism, ATurnSaysItsPasses) {
  const auto end = classify("off track", frames({{0, LILR, 10},
                                                 {0, LIR, 13, 0, 0, false},
                                                 {kTurn, LIR, 0},
                                                 {kTurn, LIR, 60},
                                                 {kTurn, LIR, 24},
                                                 {kTurn, LIR, 60},
                                                 {kTurn, LIR, 24}}));
  EXPECT_EQ(end.detail, "LIR, left mark, 3 passes");
}

}  // namespace
