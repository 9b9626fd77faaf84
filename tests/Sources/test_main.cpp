// main in the chip model, started the way the chip starts it (the reset path: SystemInit, then main), with
// the board's devices attached: the safe initial state it leaves, the frame cycle it lets run, and the
// console commands it reads from UART1.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "MK20D5.h"
#include "Project_Settings/Startup_Code/startup_MK20D5.h"
#include "Sources/drivers/ftm/ftm.h"
#include "Sources/modules/drive.h"
#include "Sources/modules/logger.h"
#include "tests/support/car_rig.h"

namespace {

using linecar::chip::Port;

constexpr uint64_t kMs = 48'000;  // bus cycles per millisecond

// Runs the reset path (and so main) for `cycles` of model time.
void boot(linecar::test::CarRig& car, uint64_t cycles) {
  EXPECT_FALSE(car.rig().run(Reset_Handler, cycles)) << "main never returns";
}

TEST(Main, LeavesTheCarStandingWithTheWheelsStraightAndTheFrameCycleRunning) {
  linecar::test::CarRig car;
  boot(car, 100 * kMs);
  EXPECT_TRUE(car.chip().pinLevel({Port::D, 2}));
  EXPECT_TRUE(car.chip().pinLevel({Port::D, 3}));
  // setServo(0): 518 x (7500 / 23 / 300) = 563 counts of 128 bus cycles.
  const linecar::chip::PinOutput servo = car.chip().pinOutput({Port::A, 13});
  EXPECT_EQ(servo.period, 7501u * 128u);
  EXPECT_EQ(servo.high, 563u * 128u);
  EXPECT_EQ(logSteer, 0);
  EXPECT_EQ(wantedSpeedL, 0);
  EXPECT_EQ(wantedSpeedR, 0);
  EXPECT_EQ(logLvl, 0) << "the raw camera line until a command arrives";
  EXPECT_FALSE(car.rig().cpu().primask()) << "interrupts unmasked";
  EXPECT_GE(car.rig().cpu().entries(PIT2_IRQn), 271u * 4) << "frames run";
  const std::vector<uint8_t> sent = car.host().receivedBytes();
  ASSERT_GE(sent.size(), size_t{FRAMESIZE});
  EXPECT_EQ(sent.front(), BOF) << "telemetry frames on UART1";
}

TEST(Main, ConsoleSelectsTheImageWithOneAndZeroAndIgnoresEveryOtherByte) {
  linecar::test::CarRig car;
  // One byte every 50 ms (between them two or three frames with their telemetry); just before each byte the
  // selection the previous bytes left is recorded.
  const std::string bytes{'1', 'x', '0', static_cast<char>(0xB1)};
  std::vector<int> levels;
  std::vector<std::unique_ptr<linecar::chip::Event>> events;
  for (size_t i = 0; i <= bytes.size(); ++i) {
    events.push_back(std::make_unique<linecar::chip::Event>([&car, &levels, &bytes, i] {
      levels.push_back(logLvl);
      if (i < bytes.size()) {
        car.host().send(bytes.substr(i, 1));
      }
    }));
    car.chip().clock().schedule(*events.back(), (50 + 50 * i) * kMs);
  }
  boot(car, 260 * kMs);
  // Before "1", after "1", after "x", after "0", after 0xB1 ("1" with bit 7 set).
  EXPECT_EQ(levels, (std::vector<int>{0, 1, 1, 0, 0}));
}

}  // namespace
