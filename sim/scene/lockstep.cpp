/*
 * Plays a script through either firmware build and compares the recordings. Both builds go through
 * the same recording function, which stores one record at each SI pulse that ends a frame. The
 * comparison walks two recordings in frame order and stops at the first mismatch.
 */
#include "sim/scene/lockstep.h"

#include <fmt/format.h>

#include "sim/board/host_serial.h"
#include "sim/host/host_runner.h"
#include "sim/host/image_runner.h"

namespace scene {

namespace {

using linecar::sim::FirmwareRunner;
using linecar::sim::FirmwareView;

// A frame lasts well under 40 ms of model time at any exposure; the budget only ends a firmware that stalls.
constexpr uint64_t kCyclesPerFrameBudget = 48'000 * 40;

// Two digits per byte, so byte n of the telemetry stands at characters 2n and 2n + 1: 0x0a, 0xff
// gives "0aff".
std::string hex(const std::vector<uint8_t>& bytes) {
  std::string out;
  for (const uint8_t b : bytes) {
    out += fmt::format("{:02x}", b);
  }
  return out;
}

// Needs a runner that has not run yet, as both callers make it. The callback refers to locals
// here, which outlive the run.
Run runScript(FirmwareRunner& runner, const Script& script, int frames) {
  ScriptedBoard board(runner.chip(), script);
  board::TelemetryCut cut(board.host());
  Run run;
  board.onFrameDone([&](int done) {
    // The board stores a frame's outputs before it calls back, so back() belongs to the frame just
    // done.
    run.frames.push_back(
        {runner.chip().now(), board::byteValues(cut.take()), board.outputs().back(), runner.view()});
    if (done >= frames) {
      runner.endRun();
    }
  });
  // One frame's budget more than asked, because N frames end at SI pulse N + 1 and start-up comes
  // before the first. For 10 frames that is 11 x 1,920,000 = 21,120,000 cycles.
  runner.run(kCyclesPerFrameBudget * static_cast<uint64_t>(frames + 1));
  // The image ends at its next block start: a frame may end before then.
  run.frames.resize(std::min(run.frames.size(), static_cast<size_t>(frames)));
  return run;
}

}  // namespace

Run runHostBuild(const Script& script, int frames) {
  linecar::sim::HostRunner runner(linecar::sim::HostRunner::Start::ResetHandler);
  return runScript(runner, script, frames);
}

Run runImage(const Script& script, const emu::ElfImage& image, int frames) {
  // The runner gets its own copy of the image, so the caller can run it again. HostCore timing is
  // required: frame times are compared for exact equality.
  linecar::sim::ImageRunner runner(image, emu::Emulator::Timing::HostCore);
  return runScript(runner, script, frames);
}

std::optional<Difference> firstDifference(const Run& a, const Run& b) {
  // The longer length, so that a short run shows up: with 5 frames against 3, frame 4 is reported
  // as "processed" and "missing".
  const size_t n = std::max(a.frames.size(), b.frames.size());
  for (size_t i = 0; i < n; ++i) {
    const int frame = static_cast<int>(i) + 1;
    if (i >= a.frames.size() || i >= b.frames.size()) {
      return Difference{frame, "frame", i < a.frames.size() ? "processed" : "missing",
                        i < b.frames.size() ? "processed" : "missing"};
    }
    const FrameRecord& x = a.frames[i];
    const FrameRecord& y = b.frames[i];
    if (x.time != y.time) {
      return Difference{frame, "model time at the frame's end", fmt::format("{}", x.time),
                        fmt::format("{}", y.time)};
    }
    if (x.telemetry != y.telemetry) {
      // Ends at the first unequal byte, or at the shorter length when one is a prefix of the
      // other: 01 02 against 01 02 03 reports byte 2.
      size_t at = 0;
      while (at < x.telemetry.size() && at < y.telemetry.size() && x.telemetry[at] == y.telemetry[at]) {
        ++at;
      }
      return Difference{frame, fmt::format("telemetry byte {}", at), hex(x.telemetry), hex(y.telemetry)};
    }
    const auto field = [&](const char* name, auto p, auto q) -> std::optional<Difference> {
      if (p == q) {
        return std::nullopt;
      }
      return Difference{frame, name, fmt::format("{}", p), fmt::format("{}", q)};
    };
    const FrameOutputs& o = x.outputs;
    const FrameOutputs& p = y.outputs;
    const FirmwareView& s = x.state;
    const FirmwareView& t = y.state;
    // All fields of the frame are compared before the loop starts; the order of the list decides
    // which of several differences is reported, outputs ahead of firmware state.
    for (const std::optional<Difference>& d :
         {field("servo compare (FTM1 C1V)", o.servoCompare, p.servoCompare),
          field("motor compare (FTM0 C1V)", o.motorCompare1, p.motorCompare1),
          field("motor compare (FTM0 C2V)", o.motorCompare2, p.motorCompare2),
          field("motor pin mux (PTA4 PTA5 PTC2 PTC3)", o.motorMux, p.motorMux),
          field("output levels (PTB2 PTB3 PTD2 PTD3)", o.outputLevels, p.outputLevels),
          field("PTD2/PTD3 level changes", o.ptdChanges, p.ptdChanges), field("stat", s.stat, t.stat),
          field("segment", s.segment, t.segment), field("goTo", s.goTo, t.goTo),
          field("logSteer", s.logSteer, t.logSteer), field("odometryL", s.odometryL, t.odometryL),
          field("velocity", s.velocity, t.velocity), field("odoNowL", s.odoNowL, t.odoNowL),
          field("odoNowR", s.odoNowR, t.odoNowR), field("startPos", s.startPos, t.startPos),
          field("endPos", s.endPos, t.endPos), field("wantedSpeedL", s.wantedSpeedL, t.wantedSpeedL),
          field("wantedSpeedR", s.wantedSpeedR, t.wantedSpeedR)}) {
      if (d) {
        return d;
      }
    }
  }
  return std::nullopt;
}

}  // namespace scene
