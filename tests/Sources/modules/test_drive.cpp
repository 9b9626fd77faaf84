// Servo and motor outputs, checked at the pins of the chip model: servo pulse per steering command, motor
// PWM per wanted speed and wheel velocity, direction by the pin that carries the channel.
#include <gtest/gtest.h>

#include <vector>

#include "MK20D5.h"
#include "Sources/modules/drive.h"
#include "Sources/modules/logger.h"
#include "sim/host/rig.h"
#include "tests/support/drive_bring_up.h"

namespace {

using linecar::chip::Pin;
using linecar::chip::PinOutput;
using namespace linecar::test;

constexpr uint32_t kFtm0 = 0x40038000u, kFtm1 = 0x40039000u;
constexpr uint32_t kPwmload = 0x98;
constexpr uint32_t cnv(uint32_t base, int n) {
  return base + 0x10 + 8u * static_cast<uint32_t>(n);
}

class Drive : public ::testing::Test {
 protected:
  void SetUp() override { bringUpDrive(); }
  // Lets the running PWM period end, so that the values loaded at LDOK reach the pins.
  void servoPeriodEnds() { rig.idleFor(kServoPeriod); }
  void motorPeriodEnds() { rig.idleFor(kMotorPeriod); }
  std::vector<linecar::chip::Access> writesTo(std::initializer_list<uint32_t> addresses) {
    std::vector<linecar::chip::Access> out;
    for (const linecar::chip::Access& a : rig.chip().trace()) {
      for (uint32_t address : addresses) {
        if (a.write && a.address == address) {
          out.push_back(a);
        }
      }
    }
    return out;
  }

  linecar::host::HostRig rig;
};

TEST_F(Drive, ServoPulseAndLoggedCommandPerSteeringCommand) {
  struct Case {
    int steer;
    uint32_t compare;
  };
  const Case cases[] = {{-128, 426}, {-127, 426}, {-126, 426}, {-100, 454}, {-50, 508}, {-1, 561},
                        {0, 563},    {1, 564},    {50, 617},   {100, 671},  {126, 700}, {127, 700}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.steer);
    rig.chip().startTrace();
    setServo(static_cast<char>(c.steer));
    EXPECT_EQ(logSteer, static_cast<char>(c.steer)) << "the command as received, before clamping";
    const auto writes = writesTo({cnv(kFtm1, 1), kFtm1 + kPwmload});
    ASSERT_EQ(writes.size(), 2u) << "one compare write, then LDOK";
    EXPECT_EQ(writes[0].address, cnv(kFtm1, 1));
    EXPECT_EQ(writes[0].value, c.compare);
    EXPECT_EQ(writes[1].value & 0x200u, 0x200u);
    servoPeriodEnds();
    const PinOutput out = rig.chip().pinOutput(kPta13);
    EXPECT_EQ(out.period, kServoPeriod);
    EXPECT_EQ(out.high, c.compare * 128u) << "pulse of " << c.compare << " counts of 2.667 us";
  }
}

TEST_F(Drive, ServoCompareOfEveryCommandIsTheFloatProductOfTheScaleOfTheModInTheRegister) {
  // The scale in its defined steps for each MOD: MOD / 23 in double, rounded to float, then / 300 in
  // float. Changing MOD between calls shows a scale kept from an earlier value.
  for (const uint32_t mod : {7500u, 6000u, 7500u, 0xFFFFu, 1u}) {
    FTM1->MOD = mod;
    const float bbb = static_cast<float>(static_cast<double>(mod) / 23.0) / 300.0f;
    for (int command = -128; command <= 127; ++command) {
      const int clamped = command < -126 ? -126 : command == 127 ? 126 : command;
      const auto expected = static_cast<uint32_t>(static_cast<int>(static_cast<float>(clamped + 518) * bbb));
      rig.chip().startTrace();
      setServo(static_cast<char>(command));
      const auto writes = writesTo({cnv(kFtm1, 1)});
      ASSERT_EQ(writes.size(), 1u);
      ASSERT_EQ(writes[0].value, expected) << "MOD " << mod << ", command " << command;
      ASSERT_EQ(logSteer, static_cast<char>(command));
    }
  }
}

