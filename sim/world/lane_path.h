// The lane a car drives, as its centre path: where a point lies along it and how far from it, the pose at a
// place along it, and whether a point has left the lane. The path is indexed by square cells, each listing
// the path's segments that touch it.
#ifndef LINECAR_SIM_WORLD_LANE_PATH_H
#define LINECAR_SIM_WORLD_LANE_PATH_H

#include <cstdint>
#include <optional>
#include <vector>

#include "sim/world/plane.h"

namespace linecar::world {

// Where a point lies against the lane: metres along the centre path from its start, and the signed distance
// from that path (left positive).
struct LanePlace {
  double along = 0;
  double offset = 0;
};

class LanePath {
 public:
  static constexpr double kCell = 0.25;  // m

  LanePath() = default;
  // `along` holds the distance along the path of each point of `centre`; `corners` the right-angle corners'
  // points with the heading before the turn. `width` is the lane's, between the border lines' centres.
  LanePath(std::vector<Vec2> centre, std::vector<double> along, std::vector<Pose> corners, double width,
           double lineWidth, bool closed);

  LanePlace place(Vec2 p) const;
  // The pose on the centre path `along` metres from its start (wrapped on a closed lane), shifted `offset`.
  // Needs a path of two points at least.
  Pose poseAt(double along, double offset) const;
  // Beyond a border line by more than the line's width: the whole line and as much again lies between the
  // point and the lane. Inside the square of a right-angle corner a point is on the track.
  bool offTrack(Vec2 p) const;

  size_t points() const { return centre_.size(); }
  double length() const { return along_.empty() ? 0.0 : along_.back(); }
  bool closed() const { return closed_; }
  double width() const { return width_; }
  double lineWidth() const { return lineWidth_; }

 private:
  // The segments that touch a cell in the order of the path, the box round them all, and the same segments
  // in chunks of consecutive ones with their boxes: a chunk whose box lies beyond the distance reached is
  // passed over whole, as each of its segments would be.
  struct Chunk {
    Box box;
    uint32_t first, end;  // segments[first .. end)
  };
  struct Cell {
    Box box{};
    std::vector<uint32_t> segments;
    std::vector<Chunk> chunks;
  };
  static constexpr uint32_t kChunk = 16;
  // The cell (cx, cy) of the grid, or nullptr where no segment touches it.
  const Cell* cell(int64_t cx, int64_t cy) const {
    cx -= x0_;
    cy -= y0_;
    if (cx < 0 || cy < 0 || cx >= nx_ || cy >= ny_) {
      return nullptr;
    }
    const Cell& c = cells_[static_cast<size_t>(cy * nx_ + cx)];
    return c.segments.empty() ? nullptr : &c;
  }
  // A segment that comes near `p`, to bound the search with; none without a cell at p.
  std::optional<uint32_t> guess(Vec2 p) const;
  // The distance from `p` to segment i, and where the nearest point lies.
  struct Nearest {
    double dist, t, len2;
    Vec2 d, r;  // the segment's direction, and the point from its nearest point
  };
  Nearest measure(Vec2 p, uint32_t i) const;
  // Whether some segment of the path lies within `limit` of `p` (measured as place measures it).
  bool near(Vec2 p, double limit) const;

  std::vector<Vec2> centre_;
  std::vector<double> along_;
  std::vector<Pose> corners_;
  std::vector<Box> boxes_;  // of each centre segment
  // The cells as one grid over the path's bounding box: cell (x0 + i, y0 + j) is cells_[j * nx + i].
  int64_t x0_ = 0, y0_ = 0, nx_ = 0, ny_ = 0;
  std::vector<Cell> cells_;
  double width_ = 0.0;
  double lineWidth_ = 0.0;
  bool closed_ = false;
};

}  // namespace linecar::world

#endif
