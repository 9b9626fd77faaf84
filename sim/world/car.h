// The car on the floor: front-steered kinematics, two driven rear wheels with a first-order motor response,
// the distance its wheel encoder (on the left driven wheel) measures, and where the line camera looks.
#ifndef LINECAR_SIM_WORLD_CAR_H
#define LINECAR_SIM_WORLD_CAR_H

#include <array>
#include <cstdint>

#include "sim/world/track.h"
#include "sim/world/world_config.h"

namespace linecar::world {

// The floor line the camera sees with the car standing still: the centre of its field and the heading's
// cosine and sine, worked out once so that a frame's hundreds of points cost no trigonometry.
struct CameraLine {
  Vec2 centre;  // the point straight ahead, `lookahead` from the rear axle
  double cos = 1.0, sin = 0.0;
  double fieldWidth = 0.0;

  // The floor point that camera sample `sample` (0 = rightmost .. 127 = leftmost) sees.
  Vec2 at(double sample) const { return atLateral(lateral(sample, fieldWidth)); }
  // How far to the left of the centre a sample looks in a field that wide: the same for every frame.
  static double lateral(double sample, double fieldWidth) { return (sample - 63.5) / 128.0 * fieldWidth; }
  // The floor point `lateral` metres to the left of the centre.
  Vec2 atLateral(double lateral) const { return Vec2{centre.x - lateral * sin, centre.y + lateral * cos}; }
};

class Car {
 public:
  Car(Pose start, CarFigures figures = CarFigures::calibrated()) : pose_(start), figures_(figures) {}

  // Front-wheel angle, positive to the left.
  void setSteering(double angle) { steering_ = angle; }
  // Drive of each wheel, -1 .. 1 (negative: reverse).
  void setDrive(double left, double right) {
    driveL_ = left;
    driveR_ = right;
  }
  void advance(double seconds);

  Pose pose() const { return pose_; }
  // Speed of the rear axle's middle: the mean of the two driven wheels (the tyres do not slip).
  double speed() const { return (speedL_ + speedR_) / 2; }
  double leftWheelSpeed() const { return speedL_; }
  double rightWheelSpeed() const { return speedR_; }
  double steering() const { return steering_; }
  // Acceleration of the car body over the last step, in m/s^2: along the heading, and to the left.
  double longitudinalAcceleration() const { return longitudinal_; }
  double lateralAcceleration() const { return lateral_; }
  // Travelled path length of the rear axle's middle, whichever way the wheels turned.
  double distance() const { return distance_; }
  // Distance the left driven wheel has rolled, either way: what its encoder counts (it does not know the
  // direction).
  double leftWheelDistance() const { return leftDistance_; }
  const CarFigures& figures() const { return figures_; }

  // Where the wheels touch the floor: rear left, rear right, front left, front right.
  std::array<Vec2, 4> wheels() const;

  // The floor point that camera sample `sample` (0 = rightmost .. 127 = leftmost) sees.
  Vec2 cameraPoint(double sample) const { return cameraLine().at(sample); }
  CameraLine cameraLine() const;

 private:
  Pose pose_;
  CarFigures figures_;
  double steering_ = 0.0;
  double driveL_ = 0.0, driveR_ = 0.0;
  double speedL_ = 0.0, speedR_ = 0.0;
  double distance_ = 0.0;
  double leftDistance_ = 0.0;
  double longitudinal_ = 0.0, lateral_ = 0.0;
  // advance's factors for the last step length and steering angle, and the bits of those.
  bool stepKnown_ = false, steeringKnown_ = false;
  uint64_t stepKey_ = 0, steeringKey_ = 0;
  double stepFactor_ = 0.0, steeringTan_ = 0.0;
};

}  // namespace linecar::world

#endif
