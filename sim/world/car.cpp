#include "sim/world/car.h"

#include <bit>
#include <cmath>

namespace linecar::world {

void Car::advance(double seconds) {
  const double before = speed();
  // The loop's steps are all of one length and the steering changes once a frame: the motor's factor and
  // the steering's tangent are worked out again only when their argument changes (told by their bits, so that
  // -0 is not 0).
  if (!stepKnown_ || std::bit_cast<uint64_t>(seconds) != stepKey_) {
    stepKnown_ = true;
    stepKey_ = std::bit_cast<uint64_t>(seconds);
    stepFactor_ = 1.0 - std::exp(-seconds / figures_.motorTau);
  }
  if (!steeringKnown_ || std::bit_cast<uint64_t>(steering_) != steeringKey_) {
    steeringKnown_ = true;
    steeringKey_ = std::bit_cast<uint64_t>(steering_);
    steeringTan_ = std::tan(steering_);
  }
  const double k = stepFactor_;
  speedL_ += (driveL_ * figures_.topSpeed - speedL_) * k;
  speedR_ += (driveR_ * figures_.topSpeed - speedR_) * k;
  const double v = speed();
  // Half-step integration of the heading keeps arcs round at the 0.5 ms steps the loop takes.
  const double yawRate = v * steeringTan_ / figures_.wheelbase;
  pose_.heading += yawRate * seconds / 2;
  pose_.position.x += v * seconds * std::cos(pose_.heading);
  pose_.position.y += v * seconds * std::sin(pose_.heading);
  pose_.heading += yawRate * seconds / 2;
  distance_ += std::fabs(v) * seconds;
  leftDistance_ += std::fabs(speedL_) * seconds;
  longitudinal_ = seconds > 0 ? (v - before) / seconds : 0.0;
  lateral_ = v * yawRate;
}

std::array<Vec2, 4> Car::wheels() const {
  const double c = std::cos(pose_.heading), s = std::sin(pose_.heading);
  const double half = figures_.trackWidth / 2, front = figures_.wheelbase;
  const Vec2 p = pose_.position;
  return {Vec2{p.x - half * s, p.y + half * c}, Vec2{p.x + half * s, p.y - half * c},
          Vec2{p.x + front * c - half * s, p.y + front * s + half * c},
          Vec2{p.x + front * c + half * s, p.y + front * s - half * c}};
}

CameraLine Car::cameraLine() const {
  const double c = std::cos(pose_.heading), s = std::sin(pose_.heading);
  return CameraLine{
      Vec2{pose_.position.x + figures_.lookahead * c, pose_.position.y + figures_.lookahead * s}, c, s,
      figures_.fieldWidth};
}

}  // namespace linecar::world
