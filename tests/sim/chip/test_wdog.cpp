// WDOG model: the unlock sequence opens the configuration registers for 256 bus cycles; anything else that
// would reset the chip fails loudly.
#include <gtest/gtest.h>

#include <functional>

#include "sim/chip/chip.h"
#include "sim/chip/wdog_regs.h"

namespace {

using linecar::chip::WdogModel;

namespace wdog = linecar::chip::wdog_regs;

constexpr uint32_t kStctrlh = wdog::kBase + wdog::kStctrlh, kTovall = wdog::kBase + wdog::kTovall,
                   kUnlock = wdog::kBase + wdog::kUnlock;

class WdogModelTest : public ::testing::Test {
 protected:
  // Both keys are written with no clock advance between them, well inside the allowed gap. The
  // second one opens the update window, which starts counting from there.
  void unlock() {
    chip.write(kUnlock, 0xC520, 2);
    chip.write(kUnlock, 0xD928, 2);
  }
  linecar::chip::Chip chip;
};

TEST_F(WdogModelTest, UnlockedTheWatchdogCanBeSwitchedOff) {
  EXPECT_EQ(chip.read(kStctrlh, 2), 0x01D3u);
  EXPECT_TRUE(chip.wdog().enabled());
  unlock();
  // This is the last cycle at which a write is still accepted; a full kUpdateWindowCycles is
  // already too late, as a case in the next test shows.
  chip.clock().advance(WdogModel::kUpdateWindowCycles - 1);
  // 0x01D2 is the reset value 0x01D3 with only bit 0, the enable bit, cleared.
  chip.write(kStctrlh, 0x01D2, 2);
  EXPECT_FALSE(chip.wdog().enabled());
  EXPECT_EQ(chip.read(kStctrlh, 2), 0x01D2u);
}

TEST_F(WdogModelTest, WritesThatResetTheChipFailLoudly) {
  struct Case {
    const char* what;
    std::function<void(linecar::chip::Chip&)> act;
  };
  const Case cases[] = {
      {"configuration write while locked", [](linecar::chip::Chip& c) { c.write(kStctrlh, 0x01D2, 2); }},
      {"second key first", [](linecar::chip::Chip& c) { c.write(kUnlock, 0xD928, 2); }},
      {"wrong second key",
       [](linecar::chip::Chip& c) {
         c.write(kUnlock, 0xC520, 2);
         c.write(kUnlock, 0x1234, 2);
       }},
      {"keys too far apart",
       [](linecar::chip::Chip& c) {
         c.write(kUnlock, 0xC520, 2);
         c.clock().advance(WdogModel::kUnlockGapCycles + 1);
         c.write(kUnlock, 0xD928, 2);
       }},
      {"write after the update window",
       [](linecar::chip::Chip& c) {
         c.write(kUnlock, 0xC520, 2);
         c.write(kUnlock, 0xD928, 2);
         c.clock().advance(WdogModel::kUpdateWindowCycles);
         c.write(kTovall, 0x1000, 2);
       }},
  };
  for (const Case& c : cases) {
    // Each case gets its own chip, since a failed sequence may leave the unlock state half way.
    // EXPECT_THROW covers the whole act, so the exception may come from any of its steps.
    linecar::chip::Chip fresh;
    EXPECT_THROW(c.act(fresh), linecar::chip::NotModelled) << c.what;
    EXPECT_TRUE(fresh.wdog().enabled()) << c.what;
  }
}

// The key itself is right here, so the access width alone must cause the fault, and as a BusFault
// rather than NotModelled.
TEST_F(WdogModelTest, RegistersAreSixteenBitsWide) {
  EXPECT_THROW(chip.write(kUnlock, 0xC520, 4), linecar::chip::BusFault);
  EXPECT_THROW(chip.read(kStctrlh, 1), linecar::chip::BusFault);
}

}  // namespace
