// The simulated car with the host firmware from reset, and the operator beside the track who presses the
// push-button to set the car going and again a little after each stop: the harness of the closed-loop
// tests and of the world sweep. From the lap table it reports how far round the lane the car got and how it
// drove; it also logs the steering decision's segments with their passes and angles, and the decision's
// state when the run ended.
#ifndef LINECAR_TESTS_SUPPORT_WORLD_DRIVE_H
#define LINECAR_TESTS_SUPPORT_WORLD_DRIVE_H

#include <cstdint>
#include <string>
#include <vector>

#include "sim/host/host_runner.h"
#include "sim/world/world_config.h"

namespace linecar::test {

struct DriveOptions {
  double seconds = 60.0;    // of model time at most
  int laps = 3;             // the run ends after this many laps of a closed lane (or the end of an open one)
  double firstPress = 0.2;  // s of model time when the operator first presses the button
  double restartAfter =
      0.5;  // s after both motors stopped being driven the operator presses again; < 0: never
  double stuckSeconds = 10.0;  // the run ends when the car has got no further along the lane for this long
  bool keepGoingOffTrack = false;
  // How the host build's code takes model time: the host-model tests keep the host core's rule; the sweep
  // charges the image's cycles (sim/host/image_cycles.h).
  sim::HostTime hostTime = sim::HostTime::Accesses;
};

// One entry into a segment of the steering decision.
struct SegmentEntry {
  int segment = 0;       // 1 turn, 8 crossing
  double seconds = 0;    // of model time
  double along = 0;      // m along the lane where the car was
  double heading = 0;    // rad, the car's heading then
  int direction = 0;     // goTo as the turn began: -1 left, 1 right
  int passes = 0;        // of a turn: passes driven (more than one when the centre line was not back)
  double turned = 0;     // rad the car turned from the entry to the end of the segment (left positive)
  double firstPass = 0;  // rad it turned in the turn's first pass
};

struct DriveResult {
  int laps = 0;
  double progress = 0;     // m along the lane from the start, counting laps
  double distance = 0;     // m the car travelled
  double worstOffset = 0;  // m, largest distance of the rear axle's middle from the lane's centre
  bool offTrack = false;   // a wheel got beyond a border line by more than the line's width
  int stops = 0;           // times the car came to a stop
  int presses = 0;         // button presses, the first one included
  int frames = 0;
  double seconds = 0;
  std::string end;  // "laps", "off track", "stuck", "time"
  std::vector<SegmentEntry> segments;
  // The steering decision's state at the end: driving mode (segment), track state, direction.
  int mode = 0, trackState = 0, direction = 0;
  std::vector<uint8_t> telemetry;

  int turns() const;
  int crossings() const;
};

DriveResult drive(const world::WorldConfig& config, const DriveOptions& options = {});

}  // namespace linecar::test

#endif
