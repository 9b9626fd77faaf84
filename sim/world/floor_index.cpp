#include "sim/world/floor_index.h"

#include <cmath>

namespace world {
namespace {

double distanceToSegment(Vec2 p, Vec2 a, Vec2 b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double len2 = dx * dx + dy * dy;
  double t = len2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0.0;
  // Clamped by comparisons, which the compiler keeps inline (the library's fmin and fmax are calls).
  t = t < 0.0 ? 0.0 : (t > 1.0 ? 1.0 : t);
  const double cx = a.x + t * dx - p.x, cy = a.y + t * dy - p.y;
  return std::sqrt(cx * cx + cy * cy);
}

}  // namespace

void FloorIndex::addLines(const std::vector<std::vector<Vec2>>& lines, double width) {
  for (const std::vector<Vec2>& points : lines) {
    for (size_t i = 1; i < points.size(); ++i) {
      const Vec2 a = points[i - 1], b = points[i];
      const double grow = width / 2 + 1e-9;
      segments_.push_back(Segment{a, b, width / 2,
                                  Box{std::fmin(a.x, b.x) - grow, std::fmin(a.y, b.y) - grow,
                                      std::fmax(a.x, b.x) + grow, std::fmax(a.y, b.y) + grow}});
    }
  }
  index();
}

void FloorIndex::index() {
  // The cells a segment may darken: its bounding box grown by the half width.
  struct Span {
    int64_t x0, x1, y0, y1;
  };
  const auto span = [](const Segment& s) {
    const auto cell = [](double v) { return static_cast<int64_t>(std::floor(v / kCell)); };
    return Span{cell(std::fmin(s.a.x, s.b.x) - s.halfWidth), cell(std::fmax(s.a.x, s.b.x) + s.halfWidth),
                cell(std::fmin(s.a.y, s.b.y) - s.halfWidth), cell(std::fmax(s.a.y, s.b.y) + s.halfWidth)};
  };
  x0_ = y0_ = nx_ = ny_ = 0;
  start_.clear();
  entries_.clear();
  if (segments_.empty()) {
    return;
  }
  Span box = span(segments_.front());
  for (const Segment& s : segments_) {
    const Span one = span(s);
    box = Span{std::min(box.x0, one.x0), std::max(box.x1, one.x1), std::min(box.y0, one.y0),
               std::max(box.y1, one.y1)};
  }
  x0_ = box.x0;
  y0_ = box.y0;
  nx_ = box.x1 - box.x0 + 1;
  ny_ = box.y1 - box.y0 + 1;
  start_.assign(static_cast<size_t>(nx_ * ny_) + 1, 0);
  // Two passes: count the segments of each cell, then place them, in the order they were added.
  const auto each = [&](const auto& visit) {
    for (size_t i = 0; i < segments_.size(); ++i) {
      const Span one = span(segments_[i]);
      for (int64_t cy = one.y0; cy <= one.y1; ++cy) {
        for (int64_t cx = one.x0; cx <= one.x1; ++cx) {
          visit(static_cast<size_t>((cy - y0_) * nx_ + (cx - x0_)), static_cast<uint32_t>(i));
        }
      }
    }
  };
  each([&](size_t cell, uint32_t) { ++start_[cell + 1]; });
  for (size_t c = 1; c < start_.size(); ++c) {
    start_[c] += start_[c - 1];
  }
  entries_.resize(start_.back());
  std::vector<uint32_t> next(start_.begin(), start_.end() - 1);
  each([&](size_t cell, uint32_t index) { entries_[next[cell]++] = index; });
}

bool FloorIndex::isDark(Vec2 p) const {
  const int64_t cx = floorToInt(p.x / kCell) - x0_;
  const int64_t cy = floorToInt(p.y / kCell) - y0_;
  if (cx < 0 || cy < 0 || cx >= nx_ || cy >= ny_) {
    return false;
  }
  const auto cell = static_cast<size_t>(cy * nx_ + cx);
  for (uint32_t k = start_[cell]; k < start_[cell + 1]; ++k) {
    const Segment& s = segments_[entries_[k]];
    if (s.reach.holds(p) && distanceToSegment(p, s.a, s.b) <= s.halfWidth) {
      return true;
    }
  }
  return false;
}

}  // namespace world
