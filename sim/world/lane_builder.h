// The geometry a lane is laid with: a centre path of straights, arcs, right-angle corners and crossings,
// with a border line on either side, solid, dashed or missing along each piece.
#ifndef LINECAR_SIM_WORLD_LANE_BUILDER_H
#define LINECAR_SIM_WORLD_LANE_BUILDER_H

#include <cstdint>
#include <optional>
#include <vector>

#include "sim/world/floor_index.h"
#include "sim/world/plane.h"

namespace linecar::world {

class Track;

// What a border line does along one piece of a lane.
enum class Border { Solid, Dashed, None };
struct Borders {
  Border left = Border::Solid;
  Border right = Border::Solid;
  double dash = 0.10;  // m of line, then `gap` m without, along a dashed border
  double gap = 0.10;
};

// A lane of two border lines `laneWidth` apart (between the lines' centres). Each piece throws
// std::invalid_argument for a piece that cannot be laid.
class LaneBuilder {
 public:
  // Every lane lies within a hall 60 m square about the origin and is at most 500 m long: the room a car of
  // this class races in, many times over, and a bound on the memory a track file can ask for.
  static constexpr double kHallHalfSize = 30.0;
  static constexpr double kMaxLength = 500.0;

  LaneBuilder(Pose start, double laneWidth, double lineWidth);
  LaneBuilder& straight(double length, Borders borders = {});
  // Positive angle turns left (counter-clockwise).
  LaneBuilder& arc(double radius, double angle, Borders borders = {});
  // The centre path turns by a right angle at a point: the outer border runs round the corner's square,
  // the inner border stops where it meets the new direction's inner border, and the lane opens on that
  // side. Needs a straight of at least half the lane width on either side.
  LaneBuilder& corner(bool left);
  // A straight stretch where the lane's own borders stop, so that another lane can cross it.
  LaneBuilder& crossing(double length);
  Pose end() const { return pose_; }
  double length() const { return along_; }
  // What the border lines laid so far cost the floor's index.
  const FloorCost& floorCost() const { return floorCost_; }

  // Two pieces (numbered from 1 in the order laid) where the centre path crosses itself outside crossing
  // pieces, so that each pass's borders run across the other; or, `crowded`, a piece whose path lies in a
  // 5 cm square that 256 steps of earlier pieces already pass.
  struct Overlap {
    int first = 0, second = 0;
    bool crowded = false;
  };
  std::optional<Overlap> overlap() const;
  // Paints the borders on the floor; `asLane` also makes this the track's lane.
  void addTo(Track& track, bool asLane = true) const;

 private:
  struct Side {
    std::vector<Vec2> run;
    std::vector<std::vector<Vec2>> lines;
    void flush();
  };
  void begin(bool crossing);
  void step(double length, double curvature, const Borders& borders);
  void mark(double pieceAlong, const Borders& borders);
  void extend(Side& side, Vec2 point);
  void shorten(Side& side);
  bool closes() const;
  Pose begin_;
  Pose pose_;
  double half_;
  double lineWidth_;
  double along_ = 0.0;
  Side left_, right_;
  // After a corner, the inner border stays away for this long so that it starts at the corner's vertex.
  double innerHoldUntil_ = -1.0;
  bool innerIsLeft_ = false;
  std::vector<Vec2> centre_;
  std::vector<double> centreAlong_;
  std::vector<Pose> corners_;
  FloorCost floorCost_;
  std::vector<bool> crossingPiece_;     // of each piece laid
  std::vector<uint32_t> segmentPiece_;  // the piece (from 1) of each segment of the centre path
};

}  // namespace linecar::world

#endif
