// The floor: light, with dark lines of a given width along polylines. Coordinates in metres.
#ifndef LINECAR_SIM_WORLD_TRACK_H
#define LINECAR_SIM_WORLD_TRACK_H

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace world {

struct Vec2 {
  double x = 0.0;
  double y = 0.0;
};

struct Pose {
  Vec2 position;
  double heading = 0.0;  // radians, counter-clockwise from +x
};

class Track {
 public:
  // Brightness of the floor and of a line under the reference light (0 black .. 1 white).
  static constexpr double kFloor = 0.85;
  static constexpr double kLine = 0.12;

  void addLine(std::vector<Vec2> points, double width);
  bool isDark(Vec2 p) const;
  double brightness(Vec2 p) const { return isDark(p) ? kLine : kFloor; }
  Pose start() const { return start_; }
  void setStart(Pose pose) { start_ = pose; }

  // A lane of two border lines `laneWidth` apart along a centre path made of straights and arcs.
  class LaneBuilder {
   public:
    LaneBuilder(Pose start, double laneWidth, double lineWidth);
    LaneBuilder& straight(double length);
    // Positive angle turns left (counter-clockwise).
    LaneBuilder& arc(double radius, double angle);
    void addTo(Track& track) const;

   private:
    void step(double length, double curvature);
    Pose pose_;
    double half_;
    double lineWidth_;
    std::vector<Vec2> left_, right_;
  };

  // Named tracks: "straight", "oval", "corner" (a lane with a 90-degree left bend of 0.5 m radius),
  // "crossing" (two straight lanes crossing at right angles).
  static Track named(const std::string& name);
  static std::vector<std::string> names();

 private:
  // One straight piece of a line; the floor is indexed by square cells, each listing the segments that
  // come within a half line width of it.
  struct Segment {
    Vec2 a, b;
    double halfWidth;
  };
  static constexpr double kCell = 0.05;
  static int64_t cellKey(int64_t cx, int64_t cy) { return cx * 1'000'003 + cy; }
  std::vector<Segment> segments_;
  std::unordered_map<int64_t, std::vector<uint32_t>> cells_;
  Pose start_;
};

}  // namespace world

#endif
