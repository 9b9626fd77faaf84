#include "sim/world/lane_path.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace linecar::world {

LanePath::LanePath(std::vector<Vec2> centre, std::vector<double> along, std::vector<Pose> corners,
                   double width, double lineWidth, bool closed)
    : centre_(std::move(centre)),
      along_(std::move(along)),
      corners_(std::move(corners)),
      width_(width),
      lineWidth_(lineWidth),
      closed_(closed) {
  const auto cellOf = [](double v) { return static_cast<int64_t>(std::floor(v / kCell)); };
  for (size_t i = 1; i < centre_.size(); ++i) {
    const Vec2 a = centre_[i - 1], b = centre_[i];
    boxes_.push_back(Box{std::fmin(a.x, b.x), std::fmin(a.y, b.y), std::fmax(a.x, b.x), std::fmax(a.y, b.y)});
  }
  if (boxes_.empty()) {
    return;
  }
  Box all = boxes_.front();
  for (const Box& box : boxes_) {
    all = all.merged(box);
  }
  x0_ = cellOf(all.x0);
  y0_ = cellOf(all.y0);
  nx_ = cellOf(all.x1) - x0_ + 1;
  ny_ = cellOf(all.y1) - y0_ + 1;
  cells_.resize(static_cast<size_t>(nx_ * ny_));
  for (uint32_t i = 0; i < boxes_.size(); ++i) {
    const Box& box = boxes_[i];
    for (int64_t cx = cellOf(box.x0); cx <= cellOf(box.x1); ++cx) {
      for (int64_t cy = cellOf(box.y0); cy <= cellOf(box.y1); ++cy) {
        Cell& one = cells_[static_cast<size_t>((cy - y0_) * nx_ + (cx - x0_))];
        one.box = one.segments.empty() ? box : one.box.merged(box);
        one.segments.push_back(i);
      }
    }
  }
  // Chunks of at most kChunk segments, each within one pass of the path through the cell.
  for (Cell& one : cells_) {
    for (uint32_t k = 0; k < one.segments.size(); ++k) {
      const Box& box = boxes_[one.segments[k]];
      Chunk* last = one.chunks.empty() ? nullptr : &one.chunks.back();
      if (last != nullptr && last->end - last->first < kChunk && one.segments[k] == one.segments[k - 1] + 1) {
        last->box = last->box.merged(box);
        last->end = k + 1;
      } else {
        one.chunks.push_back(Chunk{box, k, k + 1});
      }
    }
  }
}

LanePath::Nearest LanePath::measure(Vec2 p, uint32_t i) const {
  const Vec2 a = centre_[i], b = centre_[i + 1];
  Nearest n{0, 0, 0, sub(b, a), {}};
  n.len2 = dot(n.d, n.d);
  if (n.len2 > 0) {
    n.t = std::clamp(dot(sub(p, a), n.d) / n.len2, 0.0, 1.0);
    n.r = sub(p, along(a, n.d, n.t));
    n.dist = std::sqrt(dot(n.r, n.r));
  }
  return n;
}

// The segment of p's own cell whose box lies nearest: in the chunk whose box lies nearest, the segment
// whose box does.
std::optional<uint32_t> LanePath::guess(Vec2 p) const {
  const Cell* home =
      cell(static_cast<int64_t>(std::floor(p.x / kCell)), static_cast<int64_t>(std::floor(p.y / kCell)));
  if (home == nullptr) {
    return std::nullopt;
  }
  const Chunk* nearest = &home->chunks.front();
  double gap2 = std::numeric_limits<double>::infinity();
  for (const Chunk& chunk : home->chunks) {
    const double g = chunk.box.gap2(p);
    if (g < gap2) {
      gap2 = g;
      nearest = &chunk;
    }
  }
  uint32_t best = home->segments[nearest->first];
  gap2 = std::numeric_limits<double>::infinity();
  for (uint32_t k = nearest->first; k < nearest->end; ++k) {
    const double g = boxes_[home->segments[k]].gap2(p);
    if (g < gap2) {
      gap2 = g;
      best = home->segments[k];
    }
  }
  return best;
}

