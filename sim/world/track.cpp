#include "sim/world/track.h"

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace world {
namespace {

// Arcs and straights are laid out in steps this long; short against the 6 mm a camera pixel covers.
constexpr double kStep = 0.002;
constexpr double kLaneWidth = 0.44;
constexpr double kLineWidth = 0.025;

double distanceToSegment(Vec2 p, Vec2 a, Vec2 b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double len2 = dx * dx + dy * dy;
  double t = len2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0.0;
  t = std::fmax(0.0, std::fmin(1.0, t));
  const double cx = a.x + t * dx - p.x, cy = a.y + t * dy - p.y;
  return std::sqrt(cx * cx + cy * cy);
}

}  // namespace

void Track::addLine(std::vector<Vec2> points, double width) {
  const double half = width / 2;
  for (size_t i = 1; i < points.size(); ++i) {
    const Segment segment{points[i - 1], points[i], half};
    const auto index = static_cast<uint32_t>(segments_.size());
    segments_.push_back(segment);
    const auto lo = [&](double a, double b) {
      return static_cast<int64_t>(std::floor((std::fmin(a, b) - half) / kCell));
    };
    const auto hi = [&](double a, double b) {
      return static_cast<int64_t>(std::floor((std::fmax(a, b) + half) / kCell));
    };
    for (int64_t cx = lo(segment.a.x, segment.b.x); cx <= hi(segment.a.x, segment.b.x); ++cx) {
      for (int64_t cy = lo(segment.a.y, segment.b.y); cy <= hi(segment.a.y, segment.b.y); ++cy) {
        cells_[cellKey(cx, cy)].push_back(index);
      }
    }
  }
}

bool Track::isDark(Vec2 p) const {
  const auto cell = cells_.find(
      cellKey(static_cast<int64_t>(std::floor(p.x / kCell)), static_cast<int64_t>(std::floor(p.y / kCell))));
  if (cell == cells_.end()) {
    return false;
  }
  for (const uint32_t index : cell->second) {
    const Segment& s = segments_[index];
    if (distanceToSegment(p, s.a, s.b) <= s.halfWidth) {
      return true;
    }
  }
  return false;
}

Track::LaneBuilder::LaneBuilder(Pose start, double laneWidth, double lineWidth)
    : pose_(start), half_(laneWidth / 2), lineWidth_(lineWidth) {
  step(0.0, 0.0);
}

void Track::LaneBuilder::step(double length, double curvature) {
  const int n = std::max(1, static_cast<int>(std::ceil(length / kStep)));
  const double ds = length / n;
  for (int i = 0; i < (length > 0 ? n : 1); ++i) {
    if (length > 0) {
      pose_.heading += curvature * ds / 2;
      pose_.position.x += ds * std::cos(pose_.heading);
      pose_.position.y += ds * std::sin(pose_.heading);
      pose_.heading += curvature * ds / 2;
    }
    const double nx = -std::sin(pose_.heading), ny = std::cos(pose_.heading);
    left_.push_back({pose_.position.x + half_ * nx, pose_.position.y + half_ * ny});
    right_.push_back({pose_.position.x - half_ * nx, pose_.position.y - half_ * ny});
  }
}

Track::LaneBuilder& Track::LaneBuilder::straight(double length) {
  step(length, 0.0);
  return *this;
}

Track::LaneBuilder& Track::LaneBuilder::arc(double radius, double angle) {
  step(radius * std::fabs(angle), angle >= 0 ? 1.0 / radius : -1.0 / radius);
  return *this;
}

void Track::LaneBuilder::addTo(Track& track) const {
  track.addLine(left_, lineWidth_);
  track.addLine(right_, lineWidth_);
}

std::vector<std::string> Track::names() {
  return {"straight", "oval", "corner", "crossing"};
}

Track Track::named(const std::string& name) {
  constexpr double kPi = std::numbers::pi;
  Track track;
  const Pose origin{{0.0, 0.0}, 0.0};
  if (name == "straight") {
    LaneBuilder(origin, kLaneWidth, kLineWidth).straight(30.0).addTo(track);
  } else if (name == "oval") {
    LaneBuilder(origin, kLaneWidth, kLineWidth)
        .straight(3.0)
        .arc(1.2, kPi)
        .straight(3.0)
        .arc(1.2, kPi)
        .addTo(track);
  } else if (name == "corner") {
    LaneBuilder(origin, kLaneWidth, kLineWidth).straight(2.0).arc(0.5, kPi / 2).straight(3.0).addTo(track);
  } else if (name == "crossing") {
    LaneBuilder(origin, kLaneWidth, kLineWidth).straight(6.0).addTo(track);
    LaneBuilder({{3.0, -3.0}, kPi / 2}, kLaneWidth, kLineWidth).straight(6.0).addTo(track);
  } else {
    throw std::invalid_argument("unknown track \"" + name + "\"");
  }
  track.setStart(Pose{{0.3, 0.0}, 0.0});
  return track;
}

}  // namespace world
