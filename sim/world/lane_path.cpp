#include "sim/world/lane_path.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace world {

LanePath::LanePath(std::vector<Vec2> centre, std::vector<double> along, std::vector<Pose> corners,
                   double width, double lineWidth, bool closed)
    : centre_(std::move(centre)),
      along_(std::move(along)),
      corners_(std::move(corners)),
      width_(width),
      lineWidth_(lineWidth),
      closed_(closed) {
  for (size_t i = 1; i < centre_.size(); ++i) {
    const Vec2 a = centre_[i - 1], b = centre_[i];
    const Box box{std::fmin(a.x, b.x), std::fmin(a.y, b.y), std::fmax(a.x, b.x), std::fmax(a.y, b.y)};
    boxes_.push_back(box);
    const auto cell = [](double v) { return static_cast<int64_t>(std::floor(v / kCell)); };
    for (int64_t cx = cell(std::fmin(a.x, b.x)); cx <= cell(std::fmax(a.x, b.x)); ++cx) {
      for (int64_t cy = cell(std::fmin(a.y, b.y)); cy <= cell(std::fmax(a.y, b.y)); ++cy) {
        Cell& one = cells_[cellKey(cx, cy)];
        one.box = one.segments.empty() ? box : one.box.merged(box);
        one.segments.push_back(static_cast<uint32_t>(i - 1));
      }
    }
  }
}

LanePlace LanePath::place(Vec2 p) const {
  const std::vector<Vec2>& c = centre_;
  struct Nearest {
    double dist, t, len2;
    Vec2 d, r;  // the segment's direction, and the point from its nearest point
  };
  const auto measure = [&](uint32_t i) {
    const Vec2 a = c[i], b = c[i + 1];
    Nearest n{0, 0, 0, sub(b, a), {}};
    n.len2 = dot(n.d, n.d);
    if (n.len2 > 0) {
      n.t = std::clamp(dot(sub(p, a), n.d) / n.len2, 0.0, 1.0);
      n.r = sub(p, along(a, n.d, n.t));
      n.dist = std::sqrt(dot(n.r, n.r));
    }
    return n;
  };
  double best = std::numeric_limits<double>::infinity();
  // A segment whose bounding box lies farther away than a distance already reached cannot be the nearest;
  // the squared bound keeps a margin far above the rounding of either distance.
  double reach2 = best;
  const auto reach = [](double dist) { return dist * dist * (1.0 + 1e-9); };
  LanePlace result;
  const auto consider = [&](uint32_t i) {
    if (boxes_[i].gap2(p) > reach2) {
      return;
    }
    const Nearest n = measure(i);
    if (n.len2 > 0 && n.dist < best) {
      best = n.dist;
      reach2 = reach(best);
      const double len = std::sqrt(n.len2);
      result.along = along_[i] + n.t * len;
      // Left of the direction of travel is positive.
      result.offset = (n.d.x * n.r.y - n.d.y * n.r.x) >= 0 ? n.dist : -n.dist;
    }
  };
  // Rings of cells round the point, until the nearest point found lies within the searched square.
  const auto cx = static_cast<int64_t>(std::floor(p.x / kCell));
  const auto cy = static_cast<int64_t>(std::floor(p.y / kCell));
  // The segment of the point's own cell whose box lies nearest bounds the search from the start. The first
  // ring holds it, so each ring ends with the same nearest distance as without the bound; what the bound
  // passes over lies farther away than that.
  const auto home = cells_.find(cellKey(cx, cy));
  if (home != cells_.end()) {
    uint32_t guess = home->second.segments.front();
    double gap2 = std::numeric_limits<double>::infinity();
    for (const uint32_t i : home->second.segments) {
      const double g = boxes_[i].gap2(p);
      if (g < gap2) {
        gap2 = g;
        guess = i;
      }
    }
    if (const Nearest n = measure(guess); n.len2 > 0) {
      reach2 = reach(n.dist);
    }
  }
  constexpr int64_t kRings = 40;
  for (int64_t ring = 0; ring <= kRings; ++ring) {
    for (int64_t x = cx - ring; x <= cx + ring; ++x) {
      for (int64_t y = cy - ring; y <= cy + ring; ++y) {
        if (std::max(std::llabs(x - cx), std::llabs(y - cy)) != ring) {
          continue;
        }
        const auto cell = cells_.find(cellKey(x, y));
        if (cell != cells_.end() && cell->second.box.gap2(p) <= reach2) {
          for (const uint32_t i : cell->second.segments) {
            consider(i);
          }
        }
      }
    }
    if (best <= static_cast<double>(ring) * kCell) {
      return result;
    }
  }
  for (uint32_t i = 0; i + 1 < c.size(); ++i) {
    consider(i);
  }
  return result;
}

Pose LanePath::poseAt(double s, double offset) const {
  const std::vector<double>& a = along_;
  if (closed_) {
    s = s - std::floor(s / length()) * length();
  }
  s = std::clamp(s, 0.0, length());
  size_t i = static_cast<size_t>(std::upper_bound(a.begin(), a.end(), s) - a.begin());
  i = std::clamp<size_t>(i, 1, a.size() - 1);
  // Skip the zero-length step of a corner, whose direction is not defined.
  while (i + 1 < a.size() && a[i] - a[i - 1] <= 0) {
    ++i;
  }
  const Vec2 p0 = centre_[i - 1], p1 = centre_[i];
  const double len = a[i] - a[i - 1];
  const double t = len > 0 ? (s - a[i - 1]) / len : 0.0;
  const double heading = std::atan2(p1.y - p0.y, p1.x - p0.x);
  const Vec2 n{-std::sin(heading), std::cos(heading)};
  const Vec2 q = along(p0, sub(p1, p0), t);
  return Pose{along(q, n, offset), heading};
}

bool LanePath::offTrack(Vec2 p) const {
  const double limit = width_ / 2 + lineWidth_ * 1.5;
  if (std::fabs(place(p).offset) <= limit) {
    return false;
  }
  for (const Pose& corner : corners_) {
    const Vec2 t{std::cos(corner.heading), std::sin(corner.heading)};
    const Vec2 r = sub(p, corner.position);
    const double u = dot(r, t), v = -r.x * t.y + r.y * t.x;
    if (std::fabs(u) <= limit && std::fabs(v) <= limit) {
      return false;
    }
  }
  return true;
}

}  // namespace world
