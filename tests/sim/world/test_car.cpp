// The car's kinematics, motor response and camera geometry.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "sim/world/car.h"

namespace {

using linecar::world::Car;
using linecar::world::CarFigures;
using linecar::world::Pose;

TEST(Car, ConstantSteeringDrivesACircleOfWheelbaseOverTanAngle) {
  CarFigures params;
  params.motorTau = 1e-6;  // speed follows the drive at once
  Car car(Pose{{0, 0}, 0}, params);
  const double angle = 0.3;
  car.setSteering(angle);
  car.setDrive(0.5, 0.5);  // 1 m/s
  const double radius = params.wheelbase / std::tan(angle);
  const double quarter = radius * std::numbers::pi / 2;
  const int steps = 20000;
  for (int i = 0; i < steps; ++i) {
    car.advance(quarter / 1.0 / steps);
  }
  EXPECT_NEAR(car.pose().heading, std::numbers::pi / 2, 1e-3);
  EXPECT_NEAR(car.pose().position.x, radius, 1e-3);
  EXPECT_NEAR(car.pose().position.y, radius, 1e-3);
  EXPECT_NEAR(car.distance(), quarter, 1e-6);
  EXPECT_NEAR(car.lateralAcceleration(), 1.0 / radius, 1e-9) << "v^2 / r to the left";
  EXPECT_NEAR(car.longitudinalAcceleration(), 0.0, 1e-9);
}

TEST(Car, WheelSpeedsFollowTheDriveWithTheMotorTimeConstant) {
  CarFigures params;
  Car car(Pose{}, params);
  car.setDrive(1.0, 0.0);
  car.advance(params.motorTau);
  EXPECT_NEAR(car.speed(), params.topSpeed / 2 * (1 - std::exp(-1.0)), 1e-9);
  car.setDrive(-1.0, -1.0);
  for (int i = 0; i < 100; ++i) {
    car.advance(params.motorTau / 10);
  }
  EXPECT_NEAR(car.speed(), -params.topSpeed, 1e-3);
  EXPECT_GT(car.distance(), 0.0) << "distance counts reverse travel too";
}

TEST(Car, CameraSamplesRunFromTheRightToTheLeftAheadOfTheCar) {
  CarFigures params;
  const Car car(Pose{{1.0, 2.0}, std::numbers::pi / 2}, params);  // heading +y: left is -x
  const linecar::world::Vec2 right = car.cameraPoint(0), middle = car.cameraPoint(63.5),
                             leftmost = car.cameraPoint(127);
  EXPECT_NEAR(middle.x, 1.0, 1e-12);
  EXPECT_NEAR(middle.y, 2.0 + params.lookahead, 1e-12);
  EXPECT_GT(right.x, 1.0);
  EXPECT_LT(leftmost.x, 1.0);
  EXPECT_NEAR(right.x - leftmost.x, params.fieldWidth * 127 / 128, 1e-12);
}

}  // namespace
