#include "sim/world/floor_index.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace linecar::world {
namespace {

// Sums and products that stop at the largest count: a cost that far out is refused all the same.
constexpr uint64_t kAll = std::numeric_limits<uint64_t>::max();
uint64_t plus(uint64_t a, uint64_t b) {
  return a > kAll - b ? kAll : a + b;
}
uint64_t times(uint64_t a, uint64_t b) {
  return b != 0 && a > kAll / b ? kAll : a * b;
}

// The cells a segment may darken: its bounding box grown by the half width.
struct Span {
  int64_t x0, x1, y0, y1;
  uint64_t cells() const {
    return times(static_cast<uint64_t>(x1 - x0 + 1), static_cast<uint64_t>(y1 - y0 + 1));
  }
};
Span spanOf(Vec2 a, Vec2 b, double halfWidth) {
  const auto cell = [](double v) { return static_cast<int64_t>(std::floor(v / FloorIndex::kCell)); };
  return Span{cell(std::fmin(a.x, b.x) - halfWidth), cell(std::fmax(a.x, b.x) + halfWidth),
              cell(std::fmin(a.y, b.y) - halfWidth), cell(std::fmax(a.y, b.y) + halfWidth)};
}

inline double distanceToSegment(Vec2 p, Vec2 a, Vec2 b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double len2 = dx * dx + dy * dy;
  double t = len2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0.0;
  // Clamped by comparisons, which the compiler keeps inline (the library's fmin and fmax are calls).
  t = t < 0.0 ? 0.0 : (t > 1.0 ? 1.0 : t);
  const double cx = a.x + t * dx - p.x, cy = a.y + t * dy - p.y;
  return std::sqrt(cx * cx + cy * cy);
}

}  // namespace

void FloorCost::addSegment(Vec2 a, Vec2 b, double halfWidth) {
  const Span s = spanOf(a, b, halfWidth);
  const bool none = x1_ < x0_;
  ++segments_;
  entries_ = plus(entries_, s.cells());
  x0_ = none || s.x0 < x0_ ? s.x0 : x0_;
  x1_ = none || s.x1 > x1_ ? s.x1 : x1_;
  y0_ = none || s.y0 < y0_ ? s.y0 : y0_;
  y1_ = none || s.y1 > y1_ ? s.y1 : y1_;
}

// The grid keeps the cells the segment reached: a bound, never less than what the index will take.
void FloorCost::removeSegment(Vec2 a, Vec2 b, double halfWidth) {
  --segments_;
  if (entries_ != kAll) {
    entries_ -= spanOf(a, b, halfWidth).cells();
  }
}

void FloorCost::add(const FloorCost& o) {
  segments_ += o.segments_;
  entries_ = plus(entries_, o.entries_);
  if (o.x1_ < o.x0_) {
    return;
  }
  const bool none = x1_ < x0_;
  x0_ = none ? o.x0_ : std::min(x0_, o.x0_);
  x1_ = none ? o.x1_ : std::max(x1_, o.x1_);
  y0_ = none ? o.y0_ : std::min(y0_, o.y0_);
  y1_ = none ? o.y1_ : std::max(y1_, o.y1_);
}

uint64_t FloorCost::gridCells() const {
  return x1_ < x0_ ? 0 : Span{x0_, x1_, y0_, y1_}.cells();
}

// The segments (with the spare capacity of none: they are reserved), the cells' entries, and the grid's
// start of each cell with the copy that places the entries; the cells' 16-bit marks of the squares their
// segments reach are made after that copy is gone, in less than its place.
uint64_t FloorCost::bytes() const {
  return plus(plus(times(segments_, sizeof(FloorIndex::Segment)), times(entries_, sizeof(uint32_t))),
              times(plus(gridCells(), 1), 2 * sizeof(uint32_t)));
}

