// Frame-by-frame scenarios of the steering decision through the whole frame cycle: camera images and
// wheel-encoder edges in, servo pulse, motor inputs, indicators and the PTD2/PTD3 stop pulse out, all at
// the pins of the chip model through the board's devices.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "MK20D5.h"
#include "sim/board/motor_driver.h"
#include "sim/board/push_button.h"
#include "sim/board/steering_servo.h"
#include "sim/board/wheel_encoder.h"
#include "tests/support/drive_bring_up.h"
#include "tests/support/frame_cycle_rig.h"

// Firmware headers after the system headers (see cam.h).
#include "Sources/modules/cam.h"
#include "Sources/modules/drive.h"
#include "Sources/modules/port.h"

namespace {

using linecar::board::MotorDriver;
using linecar::chip::Pin;
using linecar::chip::Port;

// Camera images: dark bands (code 40) six samples wide on a light floor (180). The line extraction finds
// the right line at 35, the left one at 90, the centre one at 60.
bool band(int sample, int from) {
  return sample >= from && sample <= from + 5;
}
int bothSides(int s) {
  return band(s, 30) || band(s, 90) ? 40 : 180;
}
int rightOnly(int s) {
  return band(s, 30) ? 40 : 180;
}
int centreOnly(int s) {
  return band(s, 60) ? 40 : 180;
}
int noLine(int) {
  return 180;
}

// Servo compare values of the commands that occur (steer + 518) x 1.0869565.
uint32_t servoCompare(int command) {
  switch (command) {
    case 0:
      return 563;
    case 3:
      return 566;
    case -70:
      return 486;
    case -90:
      return 465;
    case -101:
      return 453;
    case -110:
      return 443;
  }
  ADD_FAILURE() << "no compare value for command " << command;
  return 0;
}

constexpr unsigned kKeep = ~0u;  // no encoder edges before the frame
// Encoder edges 1000 bus cycles apart: a burst of 24 ends long before the next processing tick.
constexpr uint64_t kEdgeSpacing = 1000;
constexpr uint32_t kServoCompareRegister = 0x40039018u;  // FTM1 C1V

struct Frame {
  const char* what;
  int (*image)(int);
  unsigned odometry;  // odometryL that encoder edges bring the count to before the frame, or kKeep
  int command;
  int left, right;  // effective wheel speeds at the motor inputs, 27 bus cycles of high time per unit
  char segment;     // after the frame
  char goTo;
  bool stopPulse;  // PTD2 and PTD3 pulsed low in this frame
};

class SteeringScenario : public ::testing::Test {
 protected:
  void SetUp() override {
    // PTD2 and PTD3 as bring-up and main leave them: GPIO outputs, high.
    PORTD->PCR[2] = 0x140;
    PORTD->PCR[3] = 0x140;
    PTD->PDDR |= 0x0C;
    PTD->PSOR = 0x0C;
    // The encoder on PTC11 (either edge, pulled down) and the push-button on PTC4 (falling edge), port C
    // interrupt enabled at priority 0, as bring-up sets them.
    PORTC->PCR[11] = 0x010B0102;
    PORTC->PCR[4] = 0x010A0100;
    NVIC_EnableIRQ(PORTC_IRQn);
    NVIC_SetPriority(PORTC_IRQn, 0);
    for (int n : {2, 3}) {
      car.chip().onPinChange({Port::D, static_cast<uint8_t>(n)},
                             [this, n](Pin, bool level) { falling_[n - 2] += level ? 0 : 1; });
    }
    // The push-button sets the car going: (80, 80).
    button.press();
    car.rig().idleFor(1000);
    button.release();
    EXPECT_EQ(wantedSpeedL, 80);
    EXPECT_EQ(wantedSpeedR, 80);
    car.chip().startTrace();
  }

  // The compare value last written before the servo's running period began: the pulse on the pin now.
  std::optional<uint32_t> servoCompareInForce() {
    const uint64_t start = car.chip().ftm1().periodStart();
    std::optional<uint32_t> value;
    for (const linecar::chip::Access& a : car.chip().trace()) {
      if (a.time >= start) {
        break;
      }
      if (a.write && a.address == kServoCompareRegister) {
        value = a.value;
      }
    }
    return value;
  }

