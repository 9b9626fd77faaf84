// PIT model: period LDVAL + 1, reload of a new LDVAL, write-1-to-clear flag, one request for many expiries,
// and idle expiries without events (as the host core has them) showing what every expiry does.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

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

// Idle expiries without events (coastWhileFlagged, as the host core sets it): each script runs on a chip that
// coasts and on one that does not, and after every step both show the same expiries, flag, request and (where
// a step reads it) CVAL. Channel 2 expires every 100 cycles; its flag is left set for several periods.
struct CoastCase {
  const char* name;
  std::vector<std::function<uint32_t(linecar::chip::Chip&)>> steps;  // each returns what it read, or 0
};

uint32_t advance(linecar::chip::Chip& chip, uint64_t cycles) {
  chip.clock().advance(cycles);
  return 0;
}

TEST(PitCoasting, IdleExpiriesWithoutEventsShowWhatEveryExpiryDoes) {
  using linecar::chip::Chip;
  const auto write = [](uint32_t address, uint32_t value) {
    return [=](Chip& chip) {
      chip.write(address, value, 4);
      return 0u;
    };
  };
  const auto readCval = [](Chip& chip) { return chip.read(ch(2, kCval), 4); };
  const auto wait = [](uint64_t cycles) { return [=](Chip& chip) { return advance(chip, cycles); }; };
  const std::vector<CoastCase> cases = {
      {"flag left set for ten periods, then cleared",
       {wait(100), wait(1000), wait(37), readCval, write(ch(2, kTflg), 1), wait(62), wait(1), wait(1)}},
      {"cleared between two periods that end at the access",
       {wait(500), write(ch(2, kTflg), 1), wait(99), wait(1), readCval}},
      {"LDVAL written while coasting: the old period runs out, the new one follows",
       {wait(450), write(ch(2, kLdval), 49), wait(49), wait(1), write(ch(2, kTflg), 1), wait(49), wait(1),
        readCval}},
      {"stopped and restarted while coasting",
       {wait(730), write(ch(2, kTctrl), 0x1), readCval, wait(5000), write(ch(2, kTflg), 1),
        write(ch(2, kTctrl), 0x3), wait(99), wait(1), wait(250)}},
      {"module disabled and enabled while coasting",
       {wait(330), write(kPit, 0x2), wait(1000), write(kPit, 0), write(ch(2, kTflg), 1), wait(100), readCval,
        wait(1000)}},
  };
  for (const CoastCase& c : cases) {
    SCOPED_TRACE(c.name);
    Chip chips[2];
    for (int k = 0; k < 2; ++k) {
      chips[k].pit().coastWhileFlagged(k == 1);
      chips[k].write(
          linecar::chip::system_integration_regs::kBase + linecar::chip::system_integration_regs::kScgc6,
          linecar::chip::system_integration_regs::kPitGate.mask, 4);
      chips[k].write(kPit, 0, 4);
      chips[k].write(linecar::chip::nvic_regs::kBase + linecar::chip::nvic_regs::kIser + 4,
                     1u << (linecar::chip::nvic_regs::kPitIrq[2] - 32), 4);
      chips[k].write(ch(2, kLdval), 99, 4);
      chips[k].write(ch(2, kTctrl), 0x3, 4);
    }
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const uint32_t every = c.steps[i](chips[0]);
      const uint32_t coasting = c.steps[i](chips[1]);
      SCOPED_TRACE("after step " + std::to_string(i) + " at cycle " + std::to_string(chips[0].now()));
      EXPECT_EQ(coasting, every);
      EXPECT_EQ(chips[1].pit().expiries(2), chips[0].pit().expiries(2));
      EXPECT_EQ(chips[1].nvic().pending(32), chips[0].nvic().pending(32));
      EXPECT_EQ(chips[1].peek(ch(2, kTflg), 4), chips[0].peek(ch(2, kTflg), 4));
    }
    EXPECT_GT(chips[0].pit().expiries(2), 5u) << "the script let the channel expire while flagged";
  }
}

}  // namespace
