// The I2C master primitives against the chip model: the bus set-up and the bounded wait for a byte.
#include <gtest/gtest.h>

#include <vector>

#include "MK20D5.h"
#include "Sources/drivers/i2c/hal_i2c.h"
#include "sim/board/mma8451.h"
#include "sim/host/rig.h"

namespace {

// Checks the bus set-up against the exact register writes it makes, then the bounded wait in its
// two outcomes: the byte completes, or the poll count runs out. The fixture sets up the bus and
// sends a start, so its tests only write a byte and wait. They judge the result by the chip
// model's trace, its cycle clock and the firmware's time-out counter.
constexpr uint32_t kI2cS = 0x40066003u;

TEST(HalI2cInit, GatesTheModuleMuxesItsPinsAndSetsSixHundredKilohertz) {
  linecar::host::HostRig rig;
  // The set-up writes no port clock gate itself, and the pin control registers need theirs open.
  // Done before the trace starts, this write stays out of the compared list.
  SIM->SCGC5 |= 0x3E00;
  const uint32_t scgc4 = SIM->SCGC4;
  rig.chip().startTrace();
  hal_i2c_init();
  std::vector<std::pair<uint32_t, uint32_t>> writes;
  for (const linecar::chip::Access& a : rig.chip().trace()) {
    if (a.write) {
      writes.emplace_back(a.address, a.value);
    }
  }
  const std::vector<std::pair<uint32_t, uint32_t>> expected{
      {0x40048034u, scgc4 | 0x40u}, {0x4004A000u, 0x200u}, {0x4004A004u, 0x200u},
      {0x40066001u, 0x14u},         {0x40066002u, 0x80u},
  };
  EXPECT_EQ(writes, expected);
  EXPECT_EQ(rig.chip().i2c0().sclPeriod(), 80u) << "600 kHz at 48 MHz";
}

class HalI2cWait : public ::testing::Test {
 protected:
  void SetUp() override {
    SIM->SCGC5 |= 0x3E00;
    hal_i2c_init();
    i2c_start(I2C0_B);
  }
  unsigned statusReads() {
    unsigned n = 0;
    for (const linecar::chip::Access& a : rig.chip().trace()) {
      // Writes to S clear flags, so only its reads count as polls.
      n += !a.write && a.address == kI2cS ? 1 : 0;
    }
    return n;
  }
  linecar::host::HostRig rig;
  linecar::board::Mma8451 accelerometer{rig.chip()};
};

TEST_F(HalI2cWait, ReturnsOnceTheByteCompletesAndClearsIicif) {
  i2c_write_byte(I2C0_B, 0x3A);
  const uint64_t start = rig.chip().now();
  EXPECT_EQ(i2c_wait(I2C0_B), 1);
  EXPECT_GE(rig.chip().now() - start, 720u) << "nine SCL periods of 80 cycles";
  EXPECT_EQ(I2C0->S & I2C_S_IICIF_MASK, 0);
  EXPECT_EQ(i2c_get_ack(I2C0_B), 1);
  EXPECT_EQ(i2c_timeouts, 0u);
}

TEST_F(HalI2cWait, GivesUpAfterItsPollCountOnAByteThatNeverCompletes) {
  accelerometer.setFault(linecar::board::Mma8451::Fault::StuckBus);
  i2c_write_byte(I2C0_B, 0x3A);
  rig.chip().startTrace();
  const uint64_t start = rig.chip().now();
  EXPECT_EQ(i2c_wait(I2C0_B), 0);
  // The polls the host core stood in for (identical reads between the stalled byte's SCL checks) count
  // as polls, each with its read's time.
  EXPECT_EQ(statusReads() + rig.cpu().skippedPolls(), I2C_WAIT_POLLS);
  // The exact match leaves no room for other timed work: the loop costs one status access per
  // poll.
  EXPECT_EQ(rig.chip().now() - start, I2C_WAIT_POLLS * linecar::chip::HostCpu::kCyclesPerAccess);
  EXPECT_EQ(i2c_timeouts, 1u);
}

}  // namespace
