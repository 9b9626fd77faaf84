// PIT model: period LDVAL + 1, reload of a new LDVAL, write-1-to-clear flag, one request for many expiries.
#include <gtest/gtest.h>

#include "sim/chip/chip.h"
#include "sim/chip/nvic_regs.h"
#include "sim/chip/pit_regs.h"
#include "sim/chip/system_integration_regs.h"

namespace {

using namespace linecar::chip::pit_regs;

constexpr uint32_t kPit = kBase;
uint32_t ch(int n, uint32_t reg) {
  return kPit + channel(n, reg);
}

class Pit : public ::testing::Test {
 protected:
  void SetUp() override {
    chip.write(linecar::chip::system_integration_regs::kBase + linecar::chip::system_integration_regs::kScgc6,
               linecar::chip::system_integration_regs::kPitGate.mask, 4);
    chip.write(kPit, 0, 4);  // MCR: module on
  }
  void start(int n, uint32_t ldval) {
    chip.write(ch(n, kLdval), ldval, 4);
    chip.write(ch(n, kTctrl), 0x3, 4);  // TIE | TEN
  }
  linecar::chip::Chip chip;
};

TEST_F(Pit, ExpiresEveryLdvalPlusOneCycles) {
  start(2, 857);
  chip.clock().advance(857);
  EXPECT_EQ(chip.read(ch(2, kTflg), 4), 0u);
  EXPECT_EQ(chip.read(ch(2, kCval), 4), 0u);
  chip.clock().advance(1);
  EXPECT_EQ(chip.read(ch(2, kTflg), 4), 1u);
  EXPECT_EQ(chip.read(ch(2, kCval), 4), 857u);
  chip.clock().advance(858 * 9);
  EXPECT_EQ(chip.pit().expiries(2), 10u);
}

TEST_F(Pit, NewLdvalTakesEffectAtTheNextReload) {
  start(1, 1000);
  chip.clock().advance(500);
  chip.write(ch(1, kLdval), 100, 4);
  chip.clock().advance(500);
  EXPECT_EQ(chip.pit().expiries(1), 0u);
  chip.clock().advance(1);  // 1001 cycles: the old period ends
  EXPECT_EQ(chip.pit().expiries(1), 1u);
  chip.clock().advance(101);
  EXPECT_EQ(chip.pit().expiries(1), 2u);
}

TEST_F(Pit, FlagIsWriteOneToClearAndManyExpiriesMakeOneRequest) {
  chip.write(linecar::chip::nvic_regs::kBase + linecar::chip::nvic_regs::kIser + 4,
             1u << (linecar::chip::nvic_regs::kPitIrq[2] - 32), 4);
  start(2, 99);
  chip.clock().advance(100 * 5);
  EXPECT_EQ(chip.pit().expiries(2), 5u);
  EXPECT_TRUE(chip.nvic().pending(32));
  chip.nvic().activate(32);
  chip.write(ch(2, kTflg), 0, 4);
  EXPECT_EQ(chip.read(ch(2, kTflg), 4), 1u) << "writing 0 must not clear TIF";
  chip.write(ch(2, kTflg), 1, 4);
  EXPECT_EQ(chip.read(ch(2, kTflg), 4), 0u);
  chip.nvic().deactivate(32);
  EXPECT_FALSE(chip.nvic().pending(32)) << "five expiries, one request";
}

TEST_F(Pit, StoppedOrDisabledChannelDoesNotCount) {
  chip.write(ch(3, kLdval), 480000, 4);
  chip.write(ch(3, kTctrl), 0x2, 4);  // TIE without TEN, as channel 3 is left
  chip.clock().advance(10'000'000);
  EXPECT_EQ(chip.pit().expiries(3), 0u);
  chip.write(kPit, 0x2, 4);  // MDIS
  start(0, 10);
  chip.clock().advance(1000);
  EXPECT_EQ(chip.pit().expiries(0), 0u);
  EXPECT_THROW(chip.write(ch(0, kTctrl), kChn, 4), linecar::chip::NotModelled);
}

}  // namespace