  void run(const std::vector<Frame>& frames) {
    int servoPinChecks = 0;
    for (const Frame& f : frames) {
      SCOPED_TRACE(f.what);
      // Before the next frame's SI edge, which takes the image.
      car.setSampleCodes(f.image);
      if (f.odometry != kKeep) {
        ASSERT_GE(f.odometry, odometryL);
        const unsigned edges = f.odometry - odometryL;
        encoder.emitEdges(edges, kEdgeSpacing);
        car.rig().idleFor(edges * kEdgeSpacing + 1);
        ASSERT_EQ(odometryL, f.odometry) << "one count per encoder edge";
      }
      falling_[0] = falling_[1] = 0;
      const size_t traceStart = car.chip().trace().size();
      car.runFrame();
      // The new motor duties load at the end of the running 72.5 us PWM period.
      car.rig().idleFor(linecar::test::kMotorPeriod);

      std::vector<uint32_t> compares;
      const auto& trace = car.chip().trace();
      for (size_t i = traceStart; i < trace.size(); ++i) {
        if (trace[i].write && trace[i].address == kServoCompareRegister) {
          compares.push_back(trace[i].value);
        }
      }
      EXPECT_EQ(compares, std::vector<uint32_t>{servoCompare(f.command)}) << "command " << f.command;
      if (const auto inForce = servoCompareInForce()) {
        EXPECT_EQ(servo.pulseCycles(), *inForce * 128u)
            << "the pulse of the last frame before the servo period";
        ++servoPinChecks;
      }
      EXPECT_EQ(motors.pulseCycles(MotorDriver::Motor::Left), 27 * f.left);
      EXPECT_EQ(motors.pulseCycles(MotorDriver::Motor::Right), 27 * f.right);
      EXPECT_EQ(segment, f.segment);
      EXPECT_EQ(goTo, f.goTo);
      EXPECT_EQ(car.chip().pinLevel({Port::B, 3}), f.goTo != LEFT) << "indicator PTB3";
      EXPECT_EQ(car.chip().pinLevel({Port::B, 2}), f.goTo == LEFT || f.goTo == STRAIGHT) << "indicator PTB2";
      EXPECT_EQ(falling_[0], f.stopPulse ? 1 : 0) << "PTD2";
      EXPECT_EQ(falling_[1], f.stopPulse ? 1 : 0) << "PTD3";
      EXPECT_TRUE(car.chip().pinLevel({Port::D, 2}));
      EXPECT_TRUE(car.chip().pinLevel({Port::D, 3}));
    }
    // A frame's pulse reaches the pin at the end of the running 20 ms servo period; all but the first
    // frames find an earlier one in force.
    EXPECT_GE(servoPinChecks, static_cast<int>(frames.size()) - 3);
  }

