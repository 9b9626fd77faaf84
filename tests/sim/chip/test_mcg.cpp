// MCG and OSC0 model: the status bits follow the control writes of the clock start-up with the oscillator
// start-up, switch and PLL lock delays; a lost lock, a PLL reference out of range, MCGOUT per selection.
#include <gtest/gtest.h>

#include "sim/chip/chip.h"
#include "sim/chip/mcg_regs.h"

namespace {

using linecar::chip::McgModel;

namespace mcg = linecar::chip::mcg_regs;

constexpr uint32_t kC1 = mcg::kBase + mcg::kC1, kC2 = mcg::kBase + mcg::kC2, kC5 = mcg::kBase + mcg::kC5,
                   kC6 = mcg::kBase + mcg::kC6, kS = mcg::kBase + mcg::kS;
constexpr uint32_t kOsc0Cr = linecar::chip::osc_regs::kBase + linecar::chip::osc_regs::kCr;
constexpr uint8_t kOscinit0 = mcg::kSOscinit0, kIrefst = mcg::kSIrefst, kPllst = mcg::kSPllst,
                  kLock0 = mcg::kSLock0;

class McgModelTest : public ::testing::Test {
 protected:
  uint8_t status() { return static_cast<uint8_t>(chip.read(kS, 1)); }
  unsigned clkst() { return (status() >> 2) & 0x3u; }
  // Runs until the status bits under `mask` equal `value`; returns the cycles that took.
  uint64_t waitFor(uint8_t mask, uint8_t value) {
    const uint64_t start = chip.now();
    while ((status() & mask) != value) {
      if (chip.clock().nextEventTime() == linecar::chip::kNever) {
        ADD_FAILURE() << "status 0x" << std::hex << unsigned(status()) << " never reaches the wanted value";
        return 0;
      }
      chip.clock().advanceTo(chip.clock().nextEventTime());
    }
    return chip.now() - start;
  }
  // FLL-bypassed external mode on the 8 MHz crystal, as the clock start-up enters it.
  void enterExternalMode() {
    chip.write(kC2, 0x24, 1);  // RANGE0 2, EREFS0
    chip.write(kC1, 0x9A, 1);  // CLKS 2, FRDIV 3, IREFS 0
    chip.write(kC5, 0x03, 1);  // PRDIV0 3: 2 MHz PLL reference
    waitFor(0x1E, kOscinit0 | (2u << 2));
  }
  linecar::chip::Chip chip;
};

TEST_F(McgModelTest, OutOfResetTheFllRunsFromTheSlowInternalReference) {
  EXPECT_EQ(status(), kIrefst);
  EXPECT_EQ(chip.mcg().mcgoutHz(), 32768u * 640u);
}

TEST_F(McgModelTest, StartUpSequenceReachesThePllWithTheModelsDelays) {
  chip.write(kC2, 0x24, 1);
  chip.write(kC1, 0x9A, 1);
  chip.write(kC5, 0x03, 1);
  EXPECT_EQ(waitFor(kOscinit0, kOscinit0), McgModel::kOscStartupCycles);
  EXPECT_EQ(status() & kIrefst, kIrefst) << "the FLL reference switches once the crystal runs";
  EXPECT_EQ(waitFor(kIrefst, 0), McgModel::kSwitchCycles);
  EXPECT_EQ(clkst(), 2u);
  EXPECT_EQ(chip.mcg().mcgoutHz(), 8'000'000u);

  chip.write(kC6, 0x40, 1);  // PLLS, VDIV0 0: x 24
  EXPECT_EQ(waitFor(kPllst, kPllst), McgModel::kSwitchCycles);
  EXPECT_EQ(waitFor(kLock0, kLock0), McgModel::kPllLockCycles - McgModel::kSwitchCycles);

  chip.write(kC1, 0x1A, 1);  // CLKS 0: the PLL drives MCGOUT
  EXPECT_EQ(waitFor(0x0C, 3u << 2), McgModel::kSwitchCycles);
  EXPECT_EQ(status(), kOscinit0 | (3u << 2) | kPllst | kLock0);
  EXPECT_EQ(chip.mcg().mcgoutHz(), 48'000'000u);
}

TEST_F(McgModelTest, TheClockSelectionWaitsForTheLock) {
  enterExternalMode();
  chip.write(kC6, 0x40, 1);
  waitFor(kPllst, kPllst);
  chip.write(kC1, 0x1A, 1);
  chip.clock().advance(McgModel::kSwitchCycles * 2);
  EXPECT_EQ(status() & kLock0, 0u);
  EXPECT_EQ(clkst(), 2u) << "MCGOUT stays on the external reference until the PLL has locked";
  waitFor(0x0C, 3u << 2);
  EXPECT_EQ(status() & kLock0, kLock0);
}

TEST_F(McgModelTest, ChangingTheMultiplierLosesTheLock) {
  enterExternalMode();
  chip.write(kC6, 0x40, 1);
  waitFor(kLock0, kLock0);
  chip.write(kC5, 0x03, 1);  // the same divider again: the lock holds
  EXPECT_EQ(status() & kLock0, kLock0);
  chip.write(kC6, 0x41, 1);  // VDIV0 1: x 25
  EXPECT_EQ(status() & kLock0, 0u);
  EXPECT_EQ(waitFor(kLock0, kLock0), McgModel::kPllLockCycles);
}

TEST_F(McgModelTest, APllReferenceOutsideTwoToFourMegahertzNeverLocks) {
  for (const uint8_t prdiv : {0, 1, 4}) {  // 8 MHz, 4 MHz, 1.6 MHz
    linecar::chip::Chip fresh;
    fresh.write(kC2, 0x24, 1);
    fresh.write(kC1, 0x9A, 1);
    fresh.write(kC5, prdiv, 1);
    fresh.write(kC6, 0x40, 1);
    fresh.clock().advance(McgModel::kOscStartupCycles + 2 * McgModel::kPllLockCycles);
    EXPECT_EQ((fresh.read(kS, 1) & kLock0) != 0, prdiv == 1) << "PRDIV0 " << unsigned(prdiv);
  }
}

TEST_F(McgModelTest, TheOscillatorRunsOnlyWhileTheExternalReferenceIsUsed) {
  chip.write(kC2, 0x24, 1);  // crystal requested, but nothing uses it yet
  chip.clock().advance(2 * McgModel::kOscStartupCycles);
  EXPECT_EQ(status() & kOscinit0, 0u);
  chip.write(kOsc0Cr, 0x80, 1);  // ERCLKEN
  EXPECT_EQ(waitFor(kOscinit0, kOscinit0), McgModel::kOscStartupCycles);
  chip.write(kOsc0Cr, 0x00, 1);
  EXPECT_EQ(status() & kOscinit0, 0u);
  EXPECT_EQ(chip.read(kOsc0Cr, 1), 0u);
}

TEST_F(McgModelTest, WhatTheModelDoesNotHaveFailsLoudly) {
  EXPECT_THROW(chip.write(kC6, 0x20, 1), linecar::chip::NotModelled);  // clock monitor
  EXPECT_THROW(chip.write(kC2, 0x04, 1), linecar::chip::NotModelled);  // crystal in the low range
  EXPECT_THROW(chip.write(kS, 0, 1), linecar::chip::BusFault);         // S is read-only
  EXPECT_THROW(chip.read(kC1, 4), linecar::chip::BusFault);            // 8-bit registers
}

}  // namespace
