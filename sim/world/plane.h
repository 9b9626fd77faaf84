// Points, poses and boxes on the floor's plane. Coordinates in metres.
#ifndef LINECAR_SIM_WORLD_PLANE_H
#define LINECAR_SIM_WORLD_PLANE_H

#include <algorithm>
#include <cstdint>

namespace linecar::world {

// The largest integer not above v, for |v| < 2^63, without the library call std::floor costs on the
// baseline x86-64 instruction set (the hot loops round hundreds of points a frame).
inline int64_t floorToInt(double v) {
  const auto i = static_cast<int64_t>(v);
  return static_cast<double>(i) > v ? i - 1 : i;
}

// Two doubles that the compiler keeps in one vector register: two lanes of the same arithmetic, each
// rounded as the scalar arithmetic is (two points' coordinates, or a point's x and y).
using Pair = double __attribute__((vector_size(16)));

struct Vec2 {
  double x = 0.0;
  double y = 0.0;
};

struct Pose {
  Vec2 position;
  double heading = 0.0;  // radians, counter-clockwise from +x
};

inline double dot(Vec2 a, Vec2 b) {
  return a.x * b.x + a.y * b.y;
}
inline Vec2 sub(Vec2 a, Vec2 b) {
  return {a.x - b.x, a.y - b.y};
}
// The point `s` times `d` from `p`.
inline Vec2 along(Vec2 p, Vec2 d, double s) {
  return {p.x + s * d.x, p.y + s * d.y};
}

// An axis-aligned box; gap2 is the squared distance from a point to it (0 inside), never more than the
// distance to anything in it.
struct Box {
  double x0, y0, x1, y1;
  Box merged(const Box& o) const {
    return Box{std::min(x0, o.x0), std::min(y0, o.y0), std::max(x1, o.x1), std::max(y1, o.y1)};
  }
  bool holds(Vec2 p) const { return p.x >= x0 && p.x <= x1 && p.y >= y0 && p.y <= y1; }
  double gap2(Vec2 p) const {
    const double gx = p.x < x0 ? x0 - p.x : (p.x > x1 ? p.x - x1 : 0.0);
    const double gy = p.y < y0 ? y0 - p.y : (p.y > y1 ? p.y - y1 : 0.0);
    return gx * gx + gy * gy;
  }
};

}  // namespace linecar::world

#endif
