// The world's figures in one place: the car (geometry, drive, wheel encoder, where its camera looks), what
// the camera's optics and the room's light do to the picture, the track and the seed of every noise source.
// Each calibrated figure says where it comes from in world_config.cpp; sim/world/README.md gives the
// derivations and the sweep that checks them.
#ifndef LINECAR_SIM_WORLD_WORLD_CONFIG_H
#define LINECAR_SIM_WORLD_WORLD_CONFIG_H

#include <cstdint>

#include "sim/world/track.h"

namespace linecar::world {

struct CarFigures {
  double wheelbase = 0.17;       // m from the rear (driven) axle to the front (steered) axle
  double trackWidth = 0.16;      // m between the left and the right wheels' middles
  double maxSteer = 0.40;        // rad of front-wheel angle at a full servo deflection
  double topSpeed = 2.0;         // m/s of a driven wheel at 100 % drive
  double motorTau = 0.12;        // s, time constant of a driven wheel's speed
  double edgesPerMetre = 100.0;  // encoder edges (rising and falling) per metre the left driven wheel rolls
  // For comparison only: an encoder that counts the distance of the rear axle's middle (the mean of both
  // wheels) instead of the left wheel.
  bool encoderOnAxleMiddle = false;
  double lookahead = 0.30;   // m from the rear axle to the line of floor the camera sees
  double fieldWidth = 0.80;  // m of floor across the camera's 128 samples

  // The figures of a car of this class matched to the firmware's constants (see world_config.cpp).
  static CarFigures calibrated();
};

// The defaults are a small fixed-focus lens on a 128-pixel line sensor over a light floor in room light;
// the sweep gives the range of each that the firmware still drives in.
struct CameraOptics {
  // Lens blur: standard deviation, in samples, of the spread of a floor point over the sensor. A lens focused
  // for the middle of the range is a little soft: 0.7 samples, against the 4 samples a 25 mm line covers.
  double blurSamples = 0.7;
  // Fall-off of the lens towards the ends of the field: brightness at the outermost sample relative to the
  // middle is 1 - falloff (the cos^4 vignette of a lens 35 to 40 degrees off axis, softened by its coating,
  // fitted by a parabola).
  double falloff = 0.25;
  // Light on the floor relative to the reference light the exposure is made for.
  double light = 1.0;
  // A floor that is not uniformly light: brightness varies by up to this fraction, smoothly over about
  // `unevennessScale` metres (wear, joins between boards, reflections).
  double floorUnevenness = 0.04;
  double unevennessScale = 0.30;
  // Sensor noise per sample and frame, standard deviation in brightness units (floor 0.85): 0.01 is about
  // 2 of the ADC's 256 levels with the floor near 70 % of full scale.
  double noiseSigma = 0.01;
};

struct WorldConfig {
  Track track;
  CarFigures car = CarFigures::calibrated();
  CameraOptics optics;
  uint64_t seed = 1;
};

}  // namespace linecar::world

#endif