TEST_F(Drive, SteerIsTheServoOutput) {
  steer(-50);
  servoPeriodEnds();
  EXPECT_EQ(rig.chip().pinOutput(kPta13).high, 508u * 128u);
  EXPECT_EQ(logSteer, -50);
}

// What a motor's pin pair shows: the channel's duty on one pin, the other pin low as GPIO.
struct MotorPins {
  Pin forward, reverse;
};
const MotorPins kLeft{kPta5, kPtc3};
const MotorPins kRight{kPta4, kPtc2};

void expectMotor(linecar::chip::Chip& chip, const MotorPins& pins, int speed, const char* which) {
  SCOPED_TRACE(which);
  const Pin driven = speed > 0 ? pins.forward : pins.reverse;
  const Pin held = speed > 0 ? pins.reverse : pins.forward;
  if (speed == 0) {
    for (Pin p : {pins.forward, pins.reverse}) {
      EXPECT_FALSE(chip.pinOutput(p).isPwm()) << linecar::chip::pinName(p);
      EXPECT_FALSE(chip.pinLevel(p)) << linecar::chip::pinName(p);
    }
    return;
  }
  const uint64_t compare = 27u * static_cast<uint64_t>(speed > 0 ? speed : -speed);
  const PinOutput out = chip.pinOutput(driven);
  EXPECT_EQ(out.period, kMotorPeriod) << linecar::chip::pinName(driven);
  EXPECT_EQ(out.high, std::min(compare, kMotorPeriod)) << linecar::chip::pinName(driven);
  if (compare > 3479) {
    EXPECT_TRUE(out.level) << "full duty: high for the whole period";
  }
  EXPECT_FALSE(chip.pinOutput(held).isPwm()) << linecar::chip::pinName(held);
  EXPECT_FALSE(chip.pinLevel(held)) << linecar::chip::pinName(held);
}

TEST_F(Drive, MotorOutputsFollowWantedSpeedsWithVelocityCompensation) {
  struct Case {
    int wantedL, wantedR;
    unsigned velocity;
    int left, right;  // effective speeds after compensation and limiting; the sign is the direction
    uint32_t compareL, compareR;
  };
  const Case cases[] = {
      {80, 80, 0, 127, 127, 3429, 3429},      // 128 limited to 127
      {80, 30, 100, 92, 12, 2484, 324},       //
      {80, 30, 300, 20, -60, 540, 1620},      //
      {30, 80, 200, -24, 56, 648, 1512},      // compensation turns 30 into reverse
      {1, 1, 1, 1, 1, 27, 27},                // 1.24
      {1, -40, 3, 0, -40, 0, 1080},           // 0.52 truncates to 0; reverse is not compensated
      {-40, 1, 5, -40, 0, 1080, 0},           // -0.2 truncates to 0
      {30, 30, 600, -168, -168, 4536, 4536},  // beyond MOD: full duty in reverse
      {-128, 127, 0, -128, 127, 3456, 3429},  //
      {0, 0, 0, 0, 0, 0, 0},                  //
      {0, 0, 100, 0, 0, 0, 0},                // a stop while rolling is no reverse drive
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.wantedL << "/" << c.wantedR << " at velocity " << c.velocity);
    setEngine(static_cast<char>(c.wantedL), static_cast<char>(c.wantedR));
    velocity = c.velocity;
    controlMotors();
    motorPeriodEnds();
    EXPECT_EQ(rig.chip().ftm0().activeCnv(2), c.compareL);
    EXPECT_EQ(rig.chip().ftm0().activeCnv(1), c.compareR);
    expectMotor(rig.chip(), kLeft, c.left, "left");
    expectMotor(rig.chip(), kRight, c.right, "right");
  }
}

