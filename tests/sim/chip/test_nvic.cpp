// NVIC model: set/clear registers, four priority bits, choice of the most urgent, level re-pending.
#include <gtest/gtest.h>

#include "sim/chip/chip.h"

namespace {

constexpr uint32_t kIser0 = 0xE000E100u, kIcer0 = 0xE000E180u, kIspr1 = 0xE000E204u, kIcpr1 = 0xE000E284u;
constexpr uint32_t kIabr1 = 0xE000E304u, kIp = 0xE000E400u, kStir = 0xE000EF00u;

TEST(NvicModel, SetAndClearRegistersTouchOnlyTheirOnesBits) {
  chip::Chip chip;
  chip.write(kIser0, 1u << 22, 4);
  chip.write(kIser0, 1u << 11, 4);
  EXPECT_EQ(chip.read(kIser0, 4), (1u << 22) | (1u << 11));
  chip.write(kIcer0, 1u << 22, 4);
  EXPECT_EQ(chip.read(kIser0, 4), 1u << 11);
  chip.write(kIspr1, 0x3u, 4);  // IRQ 32, 33
  EXPECT_TRUE(chip.nvic().pending(32));
  chip.write(kIcpr1, 0x1u, 4);
  EXPECT_EQ(chip.read(kIspr1, 4), 0x2u);
  chip.write(kStir, 40, 4);
  EXPECT_TRUE(chip.nvic().pending(40));
  EXPECT_THROW(chip.write(kStir, 46, 4), chip::NotModelled);
}

TEST(NvicModel, PriorityBytesKeepTheirUpperFourBits) {
  chip::Chip chip;
  chip.write(kIp + 32, 0x1F, 1);
  EXPECT_EQ(chip.read(kIp + 32, 1), 0x10u);
  chip.write(kIp + 40, 0xF0E0D0C0u, 4);
  EXPECT_EQ(chip.nvic().priority(41), 0xD0u);
  EXPECT_EQ(chip.read(kIp + 40, 4), 0xF0E0D0C0u);
}

TEST(NvicModel, MostUrgentIsTheLowestPriorityValueThenTheLowestNumber) {
  chip::Chip chip;
  chip::NvicModel& nvic = chip.nvic();
  chip.write(kIser0 + 4, 0xFFFu, 4);  // IRQ 32..43
  chip.write(kIp + 42, 0x00, 1);
  chip.write(kIp + 32, 0x10, 1);
  chip.write(kIp + 33, 0x10, 1);
  chip.write(kIp + 43, 0xF0, 1);
  EXPECT_FALSE(nvic.mostUrgentPending());
  for (int irq : {43, 33, 32}) {
    nvic.setLine(irq, true);
  }
  EXPECT_EQ(*nvic.mostUrgentPending(), 32);
  nvic.activate(32);
  EXPECT_EQ(nvic.activePriority(), 0x10);
  EXPECT_EQ(chip.read(kIabr1, 4), 0x1u);
  EXPECT_EQ(*nvic.mostUrgentPending(), 33);
  nvic.setLine(42, true);
  EXPECT_EQ(*nvic.mostUrgentPending(), 42);
}

TEST(NvicModel, LineStillHighAtReturnPendsAgain) {
  chip::Chip chip;
  chip::NvicModel& nvic = chip.nvic();
  nvic.setLine(30, true);
  nvic.activate(30);
  nvic.deactivate(30);
  EXPECT_TRUE(nvic.pending(30));
  nvic.activate(30);
  nvic.setLine(30, false);
  nvic.deactivate(30);
  EXPECT_FALSE(nvic.pending(30));
}

}  // namespace
