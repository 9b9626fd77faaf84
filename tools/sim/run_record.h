// What a run of the simulated car leaves: frame by frame, the car's pose, speed and steering and the
// firmware's state, turned into the lap table, the marks for the picture and the rows of the poses file.
#ifndef LINECAR_TOOLS_SIM_RUN_RECORD_H
#define LINECAR_TOOLS_SIM_RUN_RECORD_H

#include <optional>
#include <string>

#include "sim/host/firmware_runner.h"
#include "sim/world/lap_table.h"
#include "sim/world/track.h"
#include "sim/world/world_config.h"
#include "tools/cli/output_file.h"
#include "tools/sim/picture.h"

namespace linecar::host {

struct FrameState {
  int frame = 0;
  double time = 0;  // s of model time
  world::Pose pose;
  double speed = 0;                      // m/s
  double distance = 0;                   // m travelled
  double servoPulse = 0;                 // s
  double driveLeft = 0, driveRight = 0;  // -1 .. 1
  int steering = 0;                      // the firmware's last steering command
  FirmwareView firmware;
  world::LanePlace place;  // of the point halfway along the wheelbase
  bool offTrack = false;   // a wheel beyond a border line by more than the line's width
  bool standing() const;
};

class RunRecord {
 public:
  // `poses`, when given, gets a CSV row a frame. The car's pose is its rear axle's middle; its place on the
  // lane is that of the point halfway along the wheelbase.
  RunRecord(const world::Track& track, const world::CarFigures& figures, cli::OutputFile* poses);

  void add(const FrameState& state);
  const world::LapTable& laps() const { return laps_; }
  int frames() const { return frames_; }
  int stops() const { return stops_; }
  // The model time at which a wheel first left the track.
  std::optional<double> offTrackAt() const { return offTrackAt_; }
  PictureContent picture(const world::Track& track, std::string title) const;

 private:
  void outline(const FrameState& s);
  const world::Track& track_;
  world::CarFigures figures_;
  cli::OutputFile* poses_;
  world::LapTable laps_;
  std::vector<PathPoint> path_;
  std::vector<Marker> markers_;
  std::vector<CarOutline> cars_;
  FrameState last_;
  int frames_ = 0;
  int stops_ = 0;
  std::optional<double> offTrackAt_;
};

}  // namespace linecar::host

#endif
