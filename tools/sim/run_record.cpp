/*
 * Turns a stream of FrameState samples into lap data, picture marks and CSV rows. Each add() feeds
 * the lap table and the path, then compares the sample with the previous one, kept in last_, to
 * find where a segment began or the car came to rest. Frames must therefore arrive in time order.
 * picture() can be called once the samples are in; it copies the collected marks and works out
 * which area of floor to show.
 */
#include "tools/sim/run_record.h"

#include "sim/world/car.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace linecar::host {
namespace {

// Below this the car counts as standing, when neither motor is driven either.
constexpr double kStandingSpeed = 0.02;  // m/s
// Floor beyond the car's path drawn around it, and the least margin around the lane.
constexpr double kMargin = 0.4;  // m
// The floor scanned for lines: 12 m each way from the start, in steps finer than a 25 mm line.
constexpr double kScanReach = 12.0, kScanStep = 0.02;

void writeLine(cli::OutputFile* file, const std::string& line) {
  if (file != nullptr) {
    file->write(std::span(reinterpret_cast<const uint8_t*>(line.data()), line.size()));
  }
}

}  // namespace

// The motor test is exact, so a car that is blocked or just setting off under power does not count
// as standing however slow it is. The speed test ignores direction: -0.01 m/s passes, -0.03 does
// not.
bool FrameState::standing() const {
  return std::fabs(speed) < kStandingSpeed && driveLeft == 0.0 && driveRight == 0.0;
}

// The track is held by reference and the poses file by pointer, so both must outlive this record;
// a null file turns the CSV off. The comment and header rows go out here, ahead of any sample.
RunRecord::RunRecord(const world::Track& track, const world::CarFigures& figures, cli::OutputFile* poses)
    : track_(track), figures_(figures), poses_(poses), laps_(track.laneLength(), track.closed()) {
  writeLine(poses_,
            fmt::format("# x_m, y_m: the rear axle's middle; along_m, offset_m: the point halfway along "
                        "the wheelbase, {:.3f} m ahead of x_m, y_m, against the lane's centre path\n",
                        figures.wheelbase / 2));
  writeLine(poses_,
            "time_s,x_m,y_m,heading_deg,speed_m_s,steering,servo_us,drive_left,drive_right,state,segment,"
            "along_m,offset_m,off_track\n");
}

void RunRecord::add(const FrameState& s) {
  laps_.add(world::LapSample{s.time, s.place.along, s.place.offset, s.distance, s.firmware.segment,
                             s.standing(), s.offTrack, s.speed});
  path_.push_back(PathPoint{s.pose.position, s.steering});
  // The first frame has no predecessor, so it gets only the start mark: a car that begins at rest
  // adds no stop, and one that begins inside a turn gets no turn mark.
  if (frames_ == 0) {
    markers_.push_back(Marker{s.pose.position, Marker::Kind::Start});
  } else {
    if (s.firmware.segment != last_.firmware.segment && s.firmware.segment == world::LapTable::kTurn) {
      markers_.push_back(Marker{s.pose.position, Marker::Kind::Turn});
    }
    if (s.firmware.segment != last_.firmware.segment && s.firmware.segment == world::LapTable::kCrossing) {
      markers_.push_back(Marker{s.pose.position, Marker::Kind::Crossing});
    }
    // Only the change from moving to standing counts, so a long halt is one stop, and a car that
    // moves off and halts again makes two.
    if (s.standing() && !last_.standing()) {
      markers_.push_back(Marker{s.pose.position, Marker::Kind::Stop});
      outline(s);
      ++stops_;
    }
  }
  // Outside the branch above, so that a car already off the track in the first frame is caught
  // too. The time is set once; later excursions leave no further mark.
  if (s.offTrack && !offTrackAt_) {
    offTrackAt_ = s.time;
    markers_.push_back(Marker{s.pose.position, Marker::Kind::OffTrack});
    outline(s);
  }
  if (poses_ != nullptr) {  // the line is built only for a file that takes it
    // The values must keep the order of the header row written by the constructor. The servo pulse
    // goes from seconds to microseconds: 0.0015 prints as 1500.0.
    writeLine(
        poses_,
        fmt::format("{:.4f},{:.4f},{:.4f},{:.2f},{:.4f},{},{:.1f},{:.3f},{:.3f},{},{},{:.4f},{:.4f},{}\n",
                    s.time, s.pose.position.x, s.pose.position.y, s.pose.heading * 180.0 / std::numbers::pi,
                    s.speed, s.steering, s.servoPulse * 1e6, s.driveLeft, s.driveRight,
                    trackStateName(s.firmware.stat), s.firmware.segment, s.place.along, s.place.offset,
                    s.offTrack ? 1 : 0));
  }
  // Last, since the comparisons above need the previous frame.
  last_ = s;
  ++frames_;
}

// The sample says only that some wheel is off, so the wheel positions are worked out again from
// the pose and each is tested by itself.
void RunRecord::outline(const FrameState& s) {
  CarOutline car{s.pose, figures_.wheelbase, figures_.trackWidth, world::Car(s.pose, figures_).wheels(), {}};
  for (size_t w = 0; w < car.wheels.size(); ++w) {
    car.offTrack[w] = track_.offTrack(car.wheels[w]);
  }
  cars_.push_back(car);
}

PictureContent RunRecord::picture(const world::Track& track, std::string title) const {
  PictureContent content;
  // Captures the track by reference: it must live until the returned content has been drawn.
  content.dark = [&track](world::Vec2 p) { return track.isDark(p); };
  world::Vec2 low = track.start().position, high = low;
  const auto include = [&](world::Vec2 p) {
    low = {std::min(low.x, p.x), std::min(low.y, p.y)};
    high = {std::max(high.x, p.x), std::max(high.y, p.y)};
  };
  for (const PathPoint& p : path_) {
    include(p.position);
  }
  // The lines themselves, wherever the car did not go: a scan of the floor around the start.
  const world::Vec2 from = track.start().position;
  // About 1200 steps each way, so some 1.4 million isDark() calls for each picture; call this once
  // a run, not once a frame.
  for (double y = -kScanReach; y <= kScanReach; y += kScanStep) {
    for (double x = -kScanReach; x <= kScanReach; x += kScanStep) {
      const world::Vec2 p{from.x + x, from.y + y};
      if (track.isDark(p)) {
        include(p);
      }
    }
  }
  content.low = {low.x - kMargin, low.y - kMargin};
  content.high = {high.x + kMargin, high.y + kMargin};
  content.path = path_;
  content.markers = markers_;
  content.cars = cars_;
  content.title = std::move(title);
  return content;
}

}  // namespace linecar::host
