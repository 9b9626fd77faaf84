// The line camera: readout order from the SI edge, integration time, saturation.
#include <gtest/gtest.h>

#include "sim/board/line_camera.h"

namespace {

using chip::Pin;
using chip::Port;

class LineCameraTest : public ::testing::Test {
 protected:
  void SetUp() override {
    chip.write(0x40048038u, 0x200u, 4);  // PORTA gate
    chip.write(0x40049008u, 0x140, 4);   // PTA2 GPIO
    chip.write(0x40049030u, 0x140, 4);   // PTA12 GPIO
    chip.write(0x400FF014u, 0x1004u, 4);
  }
  void clk() {
    chip.write(0x400FF004u, 0x4u, 4);
    chip.write(0x400FF008u, 0x4u, 4);
  }
  void si(bool high) { chip.write(high ? 0x400FF004u : 0x400FF008u, 0x1000u, 4); }
  void readout() {
    si(true);
    clk();
    si(false);
  }
  chip::Chip chip;
  board::LineCamera camera{chip, Pin{Port::A, 2}, Pin{Port::A, 12}, 3};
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
