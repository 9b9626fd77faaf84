// Steering servo: pulse width on its signal pin to front-wheel deflection.
#include "sim/board/steering_servo.h"

#include <gtest/gtest.h>

namespace {

constexpr uint32_t kFtm1 = 0x40039000u;

// FTM1 at the firmware's settings (MOD 7500, divide by 128), channel 1 at `compare`, PTA13 under MUX 3.
void servoPulse(linecar::chip::Chip& chip, uint32_t compare) {
  chip.write(0x4004803Cu, 0x02000000u, 4);  // FTM1 gate
  chip.write(0x40048038u, 0x200u, 4);       // PORTA gate
  chip.write(kFtm1 + 0x00, 7, 4);
  chip.write(kFtm1 + 0x08, 7500, 4);
  chip.write(kFtm1 + 0x14, 0x28, 4);
  chip.write(kFtm1 + 0x18, compare, 4);
  chip.write(kFtm1 + 0x00, 0x0F, 4);
  chip.write(0x40049034u, 0x01000340u, 4);  // PTA13: FTM1 channel 1
}

TEST(SteeringServo, PulseWidthSetsTheDeflection) {
  struct Case {
    uint32_t compare;
    double pulse, deflection;  // positive to the left
  };
  for (const Case& c : {Case{563, 1501.333e-6, -0.0036}, Case{426, 1136.0e-6, 0.9926},
                        Case{700, 1866.667e-6, -1.0}, Case{375, 1000.0e-6, 1.0}}) {
    linecar::chip::Chip chip;
    linecar::board::SteeringServo servo(chip);
    servoPulse(chip, c.compare);
    EXPECT_EQ(servo.pulseCycles(), c.compare * 128u);
    EXPECT_NEAR(servo.pulseSeconds(), c.pulse, 1e-9) << c.compare;
    EXPECT_NEAR(servo.frameSeconds(), 20.0027e-3, 1e-7);
    EXPECT_NEAR(servo.deflection(), c.deflection, 1e-4) << c.compare;
  }
}

TEST(SteeringServo, NoPulseTrainKeepsTheWheelsStraight) {
  linecar::chip::Chip chip;
  linecar::board::SteeringServo servo(chip);
  EXPECT_EQ(servo.pulseCycles(), 0u);
  EXPECT_EQ(servo.deflection(), 0.0);
}

}  // namespace
