// The car on the floor: front-steered kinematics, two driven wheels with a first-order motor response, the
// distance its wheel encoder measures, and where the line camera looks.
#ifndef LINECAR_SIM_WORLD_CAR_H
#define LINECAR_SIM_WORLD_CAR_H

#include "sim/world/track.h"

namespace world {

struct CarParams {
  double wheelbase = 0.17;       // m
  double maxSteer = 0.40;        // rad of front-wheel angle at a full servo deflection
  double topSpeed = 2.0;         // m/s of a wheel at 100 % drive
  double motorTau = 0.12;        // s, time constant of a wheel's speed
  double edgesPerMetre = 100.0;  // encoder edges (rising and falling) per metre of travel
  double lookahead = 0.30;       // m from the rear axle to the camera's line on the floor
  double fieldWidth = 0.80;      // m of floor across the 128 pixels
};

class Car {
 public:
  Car(Pose start, CarParams params = {}) : pose_(start), params_(params) {}

  // Front-wheel angle, positive to the left.
  void setSteering(double angle) { steering_ = angle; }
  // Drive of each wheel, -1 .. 1 (negative: reverse).
  void setDrive(double left, double right) {
    driveL_ = left;
    driveR_ = right;
  }
  void advance(double seconds);

  Pose pose() const { return pose_; }
  double speed() const { return (speedL_ + speedR_) / 2; }
  // Acceleration of the car body over the last step, in m/s^2: along the heading, and to the left.
  double longitudinalAcceleration() const { return longitudinal_; }
  double lateralAcceleration() const { return lateral_; }
  // Travelled path length, whichever way the wheels turned (the encoder counts edges, not direction).
  double distance() const { return distance_; }
  const CarParams& params() const { return params_; }

  // The floor point that camera sample `sample` (0 = rightmost .. 127 = leftmost) sees.
  Vec2 cameraPoint(double sample) const;

 private:
  Pose pose_;
  CarParams params_;
  double steering_ = 0.0;
  double driveL_ = 0.0, driveR_ = 0.0;
  double speedL_ = 0.0, speedR_ = 0.0;
  double distance_ = 0.0;
  double longitudinal_ = 0.0, lateral_ = 0.0;
};

}  // namespace world

#endif
