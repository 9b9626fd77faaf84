// The host build and the linecar_fw image, given the same scripted inputs, send the same telemetry bytes,
// drive the same outputs and keep the same steering state, frame for frame.
#include "sim/scene/lockstep.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>

// Firmware headers after the system headers.
#include "Sources/modules/cam.h"
// cam.h renames the firmware's global stat on the host; here stat is only the view's field.
#undef stat

namespace {

// Runs one seeded script through the host build and through the emulated image, and compares the
// two recordings. The host run is made once for the suite and shared; a coverage test reads it to
// show that the script reaches the states, segments and turn phases, since agreement over a dull
// script would prove little. The last test checks the comparison itself on small hand-made runs.
constexpr uint64_t kSeed = 20261221;
constexpr int kFrames = 2000;

// What the run went through, from the state after each frame.
struct Coverage {
  std::set<int> states;
  std::set<int> segments;
  std::set<std::string> turnPhases;
  bool turnOver = false;
  bool anotherPass = false;
};

Coverage coverageOf(const scene::Run& run) {
  Coverage c;
  int previousSegment = 0;
  for (const scene::FrameRecord& f : run.frames) {
    const linecar::sim::FirmwareView& s = f.state;
    c.states.insert(s.stat);
    c.segments.insert(s.segment);
    const std::pair<int, int> speeds{s.wantedSpeedL, s.wantedSpeedR};
    // The frame before decides, because the frame that ends a turn already holds segment 0. With
    // TURN before, then segment 0 and speeds 0/0, that frame still counts as an end of pass and
    // sets turnOver.
    if (previousSegment == TURN) {
      if (speeds == std::pair{30, 30}) {
        // In the numbered phases either wheel may be the slower one, at 0.7 of the other (49 to
        // 70), so both orders count as the same phase.
        c.turnPhases.insert("pre-turn");
      } else if (speeds == std::pair{49, 70} || speeds == std::pair{70, 49}) {
        c.turnPhases.insert("1");
      } else if (speeds == std::pair{56, 80} || speeds == std::pair{80, 56}) {
        c.turnPhases.insert("2");
      } else if (speeds == std::pair{42, 60} || speeds == std::pair{60, 42}) {
        c.turnPhases.insert("3");
      } else if (speeds == std::pair{0, 0}) {
        c.turnPhases.insert("end of pass");
        c.turnOver = c.turnOver || s.segment == 0;
        // Wheels at 0 with the segment still TURN mean the turn goes on; odometryL at 24 in that
        // frame marks the further pass.
        c.anotherPass = c.anotherPass || (s.segment == TURN && s.odometryL == 24);
      }
    }
    previousSegment = s.segment;
  }
  return c;
}

class Lockstep : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    script_ = new scene::Script(scene::drawScript(kSeed, kFrames));
    host_ = new scene::Run(scene::runHostBuild(*script_, kFrames));
  }
  static void TearDownTestSuite() {
    delete host_;
    delete script_;
  }
  static scene::Script* script_;
  static scene::Run* host_;
};

scene::Script* Lockstep::script_ = nullptr;
scene::Run* Lockstep::host_ = nullptr;

TEST_F(Lockstep, TheScriptReachesEveryStateSegmentAndTurnPhase) {
  ASSERT_EQ(host_->frames.size(), static_cast<size_t>(kFrames));
  const Coverage c = coverageOf(*host_);
  // Set equality fails on an unexpected state as well as on a missing one.
  EXPECT_EQ(c.states, (std::set<int>{LIR, LIC, LIL, LILR, LILC, LIRC, CROSS}));
  EXPECT_EQ(c.segments, (std::set<int>{0, TURN, CROSS}));
  EXPECT_EQ(c.turnPhases, (std::set<std::string>{"pre-turn", "1", "2", "3", "end of pass"}));
  EXPECT_TRUE(c.turnOver) << "no turn ended on the centre line";
  EXPECT_TRUE(c.anotherPass) << "no turn needed another pass";
}

TEST_F(Lockstep, TheImageAndTheHostBuildAgreeFrameForFrame) {
  const emu::ElfImage image = emu::ElfImage::load(LINECAR_FW_ELF);
  const scene::Run imageRun = scene::runImage(*script_, image, kFrames);
  const std::optional<scene::Difference> d = scene::firstDifference(*host_, imageRun);
  // The message is evaluated only when the check fails, so d holds a value whenever it is
  // dereferenced here.
  EXPECT_FALSE(d.has_value()) << "frame " << d->frame << ", " << d->field << ": host " << d->first
                              << ", image " << d->second;
}

TEST(FirstDifference, NamesTheFirstFrameAndFieldThatDiffer) {
  scene::Run a;
  a.frames.resize(3);
  for (scene::FrameRecord& f : a.frames) {
    f.telemetry = {0x1e, 1, 2};
  }
  scene::Run b = a;
  EXPECT_FALSE(scene::firstDifference(a, b).has_value());
  b.frames[2].state.segment = 1;
  b.frames[1].outputs.servoCompare = 7;
  std::optional<scene::Difference> d = scene::firstDifference(a, b);
  ASSERT_TRUE(d.has_value());
  // Frames are reported counting from 1: index 1 is frame 2, and it wins over the later change at
  // index 2.
  EXPECT_EQ(d->frame, 2);
  EXPECT_EQ(d->field, "servo compare (FTM1 C1V)");
  EXPECT_EQ(d->second, "7");
  b.frames[1].telemetry[2] = 9;
  d = scene::firstDifference(a, b);
  // Frame 2 now differs in telemetry and in servo compare, and telemetry is reported first.
  EXPECT_EQ(d->field, "telemetry byte 2");
  b.frames.pop_back();
  // With index 1 restored, the shared frames are equal and only the length differs, so the absent
  // third frame is reported.
  b.frames[1] = a.frames[1];
  d = scene::firstDifference(a, b);
  EXPECT_EQ(d->frame, 3);
  EXPECT_EQ(d->second, "missing");
}

}  // namespace
