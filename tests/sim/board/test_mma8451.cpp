// The MMA8451 on the bus: register pointer, standby and active, new data every output period, the
// MSB/LSB layout per range, the data-ready flags, and its fault modes.
#include <gtest/gtest.h>

#include <vector>

#include "sim/board/mma8451.h"

namespace {

using linecar::board::Acceleration;
using linecar::board::Mma8451;

// At the 48 MHz bus clock, 48,000,000 / 800 gives 60,000 cycles. This is the output period while
// the DR bits of register 0x2A are 0, as activate() leaves them.
constexpr uint64_t kPeriod800Hz = 60'000;  // 1.25 ms in bus cycles

// The tests act as bus master by calling the device directly, not through the chip's I2C
// controller. Time moves only through chip.clock(), so transfers cost no cycles and samples can be
// counted to the exact cycle.
class Mma8451Test : public ::testing::Test {
 protected:
  // The transfers the firmware makes: START, address, register, data, STOP; and START, address, register,
  // repeated START, address with read, one byte.
  void writeReg(uint8_t reg, uint8_t value) {
    ASSERT_TRUE(device.addressed(false));
    ASSERT_TRUE(device.written(reg));
    ASSERT_TRUE(device.written(value));
    device.transferEnded();
  }
  // Non-fatal EXPECTs are used because gtest's ASSERT macros need a void function. The register
  // pointer has to survive the end of the first transfer for the read to find its register.
  uint8_t readReg(uint8_t reg) {
    EXPECT_TRUE(device.addressed(false));
    EXPECT_TRUE(device.written(reg));
    device.transferEnded();
    EXPECT_TRUE(device.addressed(true));
    const uint8_t value = device.read();
    device.transferEnded();
    return value;
  }
  // Standby comes first because a range written while active is ignored.
  void activate(uint8_t range) {
    writeReg(0x2A, 0x00);
    writeReg(0x0E, range);
    writeReg(0x2A, 0x01);
  }

  // Must stay ahead of device, which is constructed from it and destroyed before it.
  linecar::chip::Chip chip;
  Mma8451 device{chip};
};

TEST_F(Mma8451Test, ReplayTakesTheNextSampleAtEachStatusReadAndNoneByTime) {
  std::vector<Acceleration> table{{0.5, 0, 0}, {-0.25, 0, 0}};
  size_t next = 0;
  // The table has no bounds check: its two entries cover exactly the two status reads below, so a
  // sample taken at any other moment would run past the end.
  device.setSource([&](uint64_t) { return table[next++]; });
  device.setSampleOnStatusRead(true);
  activate(0x00);  // 2 g: 4096 counts per g
  chip.clock().advance(10 * kPeriod800Hz);
  EXPECT_EQ(device.samples(), 0u) << "no sampling clock";
  EXPECT_EQ(readReg(0x00), 0x0F);
  EXPECT_EQ(readReg(0x01), 0x20) << "0.5 g: 2048 counts, left-justified";
  EXPECT_EQ(readReg(0x01), 0x20) << "a data read takes no sample";
  // 0x0F plus 0x20 for Y and 0x40 for Z. X was read in between, so its 0x10 stays clear, and so
  // does 0x80.
  EXPECT_EQ(readReg(0x00), 0x6F) << "new data over the unread Y and Z: their overwrite flags";
  // -1024 shifted left by 2 is -4096, or 0xF000, whose upper byte is 0xF0.
  EXPECT_EQ(readReg(0x01), 0xF0) << "-0.25 g: -1024 counts";
  EXPECT_EQ(device.samples(), 2u);
}

TEST_F(Mma8451Test, SamplesEveryOutputPeriodOnlyWhileActive) {
  chip.clock().advance(10 * kPeriod800Hz);
  EXPECT_EQ(device.samples(), 0u) << "standby after reset";
  EXPECT_EQ(readReg(0x0D), 0x1A) << "WHO_AM_I";
  writeReg(0x2A, 0x01);
  chip.clock().advance(kPeriod800Hz - 1);
  EXPECT_EQ(device.samples(), 0u);
  chip.clock().advance(1);
  EXPECT_EQ(device.samples(), 1u);
  EXPECT_EQ(readReg(0x00), 0x0F) << "XDR, YDR, ZDR, ZYXDR";
  for (uint8_t msb : {0x01, 0x03, 0x05}) {
    (void)readReg(msb);
  }
  chip.clock().advance(kPeriod800Hz);
  EXPECT_EQ(readReg(0x00), 0x0F) << "the last data was read";
  chip.clock().advance(kPeriod800Hz);
  EXPECT_EQ(readReg(0x00), 0xFF) << "new data over unread data: the overwrite flags";
  writeReg(0x2A, 0x00);
  chip.clock().advance(10 * kPeriod800Hz);
  EXPECT_EQ(device.samples(), 3u);
  // The period doubles to 120,000 cycles, so the two 800 Hz periods below add a single sample to
  // the three already taken.
  writeReg(0x2A, 0x09);  // DR 1: 400 Hz
  chip.clock().advance(2 * kPeriod800Hz);
  EXPECT_EQ(device.samples(), 4u);
}

TEST_F(Mma8451Test, AxesAreFourteenBitsLeftJustifiedPerRange) {
  struct Case {
    uint8_t range;
    double g;
    uint8_t msb, lsb;
  };
  // The 14-bit count is shifted left by 2 across the two bytes: 1165 (0x48D) becomes 0x1234, and
  // the limit 8191 becomes 0x7FFC.
  const Case cases[] = {
      {0x02, 1165.0 / 1024.0, 0x12, 0x34},  // +-8 g: 1024 counts per g, count 0x48D
      {0x02, -1.0, 0xF0, 0x00},             // negative: two's complement
      {0x02, 1.0 / 16.0, 0x01, 0x00},       // one MSB unit is 1/16 g at 8 g
      {0x02, 10.0, 0x7F, 0xFC},             // saturates at 8191 counts
      {0x02, -10.0, 0x80, 0x00},            // and at -8192
      {0x00, 1.0, 0x40, 0x00},              // +-2 g: 4096 counts per g
      {0x01, 1.0, 0x20, 0x00},              // +-4 g: 2048
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "range " << int{c.range} << ", " << c.g << " g");
    // Y and Z get values different from X, so mixing up the axes would show in the bytes read.
    device.setSource([&](uint64_t) { return Acceleration{c.g, -c.g, c.g / 2}; });
    activate(c.range);
    chip.clock().advance(kPeriod800Hz);
    EXPECT_EQ(readReg(0x01), c.msb);
    EXPECT_EQ(readReg(0x02), c.lsb);
    EXPECT_EQ(readReg(0x0E), c.range);
  }
}

