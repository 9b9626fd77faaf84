// I2C0 model: START, repeated START and STOP, bytes clocked at the rate from F, IICIF, RXAK and TXAK, the
// bus log, an unanswered address, a held clock, and what it refuses.
#include <gtest/gtest.h>

#include <vector>

#include "sim/chip/chip.h"
#include "sim/chip/i2c_regs.h"
#include "sim/chip/port_regs.h"
#include "sim/chip/system_integration_regs.h"
#include "tests/support/i2c_register_file.h"

namespace {

namespace i2c = linecar::chip::i2c_regs;
namespace system_integration = linecar::chip::system_integration_regs;
using i2c::kBusy, i2c::kIicen, i2c::kIicie, i2c::kIicif, i2c::kMst, i2c::kRsta, i2c::kRxak, i2c::kTcf,
    i2c::kTx, i2c::kTxak;

constexpr uint32_t kScgc4 = system_integration::kBase + system_integration::kScgc4,
                   kScgc5 = system_integration::kBase + system_integration::kScgc5;
constexpr uint32_t kPtb0Pcr = linecar::chip::port_regs::kBase[1] + linecar::chip::port_regs::pcr(0),
                   kPtb1Pcr = linecar::chip::port_regs::kBase[1] + linecar::chip::port_regs::pcr(1);
constexpr uint32_t kA1 = i2c::kBase + i2c::kA1, kF = i2c::kBase + i2c::kF, kC1 = i2c::kBase + i2c::kC1,
                   kS = i2c::kBase + i2c::kS, kD = i2c::kBase + i2c::kD;

// Each test starts with I2C0 enabled and idle, its pins routed and a register-file device at 7-bit
// address 0x1D. On the wire that address is 0x3A for a write (0x1D shifted left by one) and 0x3B
// for a read.
class I2cModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The gate has to open before F and C1 are written below, because an access to I2C0 behind a
    // closed gate is a bus fault. Or-ing into the value read keeps the other gates as they were.
    chip.write(kScgc4, chip.read(kScgc4, 4) | system_integration::kI2c0Gate.mask, 4);
    chip.write(kScgc5, 0x3E00u, 4);
    // 0x200 puts 2 into the MUX field of the pin, which a START requires.
    chip.write(kPtb0Pcr, 0x200, 4);
    chip.write(kPtb1Pcr, 0x200, 4);
    // F 0x14 gives an SCL period of 80 cycles, so a byte with its acknowledge takes 9 * 80 = 720
    // cycles. The literal 720s in the tests depend on this value.
    chip.write(kF, 0x14, 1);
    chip.write(kC1, kIicen, 1);
    chip.i2c0().bus().attach(0x1D, device);
  }
  uint32_t s() { return chip.read(kS, 1); }
  // Waits for IICIF as the firmware does and clears it.
  void finishByte() {
    chip.clock().advance(720);
    // A failed ASSERT leaves only this helper, so the calling test runs on. Clearing the flag
    // afterwards lets the next call prove that its own byte finished.
    ASSERT_TRUE(s() & kIicif);
    chip.write(kS, kIicif, 1);
  }
  void send(uint8_t byte) {
    // Writing D starts the byte, so the master must be in transmit mode with no byte running.
    chip.write(kD, byte, 1);
    finishByte();
  }
  void startWrite() {
    // MST going from 0 to 1 makes the START, so a caller must have ended any earlier transfer with
    // a STOP.
    chip.write(kC1, kIicen | kMst, 1);
    chip.write(kC1, kIicen | kMst | kTx, 1);
  }

  linecar::chip::Chip chip;
  linecar::test::I2cRegisterFile device;
};

TEST_F(I2cModelTest, AByteTakesNineSclPeriodsFromTheDividerTable) {
  struct Case {
    uint8_t f;
    uint64_t sclPeriod;
  };
  // ICR 0x14 is the firmware's 600 kHz; MULT (bits 7..6) multiplies the divider by 1, 2 or 4.
  for (const Case& c :
       {Case{0x14, 80}, Case{0x00, 20}, Case{0x0F, 68}, Case{0x3F, 3840}, Case{0x54, 160}, Case{0x94, 320}}) {
    SCOPED_TRACE(int{c.f});
    chip.write(kF, c.f, 1);
    startWrite();
    chip.write(kD, 0x3A, 1);
    EXPECT_EQ(s() & (kTcf | kIicif), 0u) << "TCF clears when the byte starts";
    EXPECT_TRUE(s() & kBusy);
    // Stopping one cycle short and then adding one pins the exact end of the byte. For F 0x54,
    // MULT is 1 and doubles the divider of 80: the flag is still clear at 9 * 160 - 1 = 1439
    // cycles and set at 1440.
    chip.clock().advance(9 * c.sclPeriod - 1);
    EXPECT_EQ(s() & kIicif, 0u);
    chip.clock().advance(1);
    EXPECT_EQ(s() & (kTcf | kIicif), kTcf | kIicif);
    chip.write(kS, 0x00, 1);
    EXPECT_TRUE(s() & kIicif) << "writing 0 leaves IICIF";
    chip.write(kS, kIicif, 1);
    EXPECT_EQ(s() & kIicif, 0u) << "writing 1 clears IICIF";
    // The STOP returns the bus to idle, so the next case can change F and make a fresh START.
    chip.write(kC1, kIicen, 1);
    EXPECT_EQ(s() & kBusy, 0u);
  }
  EXPECT_THROW(chip.write(kF, 0xD4, 1), linecar::chip::NotModelled) << "MULT 3 is reserved";
}