TEST_F(Drive, EqualWantedSpeedsGiveEachMotorTheCompareItGetsAlone) {
  // Both wheels wanting the same speed must drive each as a different speed on the other wheel would:
  // every wanted speed at velocities from standstill to beyond any the encoder gives.
  const auto compares = [this](int wantedL, int wantedR) {
    setEngine(static_cast<char>(wantedL), static_cast<char>(wantedR));
    rig.chip().startTrace();
    controlMotors();
    const auto writes = writesTo({cnv(kFtm0, 2), cnv(kFtm0, 1)});
    EXPECT_EQ(writes.size(), 2u);
    return std::pair{writes.at(0).value, writes.at(1).value};
  };
  for (const unsigned v : {0u, 1u, 3u, 5u, 100u, 200u, 355u, 600u, 12340u, 4000000000u}) {
    velocity = v;
    for (int wanted = -128; wanted <= 127; ++wanted) {
      const int other = wanted == 0 ? 1 : 0;
      const uint32_t alone = compares(wanted, other).first;
      ASSERT_EQ(compares(other, wanted).second, alone) << "right " << wanted << " at velocity " << v;
      ASSERT_EQ(compares(wanted, wanted), std::pair(alone, alone)) << wanted << " at velocity " << v;
    }
  }
}

TEST_F(Drive, RoutingAndCompareWritesInOrderEndingWithLdok) {
  setEngine(-40, 50);
  velocity = 0;
  rig.chip().startTrace();
  controlMotors();
  const uint32_t pcrA5 = 0x40049014u, pcrC3 = 0x4004B00Cu, pcrA4 = 0x40049010u, pcrC2 = 0x4004B008u;
  const uint32_t pcorA = 0x400FF008u, pcorC = 0x400FF088u;
  const auto writes =
      writesTo({pcrA5, pcrC3, pcrA4, pcrC2, pcorA, pcorC, cnv(kFtm0, 1), cnv(kFtm0, 2), kFtm0 + kPwmload});
  const std::vector<std::pair<uint32_t, uint32_t>> expected{
      {pcrA5, 0x01000140},
      {pcrC3, 0x01000440},
      {pcorA, 0x20},
      {pcorC, 0x08},
      {pcrA4, 0x01000340},
      {pcrC2, 0x01000140},
      {pcorA, 0x10},
      {pcorC, 0x04},
      {cnv(kFtm0, 2), 1080},
      {cnv(kFtm0, 1), 27u * 80u},
      {kFtm0 + kPwmload, 0x200},
  };
  ASSERT_EQ(writes.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(writes[i].address, expected[i].first) << i;
    EXPECT_EQ(writes[i].value, expected[i].second) << i;
  }
}

TEST_F(Drive, DirectionChangeMovesTheChannelAndLeavesTheOldPinLow) {
  velocity = 0;
  for (int speed : {50, -50, 0, 50}) {
    SCOPED_TRACE(speed);
    setEngine(static_cast<char>(speed), static_cast<char>(-speed));
    controlMotors();
    motorPeriodEnds();
    // 50 at standstill is driven at 80.
    const int effective = speed > 0 ? 80 : speed;
    expectMotor(rig.chip(), kLeft, effective, "left");
    expectMotor(rig.chip(), kRight, speed < 0 ? 80 : -speed, "right");
  }
}

TEST_F(Drive, SetEngineAloneChangesNoOutput) {
  setEngine(80, 80);
  motorPeriodEnds();
  EXPECT_EQ(wantedSpeedL, 80);
  EXPECT_EQ(wantedSpeedR, 80);
  expectMotor(rig.chip(), kLeft, 0, "left");
  expectMotor(rig.chip(), kRight, 0, "right");
  controlMotors();
  motorPeriodEnds();
  expectMotor(rig.chip(), kLeft, 127, "left");
}

}  // namespace