TEST_F(Mma8451Test, ReadingAnAxisMsbTakesItsDataReadyFlags) {
  activate(0x02);
  chip.clock().advance(kPeriod800Hz);
  (void)readReg(0x02);
  EXPECT_EQ(readReg(0x00), 0x0F) << "an LSB takes nothing";
  (void)readReg(0x01);
  // 0x0F less 0x01 for X and 0x08 for the combined flag; Y and Z are still unread.
  EXPECT_EQ(readReg(0x00), 0x06) << "X: XDR and ZYXDR";
  (void)readReg(0x03);
  (void)readReg(0x05);
  EXPECT_EQ(readReg(0x00), 0x00);
}

TEST_F(Mma8451Test, RangeAndRateChangeOnlyInStandby) {
  activate(0x02);
  writeReg(0x0E, 0x00);
  EXPECT_EQ(readReg(0x0E), 0x02);
  writeReg(0x2A, 0x19);  // DR 3 with ACTIVE: only ACTIVE is taken while active
  EXPECT_EQ(readReg(0x2A), 0x01);
  // The device is still active here, so the write clears ACTIVE but its DR bits are dropped.
  // Changing the rate takes another write once in standby.
  writeReg(0x2A, 0x18);
  EXPECT_EQ(readReg(0x2A), 0x00) << "ACTIVE itself changes";
}

TEST_F(Mma8451Test, WriteTransfersAutoIncrementThePointer) {
  ASSERT_TRUE(device.addressed(false));
  ASSERT_TRUE(device.written(0x0E));
  // This byte lands in 0x0E and moves the pointer on to 0x0F, where the next byte throws.
  ASSERT_TRUE(device.written(0x02));
  EXPECT_THROW(device.written(0x00), linecar::chip::NotModelled) << "0x0F is not modelled";
}

TEST_F(Mma8451Test, FaultModes) {
  device.setFault(Mma8451::Fault::Absent);
  EXPECT_FALSE(device.addressed(false));
  EXPECT_FALSE(device.addressed(true));
  EXPECT_FALSE(device.holdsClock());
  device.setFault(Mma8451::Fault::StuckBus);
  EXPECT_TRUE(device.holdsClock());
  device.setFault(Mma8451::Fault::None);
  EXPECT_TRUE(device.addressed(true));
  EXPECT_FALSE(device.holdsClock());
}

TEST_F(Mma8451Test, UnmodelledRegistersAndFastReadFailLoudly) {
  // The exception leaves the helper before its closing transferEnded(), so the next call starts
  // with a transfer still open.
  EXPECT_THROW(readReg(0x2B), linecar::chip::NotModelled);
  EXPECT_THROW(writeReg(0x2A, 0x02), linecar::chip::NotModelled);
  EXPECT_THROW(writeReg(0x0E, 0x10), linecar::chip::NotModelled) << "high-pass output";
}

}  // namespace