  linecar::test::FrameCycleRig car;
  linecar::board::SteeringServo servo{car.chip()};
  linecar::board::WheelEncoder encoder{car.chip()};
  linecar::board::PushButton button{car.chip()};
  MotorDriver motors{car.chip()};
  int falling_[2] = {0, 0};
};

// Five frames without a line leave an empty history; straight driving follows at (80, 80), 127 per wheel.
const std::vector<Frame> kEmptyStart{
    {"empty 1", noLine, 0, 0, 127, 127, 0, STRAIGHT, false},
    {"empty 2", noLine, 0, 0, 127, 127, 0, STRAIGHT, false},
    {"empty 3", noLine, 0, 0, 127, 127, 0, STRAIGHT, false},
    {"empty 4", noLine, 0, 0, 127, 127, 0, STRAIGHT, false},
    {"empty 5", noLine, 0, 0, 127, 127, 0, STRAIGHT, false},
};

std::vector<Frame> after(std::vector<Frame> first, const std::vector<Frame>& then) {
  first.insert(first.end(), then.begin(), then.end());
  return first;
}

TEST_F(SteeringScenario, LeftTurnThroughItsPhasesAndBackToNormalDriving) {
  run(after(kEmptyStart,
            {
                // Both side lines: midpoint 62.5, 3.5 truncated to 3.
                {"straight", bothSides, 0, 3, 127, 127, 0, STRAIGHT, false},
                {"straight", bothSides, 2, 3, 127, 127, 0, STRAIGHT, false},
                {"straight", bothSides, 4, 3, 127, 127, 0, STRAIGHT, false},
                // The left line fades out of the five-frame history; every frame still stamps both marks.
                {"left line fading", rightOnly, 6, 3, 127, 127, 0, STRAIGHT, false},
                {"left line fading", rightOnly, 8, 3, 127, 127, 0, STRAIGHT, false},
                {"left line fading", rightOnly, 10, 3, 127, 127, 0, STRAIGHT, false},
                {"left line fading", rightOnly, 12, 3, 127, 127, 0, STRAIGHT, false},
                // Right line only: -(21 x 1.5 + 70) = -101.5, while the left mark is at most 5 ticks old.
                {"right only, left mark 2 old", rightOnly, 14, -101, 127, 127, 0, LEFT, false},
                {"right only, left mark 5 old", rightOnly, 17, -101, 127, 127, 0, LEFT, false},
                {"right only, left mark 6 old", rightOnly, 18, 0, 127, 127, 0, LEFT, false},
                // 21 ticks: the turn starts; four right-only votes give LEFT.
                {"turn switch", rightOnly, 33, 0, 127, 127, TURN, LEFT, false},
                {"pre-turn", rightOnly, kKeep, 0, 48, 48, TURN, LEFT, false},
                {"pre-turn", rightOnly, 0, 0, 48, 48, TURN, LEFT, false},
                // Inner (left) wheel 0.7 of the outer: 49/70, 56/80, 42/60, compensated x 1.6 at standstill.
                {"phase 1 (fake odometry 11)", rightOnly, 10, -90, 78, 112, TURN, LEFT, false},
                {"phase 2 (34)", rightOnly, 30, -110, 89, 127, TURN, LEFT, false},
                {"phase 3 (57)", rightOnly, 50, -70, 67, 96, TURN, LEFT, false},
                // No centre line at the end of the pass, sample 35 = start 35: another pass to the left.
                {"end of pass (66)", rightOnly, 58, -70, 0, 0, TURN, LEFT, true},
                {"next pass from 24 (27)", rightOnly, kKeep, -110, 89, 127, TURN, LEFT, false},
                {"phase 2 (45)", centreOnly, 40, -110, 89, 127, TURN, LEFT, false},
                {"phase 3 (57)", centreOnly, 50, -70, 67, 96, TURN, LEFT, false},
                {"phase 3 (62)", centreOnly, 55, -70, 67, 96, TURN, LEFT, false},
                // The centre line in 4 of the last 5 frames: the turn is over and the car stands.
                {"end of turn", centreOnly, 58, 0, 0, 0, 0, LEFT, true},
                // Centre line still in the history with both side lines: CROSS, no law, straight.
                {"back to lines", bothSides, 0, 0, 0, 0, 0, STRAIGHT, false},
                {"back to lines", bothSides, 0, 0, 0, 0, 0, STRAIGHT, false},
                {"back to lines", bothSides, 0, 0, 0, 0, 0, STRAIGHT, false},
                {"back to lines", bothSides, 0, 0, 0, 0, 0, STRAIGHT, false},
                {"normal driving", bothSides, 0, 3, 0, 0, 0, STRAIGHT, false},
            }));
}

TEST_F(SteeringScenario, CrossingStraightOnUntilBothSideLinesAreBack) {
  run(after(kEmptyStart, {
                             {"straight", bothSides, 0, 3, 127, 127, 0, STRAIGHT, false},
                             {"straight", bothSides, 1, 3, 127, 127, 0, STRAIGHT, false},
                             {"straight", bothSides, 2, 3, 127, 127, 0, STRAIGHT, false},
                             // The lines leave the history one frame after the other; marks stay fresh.
                             {"no line", noLine, 3, 3, 127, 127, 0, STRAIGHT, false},
                             {"no line", noLine, 4, 3, 127, 127, 0, STRAIGHT, false},
                             {"no line", noLine, 5, 3, 127, 127, 0, STRAIGHT, false},
                             {"no line", noLine, 6, 3, 127, 127, 0, STRAIGHT, false},
                             // Marks 6 ticks old, the two tested slots empty: the crossing segment.
                             {"crossing entry", noLine, 12, 0, 127, 127, CROSS, STRAIGHT, false},
                             {"crossing", noLine, 10, 0, 127, 127, CROSS, STRAIGHT, false},
                             {"crossing at 39", noLine, 39, 0, 127, 127, CROSS, STRAIGHT, false},
                             {"both side lines back", bothSides, kKeep, 0, 127, 127, 0, STRAIGHT, false},
                             {"normal driving", bothSides, 41, 3, 127, 127, 0, STRAIGHT, false},
                         }));
  EXPECT_EQ(odometryL, 41u) << "leaving the crossing resets nothing";
}

}  // namespace
