// What ended a run of the car, told from the firmware's own state in the frames before the car left the
// track (or stood): which segment of the steering decision was running, how it began, and the frame at
// which that began.
#ifndef LINECAR_BENCH_ENDURANCE_MECHANISM_H
#define LINECAR_BENCH_ENDURANCE_MECHANISM_H

#include <deque>
#include <string>

#include "tests/support/world_drive.h"

namespace linecar::endurance {

enum class Mechanism {
  Held,               // the run did its laps (or its time)
  TurnOnCurve,        // a turn segment fired in normal driving where the lane curves
  TurnOnStraight,     // a turn segment fired in normal driving on a straight with both borders painted
  TurnAtMissingLine,  // a turn segment fired where a border is not painted (a gap of a dash, a corner)
  CrossingToTurn,     // a crossing segment ended without both side lines and a turn followed at once
  OffInCrossing,      // the car left the lane during the crossing segment
  Drift,              // the car left the lane in normal driving, with no segment in the frames before
  Stop,               // the car stood and did not go on
};

struct MechanismKind {
  Mechanism mechanism;
  const char* name;     // as the tables print it
  const char* meaning;  // one line for the README
};

// Every kind with its name, in the tables' order.
const std::vector<MechanismKind>& mechanismKinds();
const char* mechanismName(Mechanism m);
// The kind of a name, or false.
bool mechanismFromName(const std::string& name, Mechanism* m);

struct RunEnd {
  Mechanism mechanism = Mechanism::Held;
  int beganFrame = 0;  // where what ended the run began: see classify()
  int exitFrame = 0;   // the last frame of the run
  // The firmware's terms: the track state before the segment and which of its marks aged (e.g. "LIRC, left
  // mark"), the turn's passes; empty when the run held.
  std::string detail;
};

// `end` is DriveResult::end ("laps", "time", "off track", "stuck"); `frames` the frames before it, oldest
// first. The frame at which it began is, for a turn, the first frame after the last one in which both side
// lines were stamped (LILR) before the turn; after a crossing segment, the segment's first frame; for a
// drift, the first frame of the last stretch in which the car's distance from the centre only grew; for a
// stop, the first frame of the standing.
RunEnd classify(const std::string& end, const std::deque<test::FrameRecord>& frames);

}  // namespace linecar::endurance

#endif
