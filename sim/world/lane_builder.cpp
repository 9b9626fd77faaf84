#include "sim/world/lane_builder.h"

#include <fmt/format.h>

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>

#include "sim/world/track.h"

namespace linecar::world {
namespace {

// Arcs and straights are laid out in steps this long; short against the 6 mm a camera pixel covers.
constexpr double kStep = 0.002;
// A lane closes when its end lies this near its start, heading the same way.
constexpr double kCloseDistance = 0.01;
constexpr double kCloseAngle = 0.01;

double wrapAngle(double a) {
  return std::remainder(a, 2 * std::numbers::pi);
}

}  // namespace

void LaneBuilder::Side::flush() {
  if (run.size() >= 2) {
    lines.push_back(run);
  }
  run.clear();
}

LaneBuilder::LaneBuilder(Pose start, double laneWidth, double lineWidth)
    : begin_(start), pose_(start), half_(laneWidth / 2), lineWidth_(lineWidth) {
  if (!(laneWidth > 0) || !(lineWidth > 0) || lineWidth >= laneWidth) {
    throw std::invalid_argument("the lane must be wider than its lines, and both more than 0");
  }
  if (!(std::fabs(start.position.x) <= kHallHalfSize) || !(std::fabs(start.position.y) <= kHallHalfSize) ||
      !std::isfinite(start.heading) || !(laneWidth < kHallHalfSize)) {
    throw std::invalid_argument("the lane must start within 30 m of the origin, with a finite heading");
  }
  centre_.push_back(pose_.position);
  centreAlong_.push_back(0.0);
  mark(0.0, Borders{});
}

void LaneBuilder::mark(double pieceAlong, const Borders& borders) {
  const Vec2 n{-std::sin(pose_.heading), std::cos(pose_.heading)};
  const auto visible = [&](Border border, bool isLeft) {
    if (along_ < innerHoldUntil_ && isLeft == innerIsLeft_) {
      return false;
    }
    switch (border) {
      case Border::Solid:
        return true;
      case Border::Dashed:
        return std::fmod(pieceAlong, borders.dash + borders.gap) < borders.dash;
      case Border::None:
        return false;
    }
    return false;
  };
  const auto put = [&](Side& side, bool isLeft, Border border, double sign) {
    if (visible(border, isLeft)) {
      extend(side, along(pose_.position, n, sign * half_));
    } else if (!(along_ < innerHoldUntil_ && isLeft == innerIsLeft_)) {
      side.flush();
    }
  };
  put(left_, true, borders.left, 1.0);
  put(right_, false, borders.right, -1.0);
}

void LaneBuilder::extend(Side& side, Vec2 point) {
  if (!side.run.empty()) {
    floorCost_.addSegment(side.run.back(), point, lineWidth_ / 2);
  }
  side.run.push_back(point);
}

void LaneBuilder::shorten(Side& side) {
  if (side.run.size() >= 2) {
    floorCost_.removeSegment(side.run[side.run.size() - 2], side.run.back(), lineWidth_ / 2);
  }
  side.run.pop_back();
}

void LaneBuilder::begin(bool crossing) {
  crossingPiece_.push_back(crossing);
}

void LaneBuilder::step(double length, double curvature, const Borders& borders) {
  // A piece shorter than a line is wide lays no line a camera could follow, and one of 1e-300 m none at
  // all: the lane of such a piece has no length to place a car on.
  if (!(length >= lineWidth_) || !std::isfinite(length)) {
    throw std::invalid_argument(fmt::format(
        "a piece must be at least a line's width long ({:g} m), and this one is {:g} m", lineWidth_, length));
  }
  // At 2 mm steps a lane of kMaxLength is 250,000 points; a mistyped length (1e9 m) would take all memory.
  if (!(along_ + length <= kMaxLength)) {
    throw std::invalid_argument(
        fmt::format("the lane must be at most {:g} m long in all, and this piece makes it {:g} m", kMaxLength,
                    along_ + length));
  }
  // A dash shorter than the line is wide is a dot, and a shorter gap is closed by the dashes' round ends.
  if (borders.left == Border::Dashed || borders.right == Border::Dashed) {
    if (!(borders.dash >= lineWidth_) || !(borders.gap >= lineWidth_)) {
      throw std::invalid_argument(
          fmt::format("dashes and gaps must be at least a line's width long ({:g} m)", lineWidth_));
    }
  }
  const int n = std::max(1, static_cast<int>(std::ceil(length / kStep)));
  const double ds = length / n;
  for (int i = 1; i <= n; ++i) {
    pose_.heading += curvature * ds / 2;
    pose_.position.x += ds * std::cos(pose_.heading);
    pose_.position.y += ds * std::sin(pose_.heading);
    if (!(std::fabs(pose_.position.x) <= kHallHalfSize) || !(std::fabs(pose_.position.y) <= kHallHalfSize)) {
      throw std::invalid_argument(
          "the lane leaves the hall a track fits in: 30 m from the origin either way");
    }
    pose_.heading += curvature * ds / 2;
    along_ += ds;
    centre_.push_back(pose_.position);
    centreAlong_.push_back(along_);
    segmentPiece_.push_back(static_cast<uint32_t>(crossingPiece_.size()));
    mark(i * ds, borders);
  }
}

LaneBuilder& LaneBuilder::straight(double length, Borders borders) {
  begin(false);
  step(length, 0.0, borders);
  return *this;
}

LaneBuilder& LaneBuilder::arc(double radius, double angle, Borders borders) {
  if (!(radius > half_ + lineWidth_ / 2)) {
    throw std::invalid_argument("the radius must be more than half the lane width and half a line (" +
                                std::to_string(half_ + lineWidth_ / 2) + " m), or the inner border folds");
  }
  if (along_ < innerHoldUntil_) {
    throw std::invalid_argument("a corner needs a straight of at least half the lane width after it");
  }
  begin(false);
  step(radius * std::fabs(angle), angle >= 0 ? 1.0 / radius : -1.0 / radius, borders);
  return *this;
}

LaneBuilder& LaneBuilder::crossing(double length) {
  begin(true);
  step(length, 0.0, Borders{Border::None, Border::None});
  return *this;
}

LaneBuilder& LaneBuilder::corner(bool left) {
  // The straight before the corner: the centre path's last stretch that did not turn.
  double straightBefore = 0.0;
  for (size_t i = centre_.size(); i-- > 1;) {
    const Vec2 d = sub(centre_[i], centre_[i - 1]);
    const double len = std::sqrt(dot(d, d));
    if (len == 0 || std::fabs(wrapAngle(std::atan2(d.y, d.x) - pose_.heading)) > 1e-6) {
      break;
    }
    straightBefore += len;
  }
  if (straightBefore < half_ - 1e-9 || along_ < innerHoldUntil_) {
    throw std::invalid_argument("a corner needs a straight of at least half the lane width (" +
                                std::to_string(half_) + " m) on either side");
  }
  const Vec2 p = pose_.position;
  const Vec2 t{std::cos(pose_.heading), std::sin(pose_.heading)};
  const Vec2 n{-t.y, t.x};
  const double sign = left ? 1.0 : -1.0;  // side of the inner border
  Side& inner = left ? left_ : right_;
  Side& outer = left ? right_ : left_;
  // The inner border ends where it meets the new direction's inner border, half a lane before the corner.
  while (!inner.run.empty() && dot(sub(inner.run.back(), p), t) > -half_ + 1e-9) {
    shorten(inner);
  }
  if (!inner.run.empty()) {
    extend(inner, along(along(p, t, -half_), n, sign * half_));
  }
  if (!outer.run.empty()) {
    extend(outer, along(along(p, t, half_), n, -sign * half_));
  }
  begin(false);
  corners_.push_back(pose_);
  pose_.heading += sign * std::numbers::pi / 2;
  innerHoldUntil_ = along_ + half_ - 1e-9;
  innerIsLeft_ = left;
  return *this;
}

bool LaneBuilder::closes() const {
  const Vec2 gap = sub(pose_.position, centre_.front());
  return std::sqrt(dot(gap, gap)) < kCloseDistance &&
         std::fabs(wrapAngle(pose_.heading - begin_.heading)) < kCloseAngle;
}

std::optional<LaneBuilder::Overlap> LaneBuilder::overlap() const {
  // The centre path's segments listed by the cells their boxes touch, as one grid over the path (a first
  // pass counts each cell's segments, a second places them in the path's order); each pair of a cell tried.
  // A pass through a cell is some 25 steps; a cell that many passes share makes the lane lie over itself,
  // and the pairs would grow with the square of the passes. Of all that is found, what comes first along the
  // path is reported.
  constexpr double kCell = 0.05;  // m
  constexpr uint32_t kMostSteps = 256;
  const auto cellOf = [](double v) { return floorToInt(v / kCell); };
  const auto cross = [](Vec2 a, Vec2 b) { return a.x * b.y - a.y * b.x; };
  const size_t segments = centre_.size() - 1;
  if (segments < 2) {
    return std::nullopt;
  }
  int64_t x0 = cellOf(centre_[0].x), x1 = x0, y0 = cellOf(centre_[0].y), y1 = y0;
  for (const Vec2& p : centre_) {
    x0 = std::min(x0, cellOf(p.x));
    x1 = std::max(x1, cellOf(p.x));
    y0 = std::min(y0, cellOf(p.y));
    y1 = std::max(y1, cellOf(p.y));
  }
  const int64_t nx = x1 - x0 + 1;
  std::vector<uint32_t> start(static_cast<size_t>(nx * (y1 - y0 + 1)) + 1, 0);
  const auto each = [&](const auto& visit) {
    for (uint32_t j = 0; j < segments; ++j) {
      const Vec2 c = centre_[j], d = centre_[j + 1];
      for (int64_t cy = cellOf(std::fmin(c.y, d.y)); cy <= cellOf(std::fmax(c.y, d.y)); ++cy) {
        for (int64_t cx = cellOf(std::fmin(c.x, d.x)); cx <= cellOf(std::fmax(c.x, d.x)); ++cx) {
          visit(static_cast<size_t>((cy - y0) * nx + (cx - x0)), j);
        }
      }
    }
  };
  each([&](size_t cell, uint32_t) { ++start[cell + 1]; });
  for (size_t c = 1; c < start.size(); ++c) {
    start[c] += start[c - 1];
  }
  std::vector<uint32_t> listed(start.back());
  std::vector<uint32_t> next(start.begin(), start.end() - 1);
  each([&](size_t cell, uint32_t j) { listed[next[cell]++] = j; });

  const bool closed = closes();
  std::optional<Overlap> found;
  uint32_t foundAt = 0;  // the later segment of what was found
  const auto report = [&](uint32_t i, uint32_t j, bool crowded) {
    if (!found || j < foundAt) {
      found = Overlap{static_cast<int>(segmentPiece_[i]), static_cast<int>(segmentPiece_[j]), crowded};
      foundAt = j;
    }
  };
  for (size_t cell = 0; cell + 1 < start.size(); ++cell) {
    const uint32_t first = start[cell], end = start[cell + 1];
    if (end - first > kMostSteps) {
      report(listed[first], listed[first + kMostSteps], true);
    }
    for (uint32_t n = first; n < end && n - first <= kMostSteps; ++n) {
      const uint32_t j = listed[n];
      const Vec2 c = centre_[j], d = centre_[j + 1];
      const uint32_t secondPiece = segmentPiece_[j];
      // The cell lists segments in the path's order, so those of j's own piece end its earlier ones.
      for (uint32_t m = first; m < n && segmentPiece_[listed[m]] != secondPiece; ++m) {
        const uint32_t i = listed[m];
        const uint32_t firstPiece = segmentPiece_[i];
        double apart = centreAlong_[j] - centreAlong_[i];
        if (closed) {
          apart = std::fmin(apart, along_ - apart);
        }
        // Steps of one piece, of two crossing pieces, or less than a lane width apart along the path
        // (where a closed lane meets its start) are no crossing.
        if (firstPiece == secondPiece ||
            (crossingPiece_[firstPiece - 1] && crossingPiece_[secondPiece - 1]) || apart < 2 * half_) {
          continue;
        }
        const Vec2 a = centre_[i], b = centre_[i + 1];
        const double o1 = cross(sub(b, a), sub(c, a)), o2 = cross(sub(b, a), sub(d, a));
        const double o3 = cross(sub(d, c), sub(a, c)), o4 = cross(sub(d, c), sub(b, c));
        if (((o1 < 0 && o2 > 0) || (o1 > 0 && o2 < 0)) && ((o3 < 0 && o4 > 0) || (o3 > 0 && o4 < 0))) {
          report(i, j, false);
        }
      }
    }
  }
  return found;
}

void LaneBuilder::addTo(Track& track, bool asLane) const {
  Side left = left_, right = right_;
  left.flush();
  right.flush();
  std::vector<std::vector<Vec2>> lines = left.lines;
  lines.insert(lines.end(), right.lines.begin(), right.lines.end());
  track.addLines(lines, lineWidth_);
  if (!asLane) {
    return;
  }
  track.setLane(LanePath(centre_, centreAlong_, corners_, 2 * half_, lineWidth_, closes()));
}

}  // namespace linecar::world
