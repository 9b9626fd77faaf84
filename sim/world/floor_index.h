// The floor's lines and the index that finds them: each line is a polyline of straight segments with round
// ends, and the floor is cut into square cells, each listing the segments that come within a half line width
// of it. A point is dark when it lies within half the line's width of a segment of its cell.
#ifndef LINECAR_SIM_WORLD_FLOOR_INDEX_H
#define LINECAR_SIM_WORLD_FLOOR_INDEX_H

#include <cstdint>
#include <vector>

#include "sim/world/plane.h"

namespace world {

class FloorIndex {
 public:
  static constexpr double kCell = 0.02;  // m

  // Several lines at once: the index is built once for them all.
  void addLines(const std::vector<std::vector<Vec2>>& lines, double width);
  bool isDark(Vec2 p) const;

 private:
  // One straight piece of a line, with the box that holds every point it darkens (grown by a margin far
  // above rounding, so that a point outside it is light for certain).
  struct Segment {
    Vec2 a, b;
    double halfWidth;
    Box reach;
  };
  void index();

  std::vector<Segment> segments_;
  // The cells as one grid over the lines' bounding box: cell (x0 + i, y0 + j) lists
  // segments[start[j * nx + i] .. start[j * nx + i + 1]).
  int64_t x0_ = 0, y0_ = 0, nx_ = 0, ny_ = 0;
  std::vector<uint32_t> start_;
  std::vector<uint32_t> entries_;
};

}  // namespace world

#endif
