// Host end of the serial link: collects UART1's bytes, sends command bytes back to back at 115200 bit/s.
#include <gtest/gtest.h>

#include <vector>

#include "sim/board/host_serial.h"

namespace {

constexpr uint32_t kUart1 = 0x4006B000u;

class HostSerialLink : public ::testing::Test {
 protected:
  void SetUp() override {
    chip.write(0x40048034u, 0xF0100830u, 4);  // SCGC4 with UART1
    chip.write(0x40048038u, 0x3E00u, 4);      // SCGC5: ports
    chip.write(0x4004D000u, 0x340, 4);        // PTE0: UART1 TX
    chip.write(0x4004D004u, 0x340, 4);        // PTE1: UART1 RX
    chip.write(kUart1 + 0x01, 26, 1);
    chip.write(kUart1 + 0x0A, 1, 1);
    chip.write(kUart1 + 0x03, 0x0C, 1);
  }
  linecar::chip::Chip chip;
  linecar::board::HostSerial host{chip};
};

TEST_F(HostSerialLink, CollectsTransmittedBytesWithTheirTimes) {
  chip.clock().advance(4165);  // preamble
  chip.write(kUart1 + 0x07, 0x1E, 1);
  chip.clock().advance(4165);
  ASSERT_EQ(host.received().size(), 1u);
  EXPECT_EQ(host.received()[0].value, 0x1E);
  EXPECT_EQ(host.received()[0].start, 4165u);
  EXPECT_EQ(host.received()[0].end, 8330u);
}

// A long run keeps the latest bytes only; a reader that takes them as they come (the per-frame cut) loses
// none and sees none twice across the moments the older half goes.
TEST_F(HostSerialLink, ALongRunKeepsTheLatestBytesAndTheCutLosesNone) {
  linecar::board::HostSerial kept{chip, linecar::board::HostSerial::kDefaultBitsPerSecond, 4};
  linecar::board::TelemetryCut cut(kept);
  std::vector<uint8_t> taken;
  chip.clock().advance(4165);  // preamble
  for (uint8_t byte = 0; byte < 11; ++byte) {
    chip.write(kUart1 + 0x07, byte, 1);
    chip.clock().advance(4165);
    if (byte % 3 == 2) {
      for (const linecar::chip::SerialByte& b : cut.take()) {
        taken.push_back(b.value);
      }
    }
  }
  for (const linecar::chip::SerialByte& b : cut.take()) {
    taken.push_back(b.value);
  }
  EXPECT_EQ(taken, (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  // 11 bytes with 4 kept: the older half went at the 9th (8 gathered), so bytes 4 to 10 stay.
  EXPECT_EQ(kept.receivedTotal(), 11u);
  EXPECT_EQ(kept.receivedBytes(), (std::vector<uint8_t>{4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(kept.receivedFrom(9).size(), 2u);
  EXPECT_EQ(kept.receivedFrom(0).size(), 7u);  // from the oldest kept
  EXPECT_EQ(host.receivedTotal(), 11u);        // the default keeps them all
  EXPECT_EQ(host.received().size(), 11u);
  kept.clearReceived();
  EXPECT_EQ(kept.receivedTotal(), 11u);
  EXPECT_TRUE(cut.take().empty());
}

TEST_F(HostSerialLink, SendsCommandBytesOneCharacterTimeApart) {
  EXPECT_EQ(host.characterCycles(), 4167u);  // 10 bits at 115200 bit/s: 4166.7 bus cycles
  host.send("10");
  chip.clock().advance(4166);
  EXPECT_EQ(chip.read(kUart1 + 0x04, 1) & 0x20u, 0u);
  chip.clock().advance(1);
  ASSERT_EQ(chip.read(kUart1 + 0x04, 1) & 0x20u, 0x20u);
  EXPECT_EQ(chip.read(kUart1 + 0x07, 1), static_cast<uint32_t>('1'));
  chip.clock().advance(4167);
  ASSERT_EQ(chip.read(kUart1 + 0x04, 1) & 0x20u, 0x20u);
  EXPECT_EQ(chip.read(kUart1 + 0x07, 1), static_cast<uint32_t>('0'));
}

}  // namespace
