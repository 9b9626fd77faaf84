// UART model: bit rate from SBR/BRFA, character timing with TDRE/TC, the one-byte receiver with RDRF and OR,
// pin routing, and the loud failures for what is not modelled.
#include <gtest/gtest.h>

#include <vector>

#include "sim/chip/chip.h"
#include "sim/chip/port_regs.h"
#include "sim/chip/system_integration_regs.h"
#include "sim/chip/uart_regs.h"

namespace {

using namespace linecar::chip::uart_regs;
namespace system_integration = linecar::chip::system_integration_regs;

constexpr uint32_t kScgc4 = system_integration::kBase + system_integration::kScgc4;
constexpr uint32_t kScgc5 = system_integration::kBase + system_integration::kScgc5;
constexpr uint32_t kUart1 = kBase[1];
constexpr uint32_t kPortePcr0 = linecar::chip::port_regs::kBase[4] + linecar::chip::port_regs::pcr(0),
                   kPortePcr1 = linecar::chip::port_regs::kBase[4] + linecar::chip::port_regs::pcr(1);
constexpr uint64_t kChar115200 = 4165;  // 5 x (32 x 26 + 1) bus cycles

class Uart1 : public ::testing::Test {
 protected:
  void SetUp() override {
    // 0x800 is UART1's gate. UART0's gate, bit 10, stays closed, and the last test relies on that.
    chip.write(kScgc4, 0xF0100030u | 0x800u, 4);
    chip.write(kScgc5, 0x3E00u, 4);
    uart().onTransmit([this](const linecar::chip::SerialByte& b) { line.push_back(b); });
  }
  linecar::chip::UartModel& uart() { return chip.uart(1); }
  // Reads have side effects: S1 followed by D clears RDRF and OR, so the order of reg() calls in a
  // test is part of what it checks.
  uint8_t reg(uint32_t offset) { return static_cast<uint8_t>(chip.read(kUart1 + offset, 1)); }
  void set(uint32_t offset, uint32_t value) { chip.write(kUart1 + offset, value, 1); }
  // UART1 on PTE0/PTE1 at 115200 bit/s, transmitter and receiver on, preamble sent.
  void bringUp() {
    // 0x340 is MUX 3, which routes PTE0 and PTE1 to UART1's transmitter and receiver.
    chip.write(kPortePcr0, 0x340, 4);
    chip.write(kPortePcr1, 0x340, 4);
    set(kBdh, 0);
    set(kBdl, 26);
    set(kC4, 1);
    set(kC2, kTe | kRe);
    // Setting TE starts a preamble one character long. Without this wait, a test's first byte
    // would sit in the holding register until the preamble ended.
    chip.clock().advance(kChar115200);
  }
  linecar::chip::Chip chip;
  std::vector<linecar::chip::SerialByte> line;
};

TEST_F(Uart1, RateAndCharacterTimeFollowSbrAndBrfa) {
  struct Case {
    uint8_t bdh, bdl, brfa;
    uint64_t cycles;
    double bitsPerSecond;
  };
  // SBR is BDH x 256 + BDL, so {1, 56} gives 312. With BRFA 16 a bit takes 16 x 312 + 8 = 5000
  // cycles and a character 50000.
  const Case cases[] = {
      {0, 26, 1, 4165, 115246.1},  // 48 MHz / (16 x 26.03125)
      {1, 56, 16, 50000, 9600.0},  // SBR 312, BRFA 16: exactly 312.5
      {0, 4, 0, 640, 750000.0},    // the reset divider
  };
  for (const Case& c : cases) {
    set(kBdh, c.bdh);
    set(kBdl, c.bdl);
    set(kC4, c.brfa);
    EXPECT_EQ(uart().characterCycles(), c.cycles);
    EXPECT_NEAR(uart().bitsPerSecond(), c.bitsPerSecond, 0.1);
  }
}

// The BDH write alone leaves the divider at 26; the BDL write then takes both halves at once, 256
// + 56 = 312. Code that sets a rate must therefore write BDL last.
TEST_F(Uart1, BdhIsTakenOnlyWithTheBdlWrite) {
  set(kBdl, 26);
  set(kBdh, 0x01);
  EXPECT_EQ(uart().sbr(), 26u);
  set(kBdl, 56);
  EXPECT_EQ(uart().sbr(), 312u);
  EXPECT_EQ(reg(kBdh), 0x01);
}

// bringUp() is not used because it waits the preamble out. The clock starts at 0 and register
// writes do not advance it, so the preamble fills cycles 0 to 4165 and the byte 4165 to 8330.
TEST_F(Uart1, EnablingTheTransmitterSendsAPreambleFirst) {
  chip.write(kPortePcr0, 0x340, 4);
  set(kBdl, 26);
  set(kC4, 1);
  set(kC2, kTe);
  EXPECT_EQ(reg(kS1) & (kTdre | kTc), kTdre) << "preamble shifting: TC clear, TDRE set";
  set(kD, 0x55);
  chip.clock().advance(kChar115200 * 2);
  ASSERT_EQ(line.size(), 1u);
  EXPECT_EQ(line[0].start, kChar115200);
  EXPECT_EQ(line[0].end, 2 * kChar115200);
}

TEST_F(Uart1, BytesLeaveBackToBackWithTdreClearWhileTheHoldingRegisterIsFull) {
  bringUp();
  const uint64_t t0 = chip.now();
  set(kD, 0x1E);
  EXPECT_EQ(reg(kS1) & (kTdre | kTc), kTdre) << "first byte went straight to the shift register";
  set(kD, 0x31);
  EXPECT_EQ(reg(kS1) & (kTdre | kTc), 0) << "second byte waits in the holding register";
  // One cycle before the first character ends nothing has changed: the line gets a byte only when
  // it is complete, and the holding register empties into the shift register at that same cycle.
  chip.clock().advance(kChar115200 - 1);
  EXPECT_EQ(reg(kS1) & kTdre, 0);
  EXPECT_TRUE(line.empty());
  chip.clock().advance(1);
  EXPECT_EQ(reg(kS1) & (kTdre | kTc), kTdre);
  chip.clock().advance(kChar115200);
  EXPECT_EQ(reg(kS1) & (kTdre | kTc), kTdre | kTc);
  ASSERT_EQ(line.size(), 2u);
  EXPECT_EQ(line[0].value, 0x1E);
  EXPECT_EQ(line[0].start, t0);
  EXPECT_EQ(line[0].end, t0 + kChar115200);
  EXPECT_EQ(line[1].value, 0x31);
  EXPECT_EQ(line[1].start, t0 + kChar115200);
  EXPECT_EQ(line[1].end, t0 + 2 * kChar115200);
}

// Byte 1 goes to the shift register, 2 waits in the holding register and 3 finds both full. The
// older byte survives, so the line carries 1 and 2.
TEST_F(Uart1, WriteToAFullHoldingRegisterIsLost) {
  bringUp();
  set(kD, 1);
  set(kD, 2);
  set(kD, 3);
  EXPECT_EQ(uart().writesLost(), 1u);
  EXPECT_EQ(reg(kSfifo) & kTxof, kTxof) << "TXOF";
  chip.clock().advance(3 * kChar115200);
  ASSERT_EQ(line.size(), 2u);
  EXPECT_EQ(line[1].value, 2);
}

TEST_F(Uart1, TransmitterWithoutItsPinMuxReachesNoLine) {
  bringUp();
  chip.write(kPortePcr0, 0x140, 4);  // PTE0 back to GPIO
  set(kD, 0x42);
  chip.clock().advance(kChar115200);
  EXPECT_TRUE(line.empty());
  // The transmitter still shifts the byte out and counts it; only the route to the pin is missing.
  EXPECT_EQ(uart().bytesSent(), 1u);
}

TEST_F(Uart1, ReceivedByteSetsRdrfAndStatusThenDataReadClearsIt) {
  bringUp();
  const uint64_t end = chip.now() + 1000;
  uart().receive(0xB1, end, 115200.0);
  chip.clock().advance(999);
  // This S1 read sees RDRF clear, so it does not count as the status read that lets a later D read
  // clear the flag.
  EXPECT_EQ(reg(kS1) & kRdrf, 0);
  chip.clock().advance(1);
  EXPECT_EQ(reg(kD), 0xB1) << "D without a status read first";
  EXPECT_EQ(reg(kD), 0xB1);
  // This read sees RDRF set, so the next D read completes the clearing sequence.
  EXPECT_EQ(reg(kS1) & kRdrf, kRdrf) << "a D read without the S1 read before it leaves RDRF set";
  EXPECT_EQ(reg(kD), 0xB1);
  EXPECT_EQ(reg(kS1) & kRdrf, 0);
}

// '1' arrives at t + 4166 and is not read, so 'x' at t + 8333 is dropped and sets OR. Reading S1
// and then D clears both flags, and '0', due exactly at t + 20000, is received normally.
TEST_F(Uart1, ByteArrivingWhileRdrfIsSetIsLostWithOverrun) {
  bringUp();
  const uint64_t t = chip.now();
  uart().receive('1', t + 4166, 115200.0);
  uart().receive('x', t + 8333, 115200.0);
  uart().receive('0', t + 20000, 115200.0);
  chip.clock().advance(10000);
  EXPECT_EQ(reg(kS1) & (kRdrf | kOr), kRdrf | kOr);
  EXPECT_EQ(reg(kD), '1') << "the byte that was there is kept";
  EXPECT_EQ(reg(kS1) & (kRdrf | kOr), 0);
  chip.clock().advance(10000);
  EXPECT_EQ(reg(kS1) & kRdrf, kRdrf);
  EXPECT_EQ(reg(kD), '0');
  EXPECT_EQ(uart().overruns(), 1u);
}

TEST_F(Uart1, ReceiverOffOrUnroutedIgnoresBytes) {
  bringUp();
  set(kC2, kTe);  // RE clear
  uart().receive(1, chip.now() + 10, 115200.0);
  chip.clock().advance(10);
  set(kC2, kTe | kRe);
  chip.write(kPortePcr1, 0x140, 4);
  uart().receive(2, chip.now() + 10, 115200.0);
  chip.clock().advance(10);
  EXPECT_EQ(reg(kS1) & kRdrf, 0);
  EXPECT_EQ(uart().bytesIgnored(), 2u);
}

TEST_F(Uart1, ByteAtAForeignRateFailsLoudly) {
  bringUp();
  uart().receive(1, chip.now() + 10, 9600.0);
  // receive() accepts the byte; the rate is checked when it arrives, so the exception comes out of
  // advance().
  EXPECT_THROW(chip.clock().advance(10), linecar::chip::NotModelled);
}

TEST_F(Uart1, WhatIsNotModelledFailsLoudly) {
  struct Case {
    uint32_t offset;
    uint32_t value;
  };
  const Case writes[] = {
      {kC2, 0x2C},         // receive interrupt
      {kC2, 0x88},         // transmit interrupt
      {kC1, 0x10},         // 9-bit characters
      {kC5, 0x80},         // transmit DMA
      {kPfifo, 0x80},      // transmit FIFO
      {kRwfifo, 2},        // receive watermark 2
      {kBdh, 0x40},        // RX edge interrupt
      {kIso7816First, 0},  // C7816
      {kLonFirst, 0},      // C6 (LON)
  };
  for (const Case& w : writes) {
    EXPECT_THROW(set(w.offset, w.value), linecar::chip::NotModelled) << "offset 0x" << std::hex << w.offset;
  }
  // The refused C2 writes above carried TE, so this also shows that a refused write leaves TE
  // clear.
  EXPECT_THROW(set(kD, 0), linecar::chip::NotModelled) << "D with TE clear";
  EXPECT_THROW(reg(kPfifo), linecar::chip::NotModelled);
  EXPECT_THROW(chip.write(kUart1 + kS1, 0, 1), linecar::chip::BusFault) << "S1 is read-only";
  EXPECT_THROW(chip.read(kUart1 + kS1, 4), linecar::chip::BusFault) << "8-bit registers";
  EXPECT_THROW(chip.read(kBase[0] + kS1, 1), linecar::chip::BusFault) << "UART0's gate is closed";
}

}  // namespace