LanePlace LanePath::place(Vec2 p) const {
  double best = std::numeric_limits<double>::infinity();
  // A segment whose bounding box lies farther away than a distance already reached cannot be the nearest;
  // the squared bound keeps a margin far above the rounding of either distance. Of segments equally near,
  // the first in the order of the search below is taken. Whichever segments a search passes over, the
  // nearest ones are measured, so the outcome does not depend on the bound it starts with.
  double reach2 = best;
  const auto reach = [](double dist) { return dist * dist * (1.0 + 1e-9); };
  LanePlace result;
  const auto consider = [&](uint32_t i) {
    if (boxes_[i].gap2(p) > reach2) {
      return;
    }
    const Nearest n = measure(p, i);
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
  // A segment near the point bounds the search from the start.
  if (const std::optional<uint32_t> near = guess(p)) {
    if (const Nearest n = measure(p, *near); n.len2 > 0) {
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
        const Cell* one = cell(x, y);
        if (one == nullptr || one->box.gap2(p) > reach2) {
          continue;
        }
        for (const Chunk& chunk : one->chunks) {
          if (chunk.box.gap2(p) <= reach2) {
            for (uint32_t k = chunk.first; k < chunk.end; ++k) {
              consider(one->segments[k]);
            }
          }
        }
      }
    }
    if (best <= static_cast<double>(ring) * kCell) {
      return result;
    }
  }
  for (uint32_t i = 0; i + 1 < centre_.size(); ++i) {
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
  if (near(p, limit)) {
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

// The nearest point of the path lies within `limit` exactly when some segment does, so the search stops at
// the first one and looks only at the cells a circle of that radius reaches (grown by a margin far above
// rounding, so that no cell that lists such a segment is left out), its own cell first. Boxes farther than
// the limit are passed over with the same margin as in place.
bool LanePath::near(Vec2 p, double limit) const {
  if (cells_.empty()) {
    return false;
  }
  const double reach2 = limit * limit * (1.0 + 1e-9);
  const auto within = [&](const Cell* one) {
    if (one == nullptr || one->box.gap2(p) > reach2) {
      return false;
    }
    for (const Chunk& chunk : one->chunks) {
      if (chunk.box.gap2(p) > reach2) {
        continue;
      }
      for (uint32_t k = chunk.first; k < chunk.end; ++k) {
        const uint32_t i = one->segments[k];
        if (boxes_[i].gap2(p) <= reach2) {
          if (const Nearest n = measure(p, i); n.len2 > 0 && n.dist <= limit) {
            return true;
          }
        }
      }
    }
    return false;
  };
  // The cells from (v - grow) / kCell to (v + grow) / kCell that are in the grid (compared as doubles, so
  // that a point however far out converts safely; none for a point beyond the grid by more than that).
  const double grow = limit + 1e-6;
  const auto span = [&](double v, int64_t first, int64_t count, int64_t& lo, int64_t& hi) {
    const double from = std::floor((v - grow) / kCell), to = std::floor((v + grow) / kCell);
    const auto low = static_cast<double>(first), high = static_cast<double>(first + count - 1);
    if (!(to >= low && from <= high)) {
      return false;
    }
    lo = static_cast<int64_t>(std::max(from, low));
    hi = static_cast<int64_t>(std::min(to, high));
    return true;
  };
  int64_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  if (!span(p.x, x0_, nx_, x0, x1) || !span(p.y, y0_, ny_, y0, y1)) {
    return false;
  }
  const auto hx = static_cast<int64_t>(std::floor(p.x / kCell));
  const auto hy = static_cast<int64_t>(std::floor(p.y / kCell));
  const bool homeIn = hx >= x0 && hx <= x1 && hy >= y0 && hy <= y1;
  if (homeIn && within(cell(hx, hy))) {
    return true;
  }
  for (int64_t y = y0; y <= y1; ++y) {
    for (int64_t x = x0; x <= x1; ++x) {
      if (!(homeIn && x == hx && y == hy) && within(cell(x, y))) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace linecar::world
