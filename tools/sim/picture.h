// The picture of a run: the floor with its lines seen from above, the car's path coloured by the steering
// command, markers where turn and crossing segments began and where the car stopped, the car's outline where
// it stopped and where it left the track, a legend and a scale bar, as a PNG.
#ifndef LINECAR_TOOLS_SIM_PICTURE_H
#define LINECAR_TOOLS_SIM_PICTURE_H

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/world/track.h"

namespace linecar::host {

struct PathPoint {
  world::Vec2 position;
  int steering = 0;  // the firmware's steering command, -127 (left) .. 127 (right)
};

struct Marker {
  enum class Kind { Start, Turn, Crossing, Stop, OffTrack };
  world::Vec2 position;
  Kind kind = Kind::Start;
};

// The car seen from above: its body along the heading from the rear axle's middle (the path's point), and
// its four wheels where they touch the floor (rear left, rear right, front left, front right), each marked
// when it is beyond the track.
struct CarOutline {
  world::Pose pose;
  double wheelbase = 0, trackWidth = 0;  // m
  std::array<world::Vec2, 4> wheels{};
  std::array<bool, 4> offTrack{};
};

struct PictureContent {
  std::function<bool(world::Vec2)> dark;  // where the floor carries a line
  world::Vec2 low, high;                  // the floor area to draw, metres
  std::vector<PathPoint> path;
  std::vector<Marker> markers;
  std::vector<CarOutline> cars;
  std::string title;
};

// The PNG file's bytes.
std::vector<uint8_t> drawPicture(const PictureContent& content);

}  // namespace linecar::host

#endif