void FloorIndex::addLines(const std::vector<std::vector<Vec2>>& lines, double width) {
  if (!(width > 0) || !(width < kFarthest)) {
    throw std::invalid_argument(
        fmt::format("a line's width must be more than 0 and less than {:g} m", kFarthest));
  }
  FloorCost cost = cost_;
  for (const std::vector<Vec2>& points : lines) {
    for (size_t i = 0; i < points.size(); ++i) {
      if (!(std::fabs(points[i].x) <= kFarthest) || !(std::fabs(points[i].y) <= kFarthest)) {
        throw std::invalid_argument(
            fmt::format("a line's points must lie within {:g} m of the origin", kFarthest));
      }
      if (i > 0) {
        cost.addSegment(points[i - 1], points[i], width / 2);
      }
    }
  }
  if (cost.bytes() > kMostBytes) {
    throw std::length_error(fmt::format("the lines and their index would take {:.0f} MiB, more than {} MiB",
                                        static_cast<double>(cost.bytes()) / (1 << 20), kMostBytes >> 20));
  }
  segments_.reserve(cost.segments());
  for (const std::vector<Vec2>& points : lines) {
    for (size_t i = 1; i < points.size(); ++i) {
      const Vec2 a = points[i - 1], b = points[i];
      const double grow = width / 2 + 1e-9;
      segments_.push_back(Segment{a, b, width / 2,
                                  Box{std::fmin(a.x, b.x) - grow, std::fmin(a.y, b.y) - grow,
                                      std::fmax(a.x, b.x) + grow, std::fmax(a.y, b.y) + grow}});
    }
  }
  cost_ = cost;
  index();
}

void FloorIndex::index() {
  const auto span = [](const Segment& s) { return spanOf(s.a, s.b, s.halfWidth); };
  // The old index goes before the new one is built, so that the two never take memory at once.
  x0_ = y0_ = nx_ = ny_ = 0;
  start_ = {};
  entries_ = {};
  reached_ = {};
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
  {
    std::vector<uint32_t> next(start_.begin(), start_.end() - 1);
    each([&](size_t cell, uint32_t index) { entries_[next[cell]++] = index; });
  }
  markReached();
}

// A square is marked when a segment's box grown by a micrometre reaches it, and in the first and last cells
// of the segment's span (those between are marked whole) when also the rectangle about the segment that
// holds its round ends, half a line plus that micrometre to either side of it and beyond its ends, reaches
// it: a micrometre is far above what a point's coordinates and distances round by anywhere within
// kFarthest, so that a point whose square is not marked lies outside every box of its cell, or farther
// than the half width from its segment, for certain.
void FloorIndex::markReached() {
  static_assert(kQuarters * kQuarters <= 16);
  reached_.assign(static_cast<size_t>(nx_ * ny_), 0);
  constexpr double kSquare = kCell / kQuarters, kMargin = 1e-6;
  constexpr auto q = static_cast<int64_t>(kQuarters);
  constexpr unsigned kRow = (1u << kQuarters) - 1, kColumn = 0x1111u;  // a row, and a column, of squares
  const auto square = [](double v) { return static_cast<int64_t>(std::floor(v / kSquare)); };
  // The squares of cell c (along one axis) from square s0 to s1, as bits of one row.
  const auto within = [](int64_t c, int64_t s0, int64_t s1) {
    const int64_t lo = std::max<int64_t>(s0 - c * q, 0), hi = std::min<int64_t>(s1 - c * q, q - 1);
    return lo > hi ? 0u : ((1u << (hi - lo + 1)) - 1) << lo;
  };
  const auto rows = [](unsigned bits) {
    unsigned out = 0;
    for (unsigned y = 0; y < kQuarters; ++y) {
      out |= (bits >> y & 1u) != 0 ? kRow << (y * kQuarters) : 0u;
    }
    return out;
  };
  for (const Segment& s : segments_) {
    const Span one = spanOf(s.a, s.b, s.halfWidth);
    const int64_t sx0 = square(s.reach.x0 - kMargin), sx1 = square(s.reach.x1 + kMargin);
    const int64_t sy0 = square(s.reach.y0 - kMargin), sy1 = square(s.reach.y1 + kMargin);
    const unsigned left = within(one.x0, sx0, sx1) * kColumn, right = within(one.x1, sx0, sx1) * kColumn;
    const unsigned bottom = rows(within(one.y0, sy0, sy1)), top = rows(within(one.y1, sy0, sy1));
    // The rectangle: a square's centre c reaches it when u.(c - a) lies within the segment's length and
    // |n.(c - a)| within half a line, each grown by the micrometre and by half the square's extent along u
    // or n (the same for both).
    const double length = std::hypot(s.b.x - s.a.x, s.b.y - s.a.y);
    const double ux = length > 0 ? (s.b.x - s.a.x) / length : 0,
                 uy = length > 0 ? (s.b.y - s.a.y) / length : 0;
    const double grown = s.halfWidth + kMargin + (std::fabs(ux) + std::fabs(uy)) * kSquare / 2;
    // Only for a span of a few cells: a line as narrow as a cell, whose segments' boxes reach far beyond
    // its edges on a diagonal (a wide line's boxes lie mostly within it, and its span has many more edge
    // cells to work out).
    const bool narrow = one.x1 - one.x0 < 4 && one.y1 - one.y0 < 4 && length > 0;
    const auto rectangle = [&](int64_t cx, int64_t cy, unsigned bits) {
      if (!narrow) {
        return bits;
      }
      unsigned out = 0;
      for (unsigned left = bits; left != 0; left &= left - 1) {
        const auto n = static_cast<unsigned>(std::countr_zero(left));
        const double x = (static_cast<double>(cx * q + n % kQuarters) + 0.5) * kSquare - s.a.x;
        const double y = (static_cast<double>(cy * q + n / kQuarters) + 0.5) * kSquare - s.a.y;
        const double along = x * ux + y * uy, across = y * ux - x * uy;
        if (std::fabs(across) <= grown && along >= -grown && along <= length + grown) {
          out |= 1u << n;
        }
      }
      return out;
    };
    const int64_t last = one.x1 - one.x0;
    for (int64_t cy = one.y0; cy <= one.y1; ++cy) {
      const bool edge = cy == one.y0 || cy == one.y1;
      const unsigned ys = (cy == one.y0 ? bottom : ~0u) & (cy == one.y1 ? top : ~0u);
      uint16_t* const marks = reached_.data() + (cy - y0_) * nx_ + (one.x0 - x0_);
      const auto mark = [&](int64_t i, unsigned bits) {
        marks[i] = static_cast<uint16_t>(marks[i] | rectangle(one.x0 + i, cy, bits));
      };
      mark(0, ys & left & (last == 0 ? right : ~0u));
      for (int64_t i = 1; i < last; ++i) {
        if (edge) {
          mark(i, ys);
        } else {
          marks[i] = static_cast<uint16_t>(marks[i] | ys);
        }
      }
      if (last > 0) {
        mark(last, ys & right);
      }
    }
  }
}

