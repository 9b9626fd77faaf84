// SysTick model: a 24-bit down counter on the core clock with reload and COUNTFLAG.
#include <gtest/gtest.h>

#include "sim/chip/chip.h"
#include "sim/chip/systick_regs.h"

namespace {

namespace systick = linecar::chip::systick_regs;

constexpr uint32_t kCtrl = systick::kBase + systick::kCtrl, kLoad = systick::kBase + systick::kLoad,
                   kVal = systick::kBase + systick::kVal;

TEST(SysTickModel, CountsDownAndReloadsEveryLoadPlusOneCycles) {
  linecar::chip::Chip chip;
  chip.write(kLoad, 0xFFFFFF, 4);
  // Writing VAL clears the counter, so the first enabled cycle loads LOAD instead of counting
  // down. That reload must not set COUNTFLAG.
  chip.write(kVal, 0, 4);
  chip.write(kCtrl, 0x5, 4);  // ENABLE, processor clock
  chip.clock().advance(1);
  EXPECT_EQ(chip.read(kVal, 4), 0xFFFFFFu) << "the first cycle reloads from 0";
  EXPECT_EQ(chip.read(kCtrl, 4) & 0x10000u, 0u);
  chip.clock().advance(1000);
  EXPECT_EQ(chip.read(kVal, 4), 0xFFFFFFu - 1000);
  // 0x1000000 is LOAD + 1, one full period: the counter passes 0 once, which sets COUNTFLAG (bit
  // 16), and returns to the same value.
  chip.clock().advance(0x1000000u);
  EXPECT_EQ(chip.read(kVal, 4), 0xFFFFFFu - 1000) << "one whole period later";
  EXPECT_EQ(chip.read(kCtrl, 4) & 0x10000u, 0x10000u);
  EXPECT_EQ(chip.read(kCtrl, 4) & 0x10000u, 0u) << "reading CTRL clears COUNTFLAG";
}

TEST(SysTickModel, TheExceptionAndTheReferenceClockAreNotModelled) {
  linecar::chip::Chip chip;
  // 0x7 adds TICKINT (bit 1), the exception request; 0x1 leaves CLKSOURCE (bit 2) clear, which
  // selects the reference clock.
  EXPECT_THROW(chip.write(kCtrl, 0x7, 4), linecar::chip::NotModelled);
  EXPECT_THROW(chip.write(kCtrl, 0x1, 4), linecar::chip::NotModelled);
}

}  // namespace
