// What the line camera's sensor sees of the floor: the floor's brightness along the camera's line, spread by
// the lens, darker towards the ends of the field, scaled by the room's light, on a floor that is not
// uniformly light, with sensor noise. Every noise source is seeded: the same seed gives the same pictures.
#ifndef LINECAR_SIM_WORLD_CAMERA_VIEW_H
#define LINECAR_SIM_WORLD_CAMERA_VIEW_H

#include <array>
#include <cstdint>
#include <limits>
#include <vector>

#include "sim/world/car.h"
#include "sim/world/track.h"
#include "sim/world/world_config.h"

namespace linecar::world {

class CameraView {
 public:
  static constexpr int kPixels = 128;

  CameraView(const Track& track, const CameraOptics& optics, uint64_t seed);

  // Brightness of sensor pixels 0..127 with the car where it is; sensor pixel k is camera sample k + 1 (the
  // firmware's sample 0 is taken before the readout starts).
  std::array<double, kPixels> frame(const Car& car);
  // The floor's own brightness at a point, unevenness included, under the reference light.
  double floorBrightness(Vec2 p) const;

 private:
  // The corner levels of the unevenness lattice's square (fx, fy) .. (fx1, fy1) = (fx + 1, fy + 1), and
  // the differences along x the blend takes of them (d10 = c10 - c00, d11 = c11 - c01).
  struct Lattice {
    double fx = std::numeric_limits<double>::quiet_NaN(), fy = fx, fx1 = fx, fy1 = fx;
    double c00 = 0, c01 = 0, d10 = 0, d11 = 0;
    bool holds(double gx, double gy) const { return gx >= fx && gx < fx1 && gy >= fy && gy < fy1; }
  };
  double unevenness(Vec2 p, Lattice& near) const;
  // The unevenness of a floor that has some.
  double unevenLevel(Vec2 p, Lattice& near) const;
  // The unevenness of two points at lattice coordinates (gx[n], gy[n]) in `square`.
  Pair blend(const Lattice& square, Pair gx, Pair gy) const;
  Lattice corners(double fx, double fy) const;
  double floorBrightness(Vec2 p, Lattice& near) const;
  double gaussian();

  const Track& track_;
  CameraOptics optics_;
  uint64_t seed_;
  uint64_t noiseState_;
  std::vector<double> kernel_;     // weights of the sub-sample points round a pixel's centre
  std::vector<Pair> kernelPairs_;  // each weight twice, for two pixels at once
  int reach_ = 0;                  // sub-sample points the lens reaches beyond a pixel on either side
  std::vector<double> floor_;      // the floor's lines at each sub-sample point of the last frame
  // The floor at each sub-sample point, where the lens's sums take it: levels_[m + kSub] holds point m in
  // its first lane and levels_[m] in its second, so that levels_[kSub + m] = (point m, point m + kSub).
  std::vector<Pair> levels_;
  // How far left of the field's centre each sub-sample point looks, for a field `lateralWidth_` wide.
  std::vector<double> lateral_;
  double lateralWidth_ = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> shade_;  // each pixel's fall-off times the room's light
};

}  // namespace linecar::world

#endif
