// The line camera: readout order from the SI edge, integration time, saturation.
#include <gtest/gtest.h>

#include "sim/board/line_camera.h"

namespace {

// The camera where the board has it: both inputs on port A.
constexpr board::CameraWiring kWiring = board::kCarWiring.camera;
static_assert(kWiring.clk.port == chip::Port::A && kWiring.si.port == chip::Port::A);
constexpr uint32_t kPortAPcr = 0x40049000u;  // PCR n at 4 n
constexpr uint32_t kGpioA = 0x400FF000u;     // PSOR at 0x04, PCOR at 0x08, PDDR at 0x14
constexpr uint32_t kClk = 1u << kWiring.clk.number;
constexpr uint32_t kSi = 1u << kWiring.si.number;

class LineCameraTest : public ::testing::Test {
 protected:
  void SetUp() override {
    chip.write(0x40048038u, 0x200u, 4);                         // PORTA gate
    chip.write(kPortAPcr + 4u * kWiring.clk.number, 0x140, 4);  // GPIO
    chip.write(kPortAPcr + 4u * kWiring.si.number, 0x140, 4);
    chip.write(kGpioA + 0x14, kClk | kSi, 4);
  }
  void clk() {
    chip.write(kGpioA + 0x04, kClk, 4);
    chip.write(kGpioA + 0x08, kClk, 4);
  }
  void si(bool high) { chip.write(kGpioA + (high ? 0x04u : 0x08u), kSi, 4); }
  void readout() {
    si(true);
    clk();
    si(false);
  }
  chip::Chip chip;
  board::LineCamera camera{chip, kWiring};
};

TEST_F(LineCameraTest, SiEdgePutsPixelZeroOutThenEachClockTheNext) {
  camera.setExposureIndependent(true);
  camera.setScene([](int k) { return k / 128.0; });
  EXPECT_EQ(camera.pixelOnOutput(), -1);
  readout();
  EXPECT_EQ(camera.pixelOnOutput(), 0);
  clk();
  clk();
  EXPECT_EQ(camera.pixelOnOutput(), 2);
  EXPECT_DOUBLE_EQ(camera.output(), 2 / 128.0);
  for (int i = 0; i < 125; ++i) {
    clk();
  }
  EXPECT_EQ(camera.pixelOnOutput(), 127);
  clk();  // the 129th edge ends the readout
  EXPECT_EQ(camera.pixelOnOutput(), -1);
  EXPECT_EQ(camera.output(), 0.0);
}

TEST_F(LineCameraTest, LevelGrowsWithTheIntegrationTimeAndSaturates) {
  camera.setSensitivity(1000.0);  // full scale after 1 ms at brightness 1
  camera.setScene([](int k) { return k == 0 ? 1.0 : 0.25; });
  readout();
  chip.clock().advance(24000);  // 0.5 ms
  readout();
  EXPECT_EQ(camera.lastIntegrationCycles(), 24000u);
  EXPECT_DOUBLE_EQ(camera.output(), 0.5);
  chip.clock().advance(96000);  // 2 ms
  readout();
  EXPECT_DOUBLE_EQ(camera.output(), 1.0);
  clk();
  EXPECT_DOUBLE_EQ(camera.output(), 0.5);
  EXPECT_EQ(camera.clocksPerFrame(), 1);
}

}  // namespace