TEST_F(I2cModelTest, WriteAndReadTransfersAreLoggedWithTheirAcknowledges) {
  startWrite();
  send(0x3A);
  EXPECT_EQ(s() & kRxak, 0u) << "the device acknowledges its address";
  // The first data byte selects the device register and the following ones fill it upwards, so
  // 0x55 lands in 0x10 and 0x66 in 0x11.
  send(0x10);
  send(0x55);
  send(0x66);
  chip.write(kC1, kIicen | kTx, 1);  // STOP
  EXPECT_EQ(device.regs[0x10], 0x55);
  EXPECT_EQ(device.regs[0x11], 0x66);

  device.regs[0x20] = 0x77;
  startWrite();
  send(0x3A);
  send(0x20);
  // MST stays set while RSTA is written, so the bus is not released and the register number 0x20
  // just sent still applies to the read.
  chip.write(kC1, kIicen | kMst | kTx | kRsta, 1);
  EXPECT_EQ(chip.read(kC1, 1) & kRsta, 0u) << "RSTA reads 0";
  send(0x3B);
  // TXAK must be set before the read of D that starts the last reception, since it decides the
  // acknowledge of that byte.
  chip.write(kC1, kIicen | kMst | kTxak, 1);  // receive, no acknowledge
  const uint32_t before = chip.read(kD, 1);   // the dummy read starts the reception
  EXPECT_EQ(before, 0x3Bu) << "D still holds the last byte sent";
  finishByte();
  EXPECT_TRUE(s() & kRxak) << "the master's not-acknowledge is on the bus";
  // The STOP comes before D is read. In master receive mode that read would fetch the byte and
  // also start another reception.
  chip.write(kC1, kIicen | kTxak, 1);  // STOP
  EXPECT_EQ(chip.read(kD, 1), 0x77u);
  EXPECT_FALSE(chip.i2c0().transferring()) << "with master mode off a read of D starts nothing";

  EXPECT_EQ(chip.i2c0().bus().logText(), "S @3A+ w10+ w55+ w66+ P S @3A+ w20+ Sr @3B+ r77- P");
  EXPECT_EQ(device.ended, 3) << "two STOPs and a repeated START end the device's transfers";
}

// A long run keeps the latest bus events only: once twice kKeptEvents have gathered the older half goes,
// and what stays is in order.
TEST(I2cBusLog, ALongRunKeepsTheLatestEventsInOrder) {
  linecar::chip::I2cBus bus;
  constexpr size_t kKept = linecar::chip::I2cBus::kKeptEvents;
  // The byte wraps at 256, so the time is what identifies an event. With K for kKeptEvents, times
  // 0 to 2K + 2 are recorded and 0 to K - 1 dropped, which leaves K + 3 events starting at time K.
  for (uint64_t t = 0; t < 2 * kKept + 3; ++t) {
    bus.record({linecar::chip::I2cBusEvent::Kind::Write, static_cast<uint8_t>(t), true, t});
  }
  ASSERT_EQ(bus.log().size(), kKept + 3);
  for (size_t i = 0; i < bus.log().size(); ++i) {
    ASSERT_EQ(bus.log()[i].time, kKept + i);
  }
}

TEST_F(I2cModelTest, TxakClearAcknowledgesEachReceivedByte) {
  device.regs[0] = 0x01;
  device.regs[1] = 0x02;
  device.regs[2] = 0x03;
  chip.write(kC1, kIicen | kMst | kTx, 1);
  send(0x3B);
  chip.write(kC1, kIicen | kMst, 1);
  (void)chip.read(kD, 1);
  finishByte();
  EXPECT_EQ(s() & kRxak, 0u);
  EXPECT_EQ(chip.read(kD, 1), 0x01u);  // and starts the next byte
  finishByte();
  // This read of D returns the second byte and starts the third, so TXAK is set just before it.
  // The log then shows r02+ followed by r03-.
  chip.write(kC1, kIicen | kMst | kTxak, 1);
  EXPECT_EQ(chip.read(kD, 1), 0x02u);
  finishByte();
  chip.write(kC1, kIicen, 1);
  EXPECT_EQ(chip.i2c0().bus().logText(), "S @3B+ r01+ r02+ r03- P");
}

TEST_F(I2cModelTest, AnUnansweredAddressLeavesTheLinesHigh) {
  startWrite();
  send(0x50);  // 0x28: nobody there
  EXPECT_TRUE(s() & kRxak);
  send(0x01);
  EXPECT_TRUE(s() & kRxak) << "nothing acknowledges the data either";
  chip.write(kC1, kIicen | kMst | kTx | kRsta, 1);
  send(0x51);
  chip.write(kC1, kIicen | kMst | kTxak, 1);
  (void)chip.read(kD, 1);
  finishByte();
  chip.write(kC1, kIicen | kTxak, 1);
  // With no device driving the data line, the reception gives all ones and still takes its normal
  // time.
  EXPECT_EQ(chip.read(kD, 1), 0xFFu);
  EXPECT_EQ(chip.i2c0().bus().logText(), "S @50- w01- Sr @51- rFF- P");
  EXPECT_EQ(device.ended, 0);
}

