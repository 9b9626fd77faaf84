// Steering decision: track-state classification, steering laws with their truncations, the thresholds
// that leave normal driving, the turn-direction vote, the turn segment's phases and end of pass, and the
// crossing segment.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "MK20D5.h"
#include "sim/host/rig.h"

// Firmware headers after the system headers (see cam.h).
#include "Sources/modules/cam.h"
#include "Sources/modules/drive.h"
#include "Sources/modules/port.h"

namespace {

using Ring = std::array<int, HIST>;

// Fixture for calling calcSteer3 directly: a test writes the module's globals by hand, calls the
// function once per frame and reads the globals back. No camera image or encoder edge is involved,
// so a case has to set the globals its expectations depend on.
class Steering : public ::testing::Test {
 protected:
  void SetUp() override {
    // PTD2 and PTD3 as bring-up and main leave them: GPIO outputs, high.
    SIM->SCGC5 |= 0x1000;
    // 0x140 selects the GPIO function with high drive strength. The write has to follow the SCGC5
    // line, which switches on the port D clock; on the real chip, port registers cannot be
    // accessed while their clock is off.
    PORTD->PCR[2] = 0x140;
    PORTD->PCR[3] = 0x140;
    PTD->PDDR |= 0x0C;
    // PSOR sets just the bits written as 1, so a plain assignment leaves the other port D pins
    // alone. The high level matters to the pulse test, whose first expected edges are falling
    // ones.
    PTD->PSOR = 0x0C;
  }
  // Every slot of each ring holds the given position (0: no line), write index 0.
  static void lines(int l, int c, int r) {
    history(Ring{l, l, l, l, l}, Ring{c, c, c, c, c}, Ring{r, r, r, r, r});
  }
  // Also sets lpos, so a test that needs another write index passes it here or assigns lpos after
  // the call.
  static void history(const Ring& l, const Ring& c, const Ring& r, unsigned writeIndex = 0) {
    for (int i = 0; i < HIST; ++i) {
      left[i] = l[i];
      center[i] = c[i];
      right[i] = r[i];
    }
    lpos = writeIndex;
  }
  // Sets nothing but segment, direction and distance. The reference odoNowL and the position sums
  // keep their earlier values, so tests that depend on them set them separately.
  static void turnAt(char direction, unsigned ticks) {
    segment = TURN;
    goTo = direction;
    odometryL = ticks;
  }

