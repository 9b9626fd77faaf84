#include "tests/support/world_drive.h"

#include <cmath>
#include <memory>
#include <numbers>
#include <stdexcept>

#include "sim/host/host_runner.h"
#include "sim/host/image_runner.h"
#include "sim/host/simulated_car.h"
#include "sim/world/lap_table.h"

namespace linecar::test {
namespace {

// The car counts as standing below this speed with both motors undriven.
constexpr double kStandingSpeed = 0.02;  // m/s
// Progress along the lane smaller than this does not count as getting further.
constexpr double kProgressStep = 0.01;  // m

// The segments of the steering decision as the car drives through them, and how far it turned in each.
class SegmentLog {
 public:
  explicit SegmentLog(std::vector<SegmentEntry>& entries) : entries_(entries) {}

  void add(const host::FirmwareView& firmware, double seconds, double along, double heading) {
    if (started_) {
      turned_ += std::remainder(heading - lastHeading_, 2 * std::numbers::pi);
    }
    started_ = true;
    lastHeading_ = heading;
    if (firmware.segment != lastSegment_) {
      finish();
      if (firmware.segment != 0) {
        entries_.push_back(SegmentEntry{firmware.segment, seconds, along, heading, firmware.goTo,
                                        firmware.segment == world::LapTable::kTurn ? 1 : 0, 0.0, 0.0});
        turned_ = 0.0;
      }
      lastSegment_ = firmware.segment;
    } else if (firmware.segment == world::LapTable::kTurn && firmware.odometryL < lastOdometry_ &&
               !entries_.empty()) {
      SegmentEntry& turn = entries_.back();
      if (turn.passes == 1) {
        turn.firstPass = turned_;
      }
      ++turn.passes;  // another pass starts from 24 ticks
    }
    lastOdometry_ = firmware.odometryL;
  }

  // The segment in progress ends here (a new one begins, or the run ends).
  void finish() {
    if (lastSegment_ == 0 || entries_.empty()) {
      return;
    }
    SegmentEntry& ended = entries_.back();
    ended.turned = turned_;
    if (ended.passes == 1) {
      ended.firstPass = turned_;
    }
  }

 private:
  std::vector<SegmentEntry>& entries_;
  bool started_ = false;
  int lastSegment_ = 0;
  double lastHeading_ = 0.0, turned_ = 0.0;
  unsigned lastOdometry_ = 0;
};

// The lane's curvature about `along`: the centre path's change of heading over 10 cm.
double curvatureAt(const world::Track& track, double along) {
  constexpr double kSpan = 0.10;
  const double turned =
      std::remainder(track.poseAt(along + kSpan / 2).heading - track.poseAt(along - kSpan / 2).heading,
                     2 * std::numbers::pi);
  return turned / kSpan;
}

// Whether the border line on one side is painted abreast of `along`.
bool borderAt(const world::Track& track, double along, double side) {
  return track.isDark(track.poseAt(along, track.laneWidth() / 2 * side).position);
}

std::unique_ptr<host::FirmwareRunner> runnerFor(const DriveOptions& options) {
  if (options.image.empty()) {
    return std::make_unique<host::HostRunner>(options.hostTime);
  }
  return std::make_unique<host::ImageRunner>(options.image);
}

}  // namespace

int DriveResult::turns() const {
  int n = 0;
  for (const SegmentEntry& s : segments) {
    n += s.segment == world::LapTable::kTurn;
  }
  return n;
}

int DriveResult::crossings() const {
  int n = 0;
  for (const SegmentEntry& s : segments) {
    n += s.segment == world::LapTable::kCrossing;
  }
  return n;
}

DriveResult drive(const world::WorldConfig& config, const DriveOptions& options) {
  host::SimulatedCar car(runnerFor(options), config);
  const world::Track& track = car.loop().track();
  car.pressButtonAt(options.firstPress);
  if (options.restartAfter >= 0) {
    car.person().restartAfter(options.restartAfter);
  }
  world::LapTable laps(track.laneLength(), track.closed());
  DriveResult result;
  SegmentLog segments(result.segments);
  double best = 0.0, bestAt = 0.0;

  car.onFrame([&](int) {
    const world::Car& body = car.loop().car();
    const world::Pose pose = body.pose();
    const world::LanePlace place = track.place(pose.position);
    const host::FirmwareView firmware = car.firmware();
    const double now = car.seconds();
    const board::MotorDriver& motors = car.loop().motors();
    const bool standing = std::fabs(body.speed()) < kStandingSpeed &&
                          motors.drive(board::MotorDriver::Motor::Left) == 0.0 &&
                          motors.drive(board::MotorDriver::Motor::Right) == 0.0;
    bool off = false;
    for (const world::Vec2 wheel : body.wheels()) {
      off = off || track.offTrack(wheel);
    }
    laps.add(
        world::LapSample{now, place.along, place.offset, body.distance(), firmware.segment, standing, off});
    segments.add(firmware, now, place.along, pose.heading);
    if (!options.keepTelemetry) {
      car.serial().clearReceived();
      car.chip().i2c0().bus().clearLog();
    }
    if (options.keepFrames > 0) {
      const double along = std::fmod(place.along, track.laneLength());
      // The borders where the camera's line crosses the lane.
      const double seen = along + config.car.lookahead;
      if (result.lastFrames.size() == options.keepFrames) {
        result.lastFrames.pop_front();
      }
      result.lastFrames.push_back(FrameRecord{car.frames(), firmware.segment, firmware.stat,
                                              firmware.logSteer, firmware.odometryL, along, place.offset,
                                              curvatureAt(track, along), borderAt(track, seen, 1.0),
                                              borderAt(track, seen, -1.0), standing, off});
    }
    if (laps.progress() > best + kProgressStep) {
      best = laps.progress();
      bestAt = now;
    }
    if (off && !options.keepGoingOffTrack) {
      result.end = "off track";
    } else if (laps.completeLaps() >= options.laps) {
      result.end = "laps";
    } else if (now - bestAt > options.stuckSeconds) {
      result.end = "stuck";
    }
    if (!result.end.empty()) {
      car.stop();
    }
  });

  car.run(options.seconds);
  segments.finish();
  if (result.end.empty()) {
    result.end = "time";
  }
  result.laps = laps.completeLaps();
  result.progress = laps.progress();
  result.distance = car.loop().car().distance();
  result.offTrack = laps.offTrack();
  for (const world::Lap& lap : laps.laps()) {
    result.worstOffset = std::fmax(result.worstOffset, lap.maxOffset);
    result.stops += lap.stops;
  }
  result.presses = car.person().presses();
  result.frames = car.frames();
  result.seconds = car.seconds();
  const host::FirmwareView firmware = car.firmware();
  result.mode = firmware.segment;
  result.trackState = firmware.stat;
  result.direction = firmware.goTo;
  if (options.keepTelemetry && car.serial().receivedTotal() != car.serial().received().size()) {
    throw std::length_error(
        "the drive sent more telemetry than the host end keeps: keep none, or drive less");
  }
  result.telemetry = car.serial().receivedBytes();
  return result;
}

}  // namespace linecar::test