void FloorIndex::cellOf(double gx, double gy, Near& near) const {
  const int64_t fx = floorToInt(gx), fy = floorToInt(gy);
  near.x0 = static_cast<double>(fx);
  near.x1 = near.x0 + 1;
  near.y0 = static_cast<double>(fy);
  near.y1 = near.y0 + 1;
  near.reached = 0;
  const int64_t cx = fx - x0_, cy = fy - y0_;
  if (cx < 0 || cy < 0 || cx >= nx_ || cy >= ny_) {
    return;
  }
  near.cell = static_cast<size_t>(cy * nx_ + cx);
  near.reached = reached_[near.cell];
  if (near.reached != 0) {
    const uint32_t first = start_[near.cell], end = start_[near.cell + 1];
    const uint32_t* const at = std::lower_bound(entries_.data() + first, entries_.data() + end, near.segment);
    near.from = at == entries_.data() + end ? first : static_cast<uint32_t>(at - entries_.data());
  }
}

inline bool FloorIndex::darkens(const Segment& s, Vec2 p) {
  return s.reach.holds(p) && distanceToSegment(p, s.a, s.b) <= s.halfWidth;
}

uint32_t FloorIndex::darkFrom(uint32_t from, uint32_t to, Vec2 p) const {
  for (uint32_t k = from; k < to; ++k) {
    if (darkens(segments_[entries_[k]], p)) {
      return k;
    }
  }
  return to;
}

bool FloorIndex::darkIn(Near& near, Vec2 p) const {
  const auto dark = [&](uint32_t k) { return darkens(segments_[entries_[k]], p); };
  const uint32_t first = start_[near.cell], end = start_[near.cell + 1], from = near.from;
  uint32_t k = from;
  while (k < end && !dark(k)) {
    ++k;
  }
  if (k == end) {
    k = first;
    while (k < from && !dark(k)) {
      ++k;
    }
    if (k == from) {
      return false;
    }
  }
  near.from = k;
  near.segment = entries_[k];
  return true;
}

}  // namespace linecar::world
