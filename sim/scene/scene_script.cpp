#include "sim/scene/scene_script.h"

#include <random>

namespace linecar::scene {

namespace {

// Windows of the line search, and the crop: samples 0..13 and 118..127 are flattened, so lines are drawn
// inside 16..115 with room for their width.
constexpr int kRightLow = 18, kRightHigh = 46;
constexpr int kCentreLow = 54, kCentreHigh = 72;
constexpr int kLeftLow = 82, kLeftHigh = 112;

// 1.0 ms high in a 20 ms period is the stick at one end, 2.0 ms at the other (bus cycles at 48 MHz).
constexpr uint64_t kPeriod = 960'000;

enum class Kind { Lane, LeftOnly, RightOnly, Centre, LeftCentre, RightCentre, None, All };

class Drawer {
 public:
  explicit Drawer(uint64_t seed) : random_(seed) {}

  int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  bool chance(double p) { return std::bernoulli_distribution(p)(random_); }

  View view(Kind kind) {
    View v;
    const bool r =
        kind == Kind::Lane || kind == Kind::RightOnly || kind == Kind::RightCentre || kind == Kind::All;
    const bool c =
        kind == Kind::Centre || kind == Kind::LeftCentre || kind == Kind::RightCentre || kind == Kind::All;
    const bool l =
        kind == Kind::Lane || kind == Kind::LeftOnly || kind == Kind::LeftCentre || kind == Kind::All;
    v.right = r ? between(kRightLow, kRightHigh) : 0;
    v.centre = c ? between(kCentreLow, kCentreHigh) : 0;
    v.left = l ? between(kLeftLow, kLeftHigh) : 0;
    return v;
  }

  Kind kind() {
    // Weighted towards the views that drive the segments: one border missing (turns) and no line (crossings).
    const int k = between(0, 15);
    if (k < 4)
      return Kind::Lane;
    if (k < 6)
      return Kind::LeftOnly;
    if (k < 8)
      return Kind::RightOnly;
    if (k < 10)
      return Kind::Centre;
    if (k < 11)
      return Kind::LeftCentre;
    if (k < 12)
      return Kind::RightCentre;
    if (k < 15)
      return Kind::None;
    return Kind::All;
  }

  Pulses pulses() {
    if (chance(0.2)) {
      return {};  // receiver off
    }
    return {static_cast<uint64_t>(between(48'000, 96'000)), kPeriod};
  }

 private:
  std::mt19937_64 random_;
};

}  // namespace

Script drawScript(uint64_t seed, int frames) {
  Drawer draw(seed);
  Script script;
  script.frames.reserve(static_cast<size_t>(frames));
  int frame = 0;
  while (frame < frames) {
    const Kind kind = draw.kind();
    const int hold = draw.chance(0.3) ? draw.between(15, 60) : draw.between(1, 12);
    const int edgesLow = draw.between(0, 2);
    const int edgesHigh = edgesLow + draw.between(0, 5);
    View view = draw.view(kind);
    for (int i = 0; i < hold && frame < frames; ++i, ++frame) {
      FrameEvents events;
      if (draw.chance(0.15)) {
        view = draw.view(kind);  // the lines wander within their windows
      }
      events.view = view;
      events.encoderEdges = draw.between(edgesLow, edgesHigh);
      events.pressButton = draw.chance(0.02);
      if (draw.chance(0.01)) {
        events.console.push_back(draw.chance(0.5) ? '1' : '0');
      }
      if (draw.chance(0.005)) {
        events.drive = draw.pulses();
      }
      if (draw.chance(0.005)) {
        events.steering = draw.pulses();
      }
      script.frames.push_back(events);
    }
  }
  const int samples = frames * 10;
  script.accelerations.reserve(static_cast<size_t>(samples));
  for (int i = 0; i < samples; ++i) {
    script.accelerations.push_back({draw.between(-2000, 2000) / 1000.0, draw.between(-2000, 2000) / 1000.0,
                                    draw.between(500, 1500) / 1000.0});
  }
  return script;
}

}  // namespace linecar::scene
