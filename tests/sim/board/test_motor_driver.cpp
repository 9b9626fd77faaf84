// Motor driver: signed drive per motor from the PWM duty of whichever input of its pair carries it.
#include "sim/board/motor_driver.h"

#include <gtest/gtest.h>

namespace {

using Motor = linecar::board::MotorDriver::Motor;

constexpr uint32_t kFtm0 = 0x40038000u;
constexpr uint32_t kPortA = 0x40049000u, kPortC = 0x4004B000u, kPta = 0x400FF000u;

class MotorDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    chip.write(0x4004803Cu, 0x01000000u, 4);  // FTM0 gate
    chip.write(0x40048038u, 0x3E00u, 4);      // port gates
    chip.write(kFtm0 + 0x08, 3479, 4);
    for (uint32_t n : {1u, 2u}) {
      chip.write(kFtm0 + 0x0C + 8 * n, 0x28, 4);
    }
    chip.write(kFtm0 + 0x00, 0x08, 4);
  }
  void compare(int channel, uint32_t value) {
    chip.write(kFtm0 + 0x10 + 8u * static_cast<uint32_t>(channel), value, 4);
    chip.write(kFtm0 + 0x98, 0x200, 4);
    chip.clock().advance(3480);
  }
  void pcr(uint32_t port, int pin, uint32_t value) {
    chip.write(port + 4u * static_cast<uint32_t>(pin), value, 4);
  }
  linecar::chip::Chip chip;
  linecar::board::MotorDriver motors{chip};
};

TEST_F(MotorDriver, ForwardAndReverseInputsGiveTheSignedDrive) {
  compare(2, 2160);  // left motor
  compare(1, 4536);  // right motor, beyond MOD
  pcr(kPortA, 5, 0x340);
  pcr(kPortC, 3, 0x140);
  pcr(kPortA, 4, 0x140);
  pcr(kPortC, 2, 0x440);
  EXPECT_NEAR(motors.drive(Motor::Left), 2160.0 / 3480.0, 1e-12);
  EXPECT_EQ(motors.pulseCycles(Motor::Left), 2160);
  EXPECT_EQ(motors.drive(Motor::Right), -1.0) << "full duty on the reverse input";
  EXPECT_EQ(motors.pulseCycles(Motor::Right), -3480);
}

TEST_F(MotorDriver, LowInputsStopAndSteadyHighInputsDriveOrBrake) {
  pcr(kPortA, 5, 0x140);
  pcr(kPortC, 3, 0x140);
  chip.write(kPta + 0x14, 0x20, 4);  // PTA5 output, low
  EXPECT_EQ(motors.drive(Motor::Left), 0.0);
  EXPECT_EQ(motors.pulseCycles(Motor::Left), 0);
  chip.write(kPta + 0x04, 0x20, 4);  // PTA5 high
  EXPECT_EQ(motors.drive(Motor::Left), 1.0);
  compare(2, 4536);
  pcr(kPortC, 3, 0x440);  // both inputs high: brake
  EXPECT_EQ(motors.drive(Motor::Left), 0.0);
}

}  // namespace