TEST_F(I2cModelTest, IicifRaisesTheInterruptLineOnlyWithIicie) {
  startWrite();
  send(0x3A);
  // send() raised and cleared IICIF while IICIE was off, and that must leave nothing pending on
  // IRQ 11.
  EXPECT_FALSE(chip.nvic().pending(11));
  chip.write(kC1, kIicen | kIicie | kMst | kTx, 1);
  chip.write(kD, 0x01, 1);
  // The time is advanced directly instead of through finishByte(), which would clear IICIF before
  // the line is checked.
  chip.clock().advance(720);
  EXPECT_TRUE(chip.nvic().pending(11));
}

TEST_F(I2cModelTest, AHeldClockStallsTheByteUntilItIsReleasedOrTheMasterStops) {
  startWrite();
  device.holding = true;
  chip.write(kD, 0x3A, 1);
  chip.clock().advance(100 * 720);
  EXPECT_EQ(s() & kIicif, 0u);
  device.holding = false;
  // The master looks at SCL once per SCL period, then clocks the whole byte.
  chip.clock().advance(80 + 720);
  EXPECT_TRUE(s() & kIicif);
  chip.write(kS, kIicif, 1);

  device.holding = true;
  chip.write(kD, 0x01, 1);
  chip.clock().advance(10 * 720);
  // During a stall no byte is being clocked, so the STOP takes effect at once. The log keeps the
  // second stall but has no entry for 0x01.
  chip.write(kC1, kIicen, 1);  // the firmware gives up: STOP
  EXPECT_FALSE(chip.i2c0().transferring());
  device.holding = false;
  chip.clock().advance(10 * 720);
  EXPECT_EQ(s() & kIicif, 0u) << "the abandoned byte never completes";
  EXPECT_EQ(chip.i2c0().bus().logText(), "S stall @3A+ stall P");
}

TEST_F(I2cModelTest, AStopAskedForWhileAByteRunsComesAfterThatByte) {
  startWrite();
  device.holding = true;
  chip.write(kD, 0x3A, 1);
  chip.clock().advance(10 * 720);
  device.holding = false;
  // Up to 80 cycles pass before the master sees the release, and 360 is half of the 720 for the
  // byte. The remaining 360 below complete it.
  chip.clock().advance(80 + 360);  // the clock runs again, half the byte is out
  chip.write(kC1, kIicen, 1);      // STOP
  EXPECT_TRUE(chip.i2c0().transferring());
  EXPECT_EQ(s() & (kBusy | kIicif), kBusy) << "the bus stays busy until the STOP";
  chip.clock().advance(360);
  EXPECT_EQ(s() & (kBusy | kIicif | kTcf), kIicif | kTcf) << "the byte ended as any byte, then the STOP";
  EXPECT_EQ(chip.i2c0().bus().logText(), "S stall @3A+ P");
  EXPECT_EQ(device.ended, 1);
}

TEST_F(I2cModelTest, WhatTheModelDoesNotHaveFailsLoudly) {
  EXPECT_THROW(chip.read(kC1, 4), linecar::chip::BusFault) << "8-bit registers only";
  EXPECT_THROW(chip.write(kC1, kIicen | i2c::kDmaen, 1), linecar::chip::NotModelled) << "DMA";
  EXPECT_THROW(chip.write(kA1, 0x3A, 1), linecar::chip::NotModelled) << "slave address";
  startWrite();
  chip.write(kD, 0x3A, 1);
  EXPECT_THROW(chip.write(kD, 0x3B, 1), linecar::chip::NotModelled) << "D written during a byte";
  // The byte started above is still running because no time has passed, so this STOP is only
  // queued and the START below meets an unfinished transfer.
  chip.write(kC1, kIicen, 1);  // STOP after the byte
  EXPECT_THROW(chip.write(kC1, kIicen | kMst, 1), linecar::chip::NotModelled)
      << "START while the byte still runs";
}

TEST(I2cModelSetUp, TheBusNeedsItsClockGateAndItsPins) {
  // A bare chip is used because the fixture would already have opened the gate and set the pins.
  // Enabling the module needs only the gate; the pins are checked at the START.
  linecar::chip::Chip chip;
  EXPECT_THROW(chip.write(kC1, kIicen, 1), linecar::chip::BusFault)
      << "SIM_SCGC4 bit 6 is closed after reset";
  chip.write(kScgc4, chip.read(kScgc4, 4) | system_integration::kI2c0Gate.mask, 4);
  chip.write(kC1, kIicen, 1);
  EXPECT_THROW(chip.write(kC1, kIicen | kMst, 1), linecar::chip::NotModelled) << "PTB0/PTB1 are not at MUX 2";
}

}  // namespace
