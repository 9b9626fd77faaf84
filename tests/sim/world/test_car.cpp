// The car's kinematics, motor response and camera geometry.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "sim/world/car.h"

namespace {

using linecar::world::Car;
using linecar::world::CarFigures;
using linecar::world::Pose;

// The path is a quarter circle about (0, radius), so a car starting at the origin with heading 0
// ends at (radius, radius) with heading pi/2. A positive lateral acceleration points to the left,
// the side a positive steering angle turns to.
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
    // Seconds per step: the quarter's length over the 1 m/s speed, split evenly, so that the last
    // step ends on the quarter.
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
  // With a constant drive the exponential holds for a step of any length, so a single step of one
  // time constant can be checked to 1e-9. The left wheel reaches 1 - 1/e of top speed, the right
  // one stands, and the car's speed is their mean, hence the half.
  car.advance(params.motorTau);
  EXPECT_NEAR(car.speed(), params.topSpeed / 2 * (1 - std::exp(-1.0)), 1e-9);
  car.setDrive(-1.0, -1.0);
  // Ten time constants leave exp(-10), about 0.00005, of the gap to the new speed, well inside the
  // tolerance. The car also backs up much further than it came forward, so a signed sum of the
  // travel would be negative at the end.
  for (int i = 0; i < 100; ++i) {
    car.advance(params.motorTau / 10);
  }
  EXPECT_NEAR(car.speed(), -params.topSpeed, 1e-3);
  EXPECT_GT(car.distance(), 0.0) << "distance counts reverse travel too";
}

TEST(Car, CameraSamplesRunFromTheRightToTheLeftAheadOfTheCar) {
  CarFigures params;
  const Car car(Pose{{1.0, 2.0}, std::numbers::pi / 2}, params);  // heading +y: left is -x
  // Sample 63.5 lies midway between the outermost samples 0 and 127, so it must fall on the car's
  // axis.
  const linecar::world::Vec2 right = car.cameraPoint(0), middle = car.cameraPoint(63.5),
                             leftmost = car.cameraPoint(127);
  EXPECT_NEAR(middle.x, 1.0, 1e-12);
  EXPECT_NEAR(middle.y, 2.0 + params.lookahead, 1e-12);
  EXPECT_GT(right.x, 1.0);
  EXPECT_LT(leftmost.x, 1.0);
  // Each of the 128 samples stands for 1/128 of the field, so the first and last are 127 such
  // pitches apart, not the whole width.
  EXPECT_NEAR(right.x - leftmost.x, params.fieldWidth * 127 / 128, 1e-12);
}

// The car keeps the motor's factor and the steering's tangent from step to step; its poses, speeds and
// distances are those of the plain step, worked out afresh each time, bit for bit, over a run whose step
// lengths and steering change now and then (to -0 and back to 0 too, and through a step of no length).
TEST(Car, StepsAreThoseOfThePlainStepBitForBit) {
  struct Plain {
    CarFigures f;
    Pose pose;
    double speedL = 0, speedR = 0, distance = 0, left = 0;
    // The order is part of what is compared: the wheels take their new speeds first, then half the
    // turn is applied before the move and half after it. Regrouping the arithmetic could change
    // the last bits.
    void advance(double seconds, double steering, double driveL, double driveR) {
      const double k = 1.0 - std::exp(-seconds / f.motorTau);
      speedL += (driveL * f.topSpeed - speedL) * k;
      speedR += (driveR * f.topSpeed - speedR) * k;
      const double v = (speedL + speedR) / 2;
      const double yawRate = v * std::tan(steering) / f.wheelbase;
      pose.heading += yawRate * seconds / 2;
      pose.position.x += v * seconds * std::cos(pose.heading);
      pose.position.y += v * seconds * std::sin(pose.heading);
      pose.heading += yawRate * seconds / 2;
      distance += std::fabs(v) * seconds;
      left += std::fabs(speedL) * seconds;
    }
  };
  struct Stretch {
    int steps;
    double seconds, steering, driveL, driveR;
  };
  // The single steps change one cached value amid long runs. The step of 0 s gives a motor factor
  // of 0, which must not linger when 0.0005 s steps resume.
  const Stretch stretches[] = {
      {400, 0.0005, 0.0, 0.8, 0.8},  {1, 0.0005, 0.3, 0.8, 0.8},     {300, 0.0005, 0.3, 0.8, 0.6},
      {50, 0.00025, 0.3, 0.8, 0.6},  {1, 0.0, -0.2, 0.8, 0.6},       {200, 0.0005, -0.2, 1.0, 1.0},
      {100, 0.0005, -0.0, 0.5, 0.5}, {100, 0.0005, 0.0, -0.5, -0.5}, {7, 0.001, 0.5, 0.0, 0.0},
  };
  const Pose start{{1.0, -2.0}, 0.3};
  Car car(start, CarFigures::calibrated());
  Plain plain{CarFigures::calibrated(), start};
  // Counts through all stretches, so a failure at step 400 is the lone step that first steers by
  // 0.3.
  int step = 0;
  for (const Stretch& s : stretches) {
    car.setSteering(s.steering);
    car.setDrive(s.driveL, s.driveR);
    for (int i = 0; i < s.steps; ++i, ++step) {
      car.advance(s.seconds);
      plain.advance(s.seconds, s.steering, s.driveL, s.driveR);
      // Exact comparison without a tolerance; ASSERT stops at the first differing step, as later
      // ones would inherit the difference.
      ASSERT_EQ(car.pose().position.x, plain.pose.position.x) << "step " << step;
      ASSERT_EQ(car.pose().position.y, plain.pose.position.y) << "step " << step;
      ASSERT_EQ(car.pose().heading, plain.pose.heading) << "step " << step;
      ASSERT_EQ(car.leftWheelSpeed(), plain.speedL) << "step " << step;
      ASSERT_EQ(car.rightWheelSpeed(), plain.speedR) << "step " << step;
      ASSERT_EQ(car.distance(), plain.distance) << "step " << step;
      ASSERT_EQ(car.leftWheelDistance(), plain.left) << "step " << step;
    }
  }
  // Two cars that never moved would agree as well, so this makes sure the run compared real
  // motion.
  EXPECT_GT(car.distance(), 0.5) << "the car went somewhere";
}

}  // namespace
