#include "sim/world/lane_builder.h"

#include <fmt/format.h>

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>

#include "sim/world/track.h"

namespace world {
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
      side.run.push_back(along(pose_.position, n, sign * half_));
    } else if (!(along_ < innerHoldUntil_ && isLeft == innerIsLeft_)) {
      side.flush();
    }
  };
  put(left_, true, borders.left, 1.0);
  put(right_, false, borders.right, -1.0);
}

void LaneBuilder::step(double length, double curvature, const Borders& borders) {
  if (!(length > 0) || !std::isfinite(length)) {
    throw std::invalid_argument("the length must be more than 0 m");
  }
  // At 2 mm steps a lane of kMaxLength is 250,000 points; a mistyped length (1e9 m) would take all memory.
  if (!(along_ + length <= kMaxLength)) {
    throw std::invalid_argument(
        fmt::format("the lane must be at most {:g} m long in all, and this piece makes it {:g} m", kMaxLength,
                    along_ + length));
  }
  if (borders.left == Border::Dashed || borders.right == Border::Dashed) {
    if (!(borders.dash > 0) || !(borders.gap > 0)) {
      throw std::invalid_argument("dashes and gaps must be longer than 0 m");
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
    mark(i * ds, borders);
  }
}

LaneBuilder& LaneBuilder::straight(double length, Borders borders) {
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
  step(radius * std::fabs(angle), angle >= 0 ? 1.0 / radius : -1.0 / radius, borders);
  return *this;
}

LaneBuilder& LaneBuilder::crossing(double length) {
  return straight(length, Borders{Border::None, Border::None});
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
    inner.run.pop_back();
  }
  if (!inner.run.empty()) {
    inner.run.push_back(along(along(p, t, -half_), n, sign * half_));
  }
  if (!outer.run.empty()) {
    outer.run.push_back(along(along(p, t, half_), n, -sign * half_));
  }
  corners_.push_back(pose_);
  pose_.heading += sign * std::numbers::pi / 2;
  innerHoldUntil_ = along_ + half_ - 1e-9;
  innerIsLeft_ = left;
  return *this;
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
  const Vec2 gap = sub(pose_.position, centre_.front());
  const bool closed = std::sqrt(dot(gap, gap)) < kCloseDistance &&
                      std::fabs(wrapAngle(pose_.heading - begin_.heading)) < kCloseAngle;
  track.setLane(LanePath(centre_, centreAlong_, corners_, 2 * half_, lineWidth_, closed));
}

}  // namespace world
