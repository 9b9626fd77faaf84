#include "bench/endurance/mechanism.h"

#include <cmath>

#include "sim/host/firmware_runner.h"

namespace linecar::endurance {
namespace {

// The firmware's codes (Sources/modules/cam.h).
constexpr int kTurn = 1, kCrossing = 8;
constexpr int kLir = 0, kLil = 2, kLilr = 3, kLilc = 5, kLirc = 6;
// A lane that turns by more than this counts as a curve (a 10 m radius).
constexpr double kCurve = 0.1;  // 1/m
// A turn that starts within this many frames of a crossing segment's end follows from it.
constexpr int kAfterCrossing = 2;
// A segment that ended at most this many frames before the exit (1.3 s: the stand after a turn and the
// operator's button half a second later) is what took the car out.
constexpr size_t kSegmentReach = 60;

using Frames = std::deque<test::FrameRecord>;

// Which of the two marks a track state leaves unstamped.
const char* agedMark(int stat) {
  switch (stat) {
    case kLir:
    case kLirc:
      return "left mark";
    case kLil:
    case kLilc:
      return "right mark";
    default:
      return "both marks";
  }
}

// The states of frames [from, to) as runs: "LILR>LIRC>LIR".
std::string states(const Frames& frames, size_t from, size_t to) {
  std::string out;
  int last = -100;
  for (size_t i = from; i < to; ++i) {
    if (frames[i].stat != last) {
      out += out.empty() ? "" : ">";
      out += host::trackStateName(frames[i].stat);
      last = frames[i].stat;
    }
  }
  return out;
}

// The index of the frame where the last segment of kind `segment` (entered from another) began, or npos.
size_t lastEntry(const Frames& frames, int segment) {
  for (size_t i = frames.size(); i-- > 0;) {
    if (frames[i].segment == segment && (i == 0 || frames[i - 1].segment != segment)) {
      return i;
    }
  }
  return std::string::npos;
}

RunEnd turnEnd(const Frames& frames, size_t turn, RunEnd end) {
  // A crossing segment just before: it ended without both side lines back.
  for (size_t i = turn; i-- > 0 && turn - i <= kAfterCrossing;) {
    if (frames[i].segment == kCrossing) {
      const size_t crossing =
          lastEntry(Frames(frames.begin(), frames.begin() + static_cast<long>(i) + 1), kCrossing);
      end.mechanism = Mechanism::CrossingToTurn;
      end.beganFrame = frames[crossing == std::string::npos ? 0 : crossing].frame;
      end.detail = "crossing segment, then " + states(frames, i + 1, turn + 1);
      return end;
    }
  }
  // Back through normal driving to the last frame that stamped both marks.
  size_t began = turn;
  while (began > 0 && frames[began - 1].segment == 0 && frames[began - 1].stat != kLilr) {
    --began;
  }
  const test::FrameRecord& at = frames[began];
  end.beganFrame = at.frame;
  // A border missing in any frame of the stretch: a dash's gap shorter than the stretch passes the camera
  // between its first and last frame, and the mark it leaves unstamped ages all the same.
  bool missing = false, curved = false;
  for (size_t i = began; i <= turn; ++i) {
    missing = missing || !frames[i].leftBorder || !frames[i].rightBorder;
    curved = curved || std::fabs(frames[i].curvature) > kCurve;
  }
  if (missing) {
    end.mechanism = Mechanism::TurnAtMissingLine;
  } else if (curved) {
    end.mechanism = Mechanism::TurnOnCurve;
  } else {
    end.mechanism = Mechanism::TurnOnStraight;
  }
  end.detail = states(frames, began, turn) + ", " + agedMark(at.stat);
  if (began == turn) {
    end.detail = std::string(host::trackStateName(at.stat)) + ", " + agedMark(at.stat);
  }
  // The turn's passes: a pass after the first restarts the count from 24.
  int passes = 1;
  for (size_t i = turn + 1; i < frames.size() && frames[i].segment == kTurn; ++i) {
    passes += frames[i].odometryL < frames[i - 1].odometryL ? 1 : 0;
  }
  if (passes > 1) {
    end.detail += ", " + std::to_string(passes) + " passes";
  }
  return end;
}

}  // namespace

const std::vector<MechanismKind>& mechanismKinds() {
  static const std::vector<MechanismKind> kinds{
      {Mechanism::Held, "held", "the run did its laps"},
      {Mechanism::TurnOnCurve, "turn-on-curve",
       "a turn segment fired in normal driving on a curve: one side line's mark aged past 20 ticks"},
      {Mechanism::TurnOnStraight, "turn-on-straight",
       "a turn segment fired in normal driving on a straight with both borders painted"},
      {Mechanism::TurnAtMissingLine, "turn-at-missing-line",
       "a turn segment fired where a border is not painted (a dash's gap, a corner, a border's end)"},
      {Mechanism::CrossingToTurn, "crossing-to-turn",
       "a crossing segment ended without both side lines back and the turn segment started at once"},
      {Mechanism::OffInCrossing, "off-in-crossing", "the car left the lane during the crossing segment"},
      {Mechanism::Drift, "drift", "the car left the lane in normal driving, no segment in the frames before"},
      {Mechanism::Stop, "stop", "the car stood and did not go on (10 s without progress)"},
  };
  return kinds;
}

const char* mechanismName(Mechanism m) {
  for (const MechanismKind& k : mechanismKinds()) {
    if (k.mechanism == m) {
      return k.name;
    }
  }
  return "?";
}

bool mechanismFromName(const std::string& name, Mechanism* m) {
  for (const MechanismKind& k : mechanismKinds()) {
    if (name == k.name) {
      *m = k.mechanism;
      return true;
    }
  }
  return false;
}

RunEnd classify(const std::string& end, const Frames& frames) {
  RunEnd out;
  out.exitFrame = frames.empty() ? 0 : frames.back().frame;
  if (end == "laps" || end == "time" || frames.empty()) {
    return out;
  }
  if (end == "stuck") {
    out.mechanism = Mechanism::Stop;
    size_t i = frames.size() - 1;
    while (i > 0 && frames[i - 1].standing) {
      --i;
    }
    out.beganFrame = frames[i].frame;
    out.detail = std::string("standing, ") + host::trackStateName(frames.back().stat);
    return out;
  }
  // The segment last entered, when it ran until the exit or ended shortly before it (the car stands after
  // a turn and goes on at the operator's button: a turn that took it out of the lane ends there).
  const size_t turn = lastEntry(frames, kTurn);
  const size_t crossing = lastEntry(frames, kCrossing);
  const bool turnLast = turn != std::string::npos && (crossing == std::string::npos || turn > crossing);
  const size_t entry = turnLast ? turn : crossing;
  if (entry != std::string::npos) {
    size_t ended = entry;
    while (ended < frames.size() && frames[ended].segment != 0) {
      ++ended;
    }
    if (frames.size() - ended <= kSegmentReach) {
      if (turnLast) {
        return turnEnd(frames, turn, out);
      }
      out.mechanism = Mechanism::OffInCrossing;
      out.beganFrame = frames[crossing].frame;
      out.detail = "crossing segment from " + states(frames, crossing > 0 ? crossing - 1 : 0, crossing + 1);
      return out;
    }
  }
  out.mechanism = Mechanism::Drift;
  size_t i = frames.size() - 1;
  while (i > 0 && frames[i - 1].segment == 0 &&
         std::fabs(frames[i - 1].offset) <= std::fabs(frames[i].offset)) {
    --i;
  }
  out.beganFrame = frames[i].frame;
  out.detail = states(frames, i, frames.size());
  return out;
}

}  // namespace linecar::endurance
