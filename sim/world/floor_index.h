// The floor's lines and the index that finds them: each line is a polyline of straight segments with round
// ends, and the floor is cut into square cells, each listing the segments that come within a half line width
// of it. A point is dark when it lies within half the line's width of a segment of its cell.
#ifndef LINECAR_SIM_WORLD_FLOOR_INDEX_H
#define LINECAR_SIM_WORLD_FLOOR_INDEX_H

#include <cstdint>
#include <limits>
#include <vector>

#include "sim/world/plane.h"

namespace linecar::world {

// What lines cost in memory once indexed, known before anything is allocated: the segments, the cells each
// of them lists itself in, and the grid of cells over them all. A segment lists itself in every cell of its
// box grown by the half width, so the cost grows with the square of the line's width: a 2.4 m line takes
// about 60 MB of index per metre of its length.
class FloorCost {
 public:
  void addSegment(Vec2 a, Vec2 b, double halfWidth);
  void removeSegment(Vec2 a, Vec2 b, double halfWidth);
  void add(const FloorCost& other);
  uint64_t segments() const { return segments_; }
  uint64_t entries() const { return entries_; }
  uint64_t gridCells() const;
  uint64_t bytes() const;

 private:
  uint64_t segments_ = 0;
  uint64_t entries_ = 0;
  int64_t x0_ = 0, y0_ = 0, x1_ = -1, y1_ = -1;  // the grid's cells; none while x1_ < x0_
};

class FloorIndex {
 public:
  static constexpr double kCell = 0.02;  // m
  // The most memory the lines and their index may take; lines beyond it are refused before anything is
  // allocated. The race track takes 2.8 MiB, a serpentine of 460 m of 25 mm lines in rows of 56 m 49 MiB.
  static constexpr uint64_t kMostBytes = uint64_t{256} << 20;
  // No floor point lies farther from the origin than this: the cells are counted in 64-bit integers.
  static constexpr double kFarthest = 1e6;  // m

  // Several lines at once: the index is built once for them all. Throws std::length_error, with nothing
  // added, when the lines with their index would take more than kMostBytes, and std::invalid_argument for a
  // point beyond kFarthest or a width that is not a positive finite number.
  void addLines(const std::vector<std::vector<Vec2>>& lines, double width);
  // Inline up to the cell, which for most of the floor lists no segment.
  bool isDark(Vec2 p) const {
    const int64_t cx = floorToInt(p.x / kCell) - x0_;
    const int64_t cy = floorToInt(p.y / kCell) - y0_;
    if (cx < 0 || cy < 0 || cx >= nx_ || cy >= ny_) {
      return false;
    }
    const auto cell = static_cast<size_t>(cy * nx_ + cx);
    return start_[cell] != start_[cell + 1] &&
           darkFrom(start_[cell], start_[cell + 1], p) != start_[cell + 1];
  }
  // The cell a point lies in, kept by a caller that asks for many points near each other: a point in the
  // same cell is told from its coordinates in cells alone, compared with the cell's bounds, which gives the
  // cell floorToInt gives. Whether a point is dark does not depend on the order its cell's segments are
  // tried in, so they are tried from the one that found the last point dark: along a line, that segment or
  // the next one darkens the next point too.
  struct Near {
    double x0 = std::numeric_limits<double>::quiet_NaN(), x1 = x0, y0 = x0, y1 = x0;  // in cells
    size_t cell = 0;
    uint16_t reached = 0;  // the cell's squares a segment may darken (markReached; none outside the grid)
    uint32_t from = 0;     // the cell's entry tried first
    uint32_t segment = 0;  // the segment that found the last point dark
  };
  bool isDark(Vec2 p, Near& near) const {
    const double gx = p.x / kCell, gy = p.y / kCell;
    if (!within(gx, gy, near)) [[unlikely]] {
      cellOf(gx, gy, near);
    }
    return darkAt(gx, gy, p, near);
  }
  // The same in two steps, for a caller that walks points cell by cell: whether p lies in near's cell; the
  // cell p lies in, kept in near; whether a segment of near's cell reaches any of its points; and whether
  // p, in near's cell, is dark.
  static bool inCell(Vec2 p, const Near& near) { return within(p.x / kCell, p.y / kCell, near); }
  void findCell(Vec2 p, Near& near) const { cellOf(p.x / kCell, p.y / kCell, near); }
  static bool reachesAny(const Near& near) { return near.reached != 0; }
  bool isDarkInCell(Vec2 p, Near& near) const { return darkAt(p.x / kCell, p.y / kCell, p, near); }
  // What the lines added so far cost.
  const FloorCost& cost() const { return cost_; }

 private:
  // One straight piece of a line, with the box that holds every point it darkens (grown by a margin far
  // above rounding, so that a point outside it is light for certain).
  struct Segment {
    Vec2 a, b;
    double halfWidth;
    Box reach;
  };
  void index();
  // Each cell is cut into kQuarters x kQuarters squares; a point in a square that none of the cell's
  // segments may darken (markReached) is light without a segment tried. The bits, row by row from the
  // cell's lowest y.
  static constexpr unsigned kQuarters = 4;
  void markReached();
  static bool within(double gx, double gy, const Near& near) {
    return gx >= near.x0 && gx < near.x1 && gy >= near.y0 && gy < near.y1;
  }
  // Whether p at (gx, gy) in cells, in near's cell, is dark: (gx - x0) is exact and below 1, so its square
  // is 0..kQuarters-1.
  bool darkAt(double gx, double gy, Vec2 p, Near& near) const {
    if (near.reached == 0) {
      return false;
    }
    const auto qx = static_cast<unsigned>((gx - near.x0) * kQuarters);
    const auto qy = static_cast<unsigned>((gy - near.y0) * kQuarters);
    return (near.reached >> (qy * kQuarters + qx) & 1u) != 0 && darkIn(near, p);
  }
  static bool darkens(const Segment& s, Vec2 p);
  // The first of the entries from .. to whose segment darkens p, or `to` when none does.
  uint32_t darkFrom(uint32_t from, uint32_t to, Vec2 p) const;
  // Whether a segment of near's cell darkens p, trying near.from first; keeps the entry that did.
  bool darkIn(Near& near, Vec2 p) const;
  // The cell at (gx, gy) in cells, kept in near, to be tried from near.segment on (the cell's entries are
  // in the order of the segments).
  void cellOf(double gx, double gy, Near& near) const;

  std::vector<Segment> segments_;
  FloorCost cost_;
  // The cells as one grid over the lines' bounding box: cell (x0 + i, y0 + j) lists
  // segments[start[j * nx + i] .. start[j * nx + i + 1]). kMostBytes keeps every count below 2^32.
  int64_t x0_ = 0, y0_ = 0, nx_ = 0, ny_ = 0;
  std::vector<uint32_t> start_;
  std::vector<uint32_t> entries_;
  std::vector<uint16_t> reached_;  // each cell's squares that its segments may darken

  friend class FloorCost;
};

}  // namespace linecar::world

#endif
