// The floor: light, with dark lines of a given width along polylines, and the lane the car drives: a centre
// path with a border line on either side. Coordinates in metres. The floor's lines are in floor_index.h, the
// lane's centre path in lane_path.h, the geometry a lane is laid with in lane_builder.h, and the track files
// in track_file.cpp.
#ifndef LINECAR_SIM_WORLD_TRACK_H
#define LINECAR_SIM_WORLD_TRACK_H

#include <stdexcept>
#include <string>
#include <vector>

#include "sim/world/floor_index.h"
#include "sim/world/lane_builder.h"
#include "sim/world/lane_path.h"
#include "sim/world/plane.h"

namespace linecar::world {

// A track that cannot be built: the file (or the name asked for), the line in it (0 when none applies), the
// field, and what is wrong. what() reads "FILE:LINE: FIELD: message".
class TrackError : public std::runtime_error {
 public:
  TrackError(std::string file, int line, std::string field, std::string message);
  const std::string file;
  const int line;
  const std::string field;
  const std::string message;
};

class Track {
 public:
  // Brightness of the floor and of a line under the reference light (0 black .. 1 white).
  static constexpr double kFloor = 0.85;
  static constexpr double kLine = 0.12;

  void addLine(std::vector<Vec2> points, double width) { addLines({std::move(points)}, width); }
  // Several lines at once: the floor's index is built once for them all.
  void addLines(const std::vector<std::vector<Vec2>>& lines, double width) { floor_.addLines(lines, width); }
  bool isDark(Vec2 p) const { return floor_.isDark(p); }
  // What the lines painted so far cost the floor's index.
  const FloorCost& floorCost() const { return floor_.cost(); }
  double brightness(Vec2 p) const { return isDark(p) ? kLine : kFloor; }
  // The same for a point near the last one asked with `near` (FloorIndex::Near).
  double brightness(Vec2 p, FloorIndex::Near& near) const { return floor_.isDark(p, near) ? kLine : kFloor; }
  // The floor's lines as indexed, for a caller that walks many points cell by cell.
  const FloorIndex& floor() const { return floor_; }
  Pose start() const { return start_; }
  void setStart(Pose pose) { start_ = pose; }

  // The lane: its centre path, nearest points on it, and whether a point has left it.
  void setLane(LanePath lane) { lane_ = std::move(lane); }
  LanePlace place(Vec2 p) const { return lane_.place(p); }
  // The pose on the centre path `along` metres from its start (wrapped on a closed lane), shifted `offset`;
  // the start without a lane.
  Pose poseAt(double along, double offset = 0.0) const {
    return lane_.points() < 2 ? start_ : lane_.poseAt(along, offset);
  }
  double laneLength() const { return lane_.length(); }
  bool closed() const { return lane_.closed(); }
  double laneWidth() const { return lane_.width(); }
  double lineWidth() const { return lane_.lineWidth(); }
  // Beyond a border line by more than the line's width: the whole line and as much again lies between the
  // point and the lane. Inside the square of a right-angle corner a point is on the track.
  bool offTrack(Vec2 p) const { return lane_.offTrack(p); }

  using Border = world::Border;
  using Borders = world::Borders;
  using LaneBuilder = world::LaneBuilder;

  // A built-in track by name, or a track file (a name with a '/' or ending in ".toml"). Throws TrackError,
  // also for a track whose floor would take more than FloorIndex::kMostBytes: that is known from the file
  // before anything is allocated.
  static Track load(const std::string& nameOrFile);
  // A track from the text of a track file; `file` names it in messages.
  static Track parse(const std::string& text, const std::string& file);
  // The built-in tracks (the files of tracks/ in the source tree, compiled in).
  static Track named(const std::string& name) { return load(name); }
  static std::vector<std::string> names();

 private:
  FloorIndex floor_;
  LanePath lane_;
  Pose start_;
};

}  // namespace linecar::world

#endif