  // GoogleTest builds a new fixture object for each test, and members are constructed before SetUp
  // runs, so the rig is in place when SetUp writes the registers.
  linecar::host::HostRig rig;
};

TEST_F(Steering, LawsPerStateWithTruncationAndClamp) {
  struct Case {
    const char* what;
    Ring l, c, r;
    // oldStat decides the LILC and LIRC rows: the same lines give 64 after LILR but 0 after LIC.
    // goToBefore decides the LIC rows, where the centre line alone does not tell the side.
    char oldStat, goToBefore;
    int command;
  };
  const Ring none{0, 0, 0, 0, 0};
  auto all = [](int v) { return Ring{v, v, v, v, v}; };
  // Trailing numbers are the law's value before truncation toward zero and the clamp to +/-127.
  // For LILR, m is the midpoint of both averages and the rows fit 2.357 x (64 - m): 100 and 30
  // give m 65 and -2.357, so -2; 78 and 1 give 39.5 and 57.7, so 57.
  const std::vector<Case> cases{
      {"LILR m 65", all(100), none, all(30), LILR, 0, -2},  // -2.357
      {"LILR m 64", all(127), none, all(1), LILR, 0, 0},
      {"LILR m 39.5", all(78), none, all(1), LILR, 0, 57},
      {"LIR 15", none, none, all(15), LIR, 0, -71},  // -71.5
      {"LIR 1", none, none, all(1), LIR, 0, -50},    // -50.5
      {"LIR 50", none, none, all(50), LIR, 0, -124},
      {"LIR 52", none, none, all(52), LIR, 0, -127},
      {"LIR 53", none, none, all(53), LIR, 0, -127},  // -128.5 truncates to -128, clamped
      {"LIL 78", all(78), none, none, LIL, 0, 90},
      {"LIL 88", all(88), none, none, LIL, 0, 73},
      {"LIL 127", all(127), none, none, LIL, 0, 6},  // 6.7
      {"LIL 55", all(55), none, none, LIL, 0, 127},  // 129.1
      // Zero slots do not pull the average down: (100 + 110) / 2 = 105, 44.1.
      {"LIL mixed", Ring{0, 0, 0, 100, 110}, none, none, LIL, 0, 44},
      {"LILC after LILR", all(127), all(60), none, LILR, 0, 64},  // 64.3
      {"LILC after LILC", all(127), all(60), none, LILC, 0, 64},
      {"LILC after LIC", all(127), all(60), none, LIC, 0, 0},
      {"LILC first frame", all(127), all(60), none, NAN, 0, 0},
      {"LIRC after LIRC 50", none, all(60), all(50), LIRC, 0, -26},  // -26.8
      {"LIRC after LIRC 15", none, all(60), all(15), LIRC, 0, -68},  // -68.8
      {"LIRC after LILR", none, all(60), all(15), LILR, 0, -68},
      {"LIRC after LILC", none, all(60), all(15), LILC, 0, 0},
      {"LIRC first frame", none, all(60), all(15), NAN, 0, 0},
      {"LIC 50 left", none, all(50), none, LIC, LEFT, 127},     // 166.4
      {"LIC 50 right", none, all(50), none, LIC, RIGHT, -127},  // -166.4
      {"LIC 50 straight", none, all(50), none, LIC, STRAIGHT, 0},
      {"LIC 77 left", none, all(77), none, LIC, LEFT, 96},   // 96.2
      {"LIC 65 left", none, all(65), none, LIC, LEFT, 127},  // 127.4
      {"CROSS none", none, none, none, CROSS, 0, 0},
      {"CROSS all", all(100), all(60), all(30), CROSS, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    segment = 0;
    stat = c.oldStat;
    goTo = c.goToBefore;
    // Distance and marks all at 0 make both marks 0 ticks old, so the law's command comes through
    // instead of the straight command or the switch to a turn.
    odometryL = 0;
    odoNowL = odoNowR = 0;
    history(c.l, c.c, c.r);
    EXPECT_EQ(calcSteer3(), c.command);
    EXPECT_EQ(segment, 0);
  }
}

TEST_F(Steering, ClassificationSetsStateDirectionMarksAndVote) {
  struct Case {
    // The order here is centre, left, right, unlike lines(), which takes left, centre, right.
    bool c, l, r;
    char stat, goTo;
    // The vote is a sum and a count: a LIL frame adds 2 to savedStat (4 to 6), a LIR frame adds 0,
    // and both raise savedStatCounter from 2 to 3. The other states leave both alone.
    int odoNowL, odoNowR, savedStat, savedStatCounter;
  };
  // Before each frame: goTo 5 (to show "unchanged"), both marks 0, vote 4 of 2, count 3.
  const Case cases[] = {
      {true, true, false, LILC, LEFT, 3, 0, 4, 2},        {true, false, true, LIRC, 5, 0, 3, 4, 2},
      {false, false, true, LIR, LEFT, 0, 3, 4, 3},        {false, true, false, LIL, RIGHT, 3, 0, 6, 3},
      {false, true, true, LILR, STRAIGHT, 3, 3, 4, 2},    {true, false, false, LIC, 5, 0, 0, 4, 2},
      {false, false, false, CROSS, STRAIGHT, 0, 0, 4, 2}, {true, true, true, CROSS, STRAIGHT, 0, 0, 4, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "centre " << c.c << " left " << c.l << " right " << c.r);
    stat = NAN;
    goTo = 5;
    odoNowL = odoNowR = 0;
    savedStat = 4;
    savedStatCounter = 2;
    // A stamped mark becomes 3 and can be told from an untouched 0. The untouched mark is then 3
    // ticks old, too young to cause a change of segment.
    odometryL = 3;
    lines(c.l ? 100 : 0, c.c ? 60 : 0, c.r ? 30 : 0);
    calcSteer3();
    EXPECT_EQ(stat, c.stat);
    EXPECT_EQ(goTo, c.goTo);
    EXPECT_EQ(odoNowL, c.odoNowL);
    EXPECT_EQ(odoNowR, c.odoNowR);
    EXPECT_EQ(savedStat, c.savedStat);
    EXPECT_EQ(savedStatCounter, c.savedStatCounter);
    EXPECT_EQ(segment, 0);
  }
}

// The age is odometryL minus the mark of the side whose line is missing. Up to 5 ticks the law
// steers, from 6 to 20 the command is 0, and from 21 the turn starts. Rows sit on both sides of
// each limit.
TEST_F(Steering, MarkAgeDecidesBetweenLawStraightAndTurn) {
  struct Case {
    const char* what;
    bool leftLine;  // LIL frames stamp odoNowL, LIR frames odoNowR; the other mark stays at `otherMark`
    int otherMark;
    unsigned odometry;
    int command;
    char segment;
  };
  const Case cases[] = {
      {"LIL, right mark 5 old", true, 0, 5, 90, 0},
      {"LIL, right mark 6 old", true, 0, 6, 0, 0},
      {"LIL, right mark 20 old", true, 0, 20, 0, 0},
      {"LIL, right mark 21 old", true, 0, 21, 0, TURN},
      {"LIR, left mark 5 old", false, 0, 5, -71, 0},
      {"LIR, left mark 6 old", false, 0, 6, 0, 0},
      {"LIR, left mark 20 old", false, 0, 20, 0, 0},
      {"LIR, left mark 21 old", false, 0, 21, 0, TURN},
      // A mark above the count is a huge unsigned difference.
      {"LIL, right mark above the count", true, 10, 3, 0, TURN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    segment = 0;
    odometryL = c.odometry;
    // Both marks get the same value, but the frame restamps the one on the visible side, so only
    // the other one can be old.
    odoNowL = odoNowR = c.otherMark;
    if (c.leftLine) {
      lines(78, 0, 0);  // law 90
    } else {
      lines(0, 0, 15);  // law -71
    }
    EXPECT_EQ(calcSteer3(), c.command);
    EXPECT_EQ(segment, c.segment);
  }
}

TEST_F(Steering, TurnDirectionIsTheVoteOfLeftOnlyAndRightOnlyFrames) {
  struct Case {
    const char* what;
    std::vector<char> frames;  // LIL or LIR, each at tick 0
    char goTo;
  };
  // The direction is RIGHT when savedStat / savedStatCounter, in integer division, reaches 2,
  // which takes LIL frames alone. Two LIL give 4 / 2 = 2; one LIR among them gives 4 / 3 = 1 and
  // LEFT. With nothing counted the result is LEFT too.
  const Case cases[] = {
      {"two LIL", {LIL, LIL}, RIGHT},
      {"two LIL and one LIR: quotient 1", {LIL, LIR, LIL}, LEFT},
      {"one LIR among many LIL", {LIL, LIL, LIL, LIL, LIR}, LEFT},
      {"no counted frame", {}, LEFT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    segment = 0;
    savedStat = savedStatCounter = 0;
    // At distance 0 the marks stay fresh, so the voting frames cannot start the turn themselves.
    odometryL = 0;
    for (char frame : c.frames) {
      frame == LIL ? lines(100, 0, 0) : lines(0, 0, 30);
      calcSteer3();
    }
    // The switch frame sees no line at all (CROSS, not counted) and marks 21 ticks old.
    odometryL = 21;
    odoNowL = odoNowR = 0;
    // Non-zero values, so that the zeros expected below prove the switch cleared them.
    startPos = startPosCounter = endPos = 7;
    lines(0, 0, 0);
    EXPECT_EQ(calcSteer3(), 0);
    // The history is empty here, which at a mark age of 6 would enter the crossing; at 21 the turn
    // takes precedence. The direction comes from the vote, not from the STRAIGHT that a CROSS
    // frame sets.
    EXPECT_EQ(segment, TURN);
    EXPECT_EQ(goTo, c.goTo);
    EXPECT_EQ(savedStat, 0);
    EXPECT_EQ(savedStatCounter, 0);
    EXPECT_EQ(odometryL, 0u);
    EXPECT_EQ(startPos, 0);
    EXPECT_EQ(startPosCounter, 0);
    EXPECT_EQ(endPos, 0);
  }
}

// The tested slots are the one before lpos, wrapping to 4, and slot lpos itself, or slot 3 when
// lpos is 0. For lpos 3 these are 2 and 3, so a left line in slot 4 still lets the crossing start.
// A line in any of the three rings prevents it.
TEST_F(Steering, LineLossEntersTheCrossingWhenBothTestedSlotsAreEmpty) {
  struct Case {
    unsigned lpos;
    int* ring;  // the only ring with a line, in slot `slot`
    int slot;
    bool crossing;
  };
  const Case cases[] = {
      {0, left, 0, true},
      {0, center, 4, false},
      {0, right, 3, false},
      {3, left, 4, true},
      {3, center, 2, false},
      {3, right, 3, false},
      {1, left, 0, false},
      {1, left, 2, true},
      // A left line only in the older of the two tested slots: slot lpos, or slot 3 when lpos is 0.
      {3, left, 3, false},
      {0, left, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "lpos " << c.lpos << " slot " << c.slot);
    segment = 0;
    goTo = RIGHT;
    savedStat = 2;
    savedStatCounter = 1;
    lines(0, 0, 0);
    c.ring[c.slot] = c.ring == left ? 100 : (c.ring == center ? 60 : 30);
    // Has to come after lines(), which sets lpos back to 0.
    lpos = c.lpos;
    // Age 6 is the youngest at which the crossing can start: at 5 the law still steers, and from
    // 21 the turn would start instead.
    odometryL = 6;
    odoNowL = odoNowR = 0;
    // The command is 0 in both outcomes because the marks are 6 ticks old, so segment is what
    // tells them apart.
    EXPECT_EQ(calcSteer3(), 0);
    EXPECT_EQ(segment, c.crossing ? CROSS : 0);
    if (c.crossing) {
      EXPECT_EQ(goTo, STRAIGHT);
      EXPECT_EQ(savedStat, 0);
      EXPECT_EQ(savedStatCounter, 0);
      EXPECT_EQ(odometryL, 0u);
      // In the rows with a left line the same frame first stamps this mark with 6, so 0 shows that
      // the reset comes after classification.
      EXPECT_EQ(odoNowL, 0);
      EXPECT_EQ(odoNowR, 0);
    }
  }
}

// Rows come in pairs, the last tick of one phase and the first of the next. Distance is scaled
// differently per direction: phases 2 and 3 and the end start at 23, 45 and 58 ticks to the left,
// but at 35, 68 and 87 to the right. The inner wheel runs at 0.7 of the outer, such as 49 to 70.
TEST_F(Steering, TurnPhasesFollowTheFakeOdometryInBothDirections) {
  struct Case {
    char direction;
    unsigned ticks;
    int reference;  // odoNowL; 0 throughout a real turn
    int command;
    char speedL, speedR;
  };
  const Case cases[] = {
      {LEFT, 0, 0, 0, 30, 30},
      {LEFT, 1, 0, -90, 49, 70},
      {LEFT, 22, 0, -90, 49, 70},
      {LEFT, 23, 0, -110, 56, 80},
      {LEFT, 44, 0, -110, 56, 80},
      {LEFT, 45, 0, -70, 42, 60},
      {LEFT, 57, 0, -70, 42, 60},
      {LEFT, 58, 0, -70, 0, 0},
      {RIGHT, 1, 0, 0, 30, 30},
      {RIGHT, 2, 0, 90, 70, 49},
      {RIGHT, 34, 0, 90, 70, 49},
      {RIGHT, 35, 0, 110, 80, 56},
      {RIGHT, 67, 0, 110, 80, 56},
      {RIGHT, 68, 0, 70, 60, 42},
      {RIGHT, 86, 0, 70, 60, 42},
      {RIGHT, 87, 0, 70, 0, 0},
      // 50 ticks to the left are 57 (56 + 20.0 - 20.0 rounds up): 51 beyond a reference of 6 is phase 3.
      {LEFT, 50, 6, -70, 42, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "direction " << int{c.direction} << " ticks " << c.ticks);
    turnAt(c.direction, c.ticks);
    odoNowL = c.reference;
    stat = LIL;
    // 99 is no phase's speed, so a phase that failed to set the wheels would show.
    wantedSpeedL = wantedSpeedR = 99;
    lines(100, 0, 0);  // no centre line: an end of pass starts another one
    startPos = 300;    // far above any sample: no reversal
    EXPECT_EQ(calcSteer3(), c.command);
    EXPECT_EQ(wantedSpeedL, c.speedL);
    EXPECT_EQ(wantedSpeedR, c.speedR);
    EXPECT_EQ(stat, LIL) << "segments do not classify";
  }
}

TEST_F(Steering, PreTurnSamplesAverageAtTheFirstPhaseOneFrame) {
  struct Sample {
    Ring l, c, r;
    int value;
  };
  const Ring none{0, 0, 0, 0, 0};
  // A sample adds averages taken over the non-zero slots. In the first row left has three entries
  // against none on the right: 50 + 100 = 150. In the third both sides have two, so 90 + 50 + 30 =
  // 170.
  const Sample samples[] = {
      {Ring{100, 100, 100, 0, 0}, Ring{50, 50, 50, 50, 50}, none, 150},  // left in more frames: C + L
      {none, Ring{60, 60, 0, 0, 0}, Ring{100, 100, 100, 0, 0}, 160},     // right in more frames: C + R
      {Ring{90, 90, 0, 0, 0}, Ring{50, 0, 0, 0, 0}, Ring{30, 30, 0, 0, 0}, 170},  // as often: all three
  };
  turnAt(LEFT, 0);
  savedStat = 6;
  int expected = 0;
  for (const Sample& s : samples) {
    history(s.l, s.c, s.r);
    EXPECT_EQ(calcSteer3(), 0);
    expected += s.value;
    EXPECT_EQ(startPos, expected);
    EXPECT_EQ(savedStat, 0) << "cleared in every pre-turn frame";
  }
  // A frame without lines adds neither to the sum nor to the count; counting it would lower the
  // average from 480 / 3 = 160 to 480 / 4 = 120.
  lines(0, 0, 0);
  calcSteer3();
  EXPECT_EQ(startPos, 480) << "no sample without any line";
  EXPECT_EQ(startPosCounter, 3);

  struct Average {
    int sum, count, average;
  };
  // The division truncates: 481 / 3 = 160.3 gives 160 and 479 / 3 = 159.7 gives 159.
  for (const Average& a : {Average{480, 3, 160}, Average{481, 3, 160}, Average{479, 3, 159}}) {
    turnAt(LEFT, 1);
    startPos = a.sum;
    startPosCounter = a.count;
    EXPECT_EQ(calcSteer3(), -90);
    EXPECT_EQ(startPos, a.average) << a.sum;
    EXPECT_EQ(startPosCounter, 0);
    // Still at tick 1, but the count is now 0, which marks the average as done. With the count
    // left at 3, this frame would turn 160 into 53.
    calcSteer3();
    EXPECT_EQ(startPos, a.average) << "a later phase-1 frame does not divide again";
  }
}

TEST_F(Steering, EndOfPassEndsTheTurnOrStartsAnotherPass) {
  struct Case {
    const char* what;
    Ring c;
    int rightPos;  // with left 100 and centre 60 in slots 0..2: the end sample is 160 + rightPos
    bool over;
    char goTo;
    int command;
  };
  // The centre line is tested first: the first row also rises by 50 but ends the turn without
  // reversing. Otherwise a rise of the end sample over startPos of 50 or more flips the direction:
  // 100 + 60 + 50 = 210 against 160 reverses, 209 does not.
  const Case cases[] = {
      {"centre line in 4 of 5 frames", Ring{60, 60, 60, 60, 0}, 50, true, LEFT, 0},
      {"sample 210: rise 50 reverses", Ring{60, 60, 60, 0, 0}, 50, false, RIGHT, 70},
      {"sample 209: rise 49 keeps", Ring{60, 60, 60, 0, 0}, 49, false, LEFT, -70},
      {"no sample keeps", Ring{0, 0, 0, 0, 0}, 0, false, LEFT, -70},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    turnAt(LEFT, 58);
    startPos = 160;
    endPos = 0;
    // The last row needs all three rings empty, as one side line would already produce a sample.
    const bool anyLine = c.rightPos != 0;
    history(anyLine ? Ring{100, 100, 100, 0, 0} : Ring{}, c.c,
            anyLine ? Ring{c.rightPos, c.rightPos, c.rightPos, 0, 0} : Ring{});
    // When the turn goes on, the end frame already commands the new direction, 70 after a reversal
    // to RIGHT, while both wheels stand.
    EXPECT_EQ(calcSteer3(), c.command);
    EXPECT_EQ(wantedSpeedL, 0);
    EXPECT_EQ(wantedSpeedR, 0);
    EXPECT_EQ(goTo, c.goTo);
    EXPECT_EQ(endPos, 0);
    EXPECT_EQ(odoNowL, 0);
    EXPECT_EQ(odoNowR, 0);
    if (c.over) {
      EXPECT_EQ(segment, 0);
      EXPECT_EQ(odometryL, 0u);
      EXPECT_EQ(startPos, 0);
    } else {
      EXPECT_EQ(segment, TURN);
      // The next pass restarts at 24, not 0, so it skips the pre-turn frames and takes no new
      // start samples.
      EXPECT_EQ(odometryL, 24u);
      EXPECT_EQ(startPos, 160) << "the start position of the turn stays";
      // The next pass starts in phase 2 to the left (fake odometry 27), in phase 1 to the right (18).
      EXPECT_EQ(calcSteer3(), c.goTo == LEFT ? -110 : 90);
    }
  }
}

TEST_F(Steering, EndOfPassPulsesPtd2AndPtd3LowAroundTheStop) {
  std::vector<std::pair<std::string, int>> events;  // pin edge, wanted left speed at that moment
  for (linecar::chip::Pin pin :
       {linecar::chip::Pin{linecar::chip::Port::D, 2}, linecar::chip::Pin{linecar::chip::Port::D, 3}}) {
    // Recording wantedSpeedL inside the callback places each edge before or after the stop: 60
    // means the wheels were still commanded to run, 0 that the stop was already set.
    rig.chip().onPinChange(pin, [&](linecar::chip::Pin p, bool level) {
      events.emplace_back(linecar::chip::pinName(p) + (level ? " high" : " low"), wantedSpeedL);
    });
  }
  turnAt(RIGHT, 87);
  wantedSpeedL = 60;
  // The centre line in all five frames ends the turn, so exactly one end of pass is recorded.
  lines(0, 60, 0);
  calcSteer3();
  const std::vector<std::pair<std::string, int>> expected{
      {"PTD2 low", 60}, {"PTD3 low", 60}, {"PTD2 high", 0}, {"PTD3 high", 0}};
  EXPECT_EQ(events, expected);
}

TEST_F(Steering, CrossingEndsWithBothSideLinesOrAfter39Ticks) {
  struct Case {
    unsigned ticks;
    bool l, r;
    char segment;
  };
  // Both side lines end the crossing at any distance, even 0 ticks. One line or none does not, up
  // to and including tick 39; from 40 the distance alone ends it.
  const Case cases[] = {{39, true, false, CROSS},  {40, true, false, 0},  {39, false, true, CROSS},
                        {39, false, false, CROSS}, {45, false, false, 0}, {0, true, true, 0},
                        {39, true, true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.ticks << " ticks, left " << c.l << " right " << c.r);
    segment = CROSS;
    goTo = STRAIGHT;
    // In the rows with a side line, classification would change LIC to another state, so an
    // unchanged stat shows that the crossing does not classify.
    stat = LIC;
    odometryL = c.ticks;
    odoNowL = odoNowR = 0;
    wantedSpeedL = wantedSpeedR = 80;
    lines(c.l ? 100 : 0, 60, c.r ? 30 : 0);
    EXPECT_EQ(calcSteer3(), 0);
    EXPECT_EQ(segment, c.segment);
    EXPECT_EQ(odometryL, c.ticks) << "the crossing resets nothing";
    EXPECT_EQ(wantedSpeedL, 80) << "and sets no speed";
    EXPECT_EQ(stat, LIC);
    EXPECT_EQ(goTo, STRAIGHT);
  }
}

// The crossing leaves odometryL at 45 and the marks at 0. A left line alone then finds the right
// mark 45 ticks old, beyond 20, and starts a turn. With both lines, both marks are stamped with 45
// and have age 0, so normal driving goes on.
TEST_F(Steering, CrossingLeftByDistanceStartsATurnUnlessBothSideLinesShow) {
  struct Case {
    int l, r;
    char segment;
  };
  for (const Case& c : {Case{100, 0, TURN}, Case{100, 30, 0}}) {
    segment = CROSS;
    odometryL = 45;
    odoNowL = odoNowR = 0;
    lines(0, 0, 0);
    calcSteer3();
    // ASSERT rather than EXPECT: if the crossing were still active, the next call would test the
    // crossing again and not normal driving.
    ASSERT_EQ(segment, 0);
    lines(c.l, 0, c.r);
    calcSteer3();
    EXPECT_EQ(segment, c.segment) << "left " << c.l << " right " << c.r;
  }
}

}  // namespace
