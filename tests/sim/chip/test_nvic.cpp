// NVIC model: set/clear registers, four priority bits, choice of the most urgent, level re-pending.
#include <gtest/gtest.h>

#include <optional>
#include <random>

#include "sim/chip/chip.h"
#include "sim/chip/nvic_regs.h"

namespace {

namespace nvic = linecar::chip::nvic_regs;

// Word 0 holds IRQ 0..31, word 1 IRQ 32..45.
constexpr uint32_t kIser0 = nvic::kBase + nvic::kIser, kIcer0 = nvic::kBase + nvic::kIcer,
                   kIspr1 = nvic::kBase + nvic::kIspr + 4, kIcpr1 = nvic::kBase + nvic::kIcpr + 4;
constexpr uint32_t kIabr1 = nvic::kBase + nvic::kIabr + 4, kIp = nvic::kBase + nvic::kIp,
                   kStir = nvic::kStirAddress;

TEST(NvicModel, SetAndClearRegistersTouchOnlyTheirOnesBits) {
  linecar::chip::Chip chip;
  chip.write(kIser0, 1u << 22, 4);
  // The second write has a 0 at bit 22, yet IRQ 22 stays enabled: a 0 has no effect in these
  // registers.
  chip.write(kIser0, 1u << 11, 4);
  EXPECT_EQ(chip.read(kIser0, 4), (1u << 22) | (1u << 11));
  chip.write(kIcer0, 1u << 22, 4);
  EXPECT_EQ(chip.read(kIser0, 4), 1u << 11);
  chip.write(kIspr1, 0x3u, 4);  // IRQ 32, 33
  EXPECT_TRUE(chip.nvic().pending(32));
  chip.write(kIcpr1, 0x1u, 4);
  EXPECT_EQ(chip.read(kIspr1, 4), 0x2u);
  // This register takes an interrupt number, not a bit mask. The highest line is 45, so 46 is
  // refused below.
  chip.write(kStir, 40, 4);
  EXPECT_TRUE(chip.nvic().pending(40));
  EXPECT_THROW(chip.write(kStir, 46, 4), linecar::chip::NotModelled);
}

TEST(NvicModel, PriorityBytesKeepTheirUpperFourBits) {
  linecar::chip::Chip chip;
  chip.write(kIp + 32, 0x1F, 1);
  EXPECT_EQ(chip.read(kIp + 32, 1), 0x10u);
  // The lowest byte of the word belongs to the lowest number: IRQ 40 gets 0xC0, 41 gets 0xD0, 42
  // gets 0xE0 and 43 gets 0xF0.
  chip.write(kIp + 40, 0xF0E0D0C0u, 4);
  EXPECT_EQ(chip.nvic().priority(41), 0xD0u);
  EXPECT_EQ(chip.read(kIp + 40, 4), 0xF0E0D0C0u);
}

TEST(NvicModel, MostUrgentIsTheLowestPriorityValueThenTheLowestNumber) {
  linecar::chip::Chip chip;
  linecar::chip::NvicModel& nvic = chip.nvic();
  chip.write(kIser0 + 4, 0xFFFu, 4);  // IRQ 32..43
  chip.write(kIp + 42, 0x00, 1);
  chip.write(kIp + 32, 0x10, 1);
  chip.write(kIp + 33, 0x10, 1);
  chip.write(kIp + 43, 0xF0, 1);
  EXPECT_FALSE(nvic.mostUrgentPending());
  // The lines rise in an order that differs from the expected answer, so neither the first nor the
  // last arrival alone explains it: 32 and 33 tie at 0x10 and the lower number wins.
  for (int irq : {43, 33, 32}) {
    nvic.setLine(irq, true);
  }
  EXPECT_EQ(*nvic.mostUrgentPending(), 32);
  nvic.activate(32);
  EXPECT_EQ(nvic.activePriority(), 0x10);
  EXPECT_EQ(chip.read(kIabr1, 4), 0x1u);
  // IRQ 32 still has its line high, but an active interrupt is not offered again, so 33 is next.
  EXPECT_EQ(*nvic.mostUrgentPending(), 33);
  nvic.setLine(42, true);
  EXPECT_EQ(*nvic.mostUrgentPending(), 42);
}

// What may preempt: IRQ 33 pending at `pending`, IRQ 32 active at `active` unless it is -1.
struct Preemption {
  const char* what;
  // An int, so that -1 can mean that no handler is active.
  int active;
  uint8_t pending;
  bool primask;
  // 0 masks nothing; otherwise priorities equal to or above this value are held back.
  uint8_t basepri;
  bool preempts;
};

class Preemptions : public ::testing::TestWithParam<Preemption> {};

TEST_P(Preemptions, FollowTheExecutionPriorityUnderPrimaskAndBasepri) {
  const Preemption& p = GetParam();
  linecar::chip::Chip chip;
  linecar::chip::NvicModel& nvic = chip.nvic();
  chip.write(kIser0 + 4, 0x3u, 4);  // IRQ 32, 33
  chip.write(kIp + 33, p.pending, 1);
  if (p.active >= 0) {
    chip.write(kIp + 32, static_cast<uint32_t>(p.active), 1);
    nvic.setLine(32, true);
    nvic.activate(32);
    // Dropping the line leaves IRQ 32 active with no request of its own, so the answer depends on
    // IRQ 33 alone.
    nvic.setLine(32, false);
  }
  nvic.setLine(33, true);
  EXPECT_EQ(nvic.preempts(p.primask, p.basepri), p.preempts) << p.what;
}

// A pending priority must be strictly below both the active one and a nonzero BASEPRI. BASEPRI
// 0x3F counts as 0x30, so a pending 0x30 is held back; with 0x20 active and BASEPRI 0x80 the limit
// is 0x20, so 0x30 waits as well.
INSTANTIATE_TEST_SUITE_P(
    NvicModel, Preemptions,
    ::testing::Values(Preemption{"thread mode, nothing masked", -1, 0xF0, false, 0, true},
                      Preemption{"PRIMASK masks every configurable priority", -1, 0x00, true, 0, false},
                      Preemption{"a more urgent one preempts the active handler", 0x40, 0x30, false, 0, true},
                      Preemption{"an equal priority waits for the return", 0x40, 0x40, false, 0, false},
                      Preemption{"BASEPRI masks its own priority and below", -1, 0x40, false, 0x40, false},
                      Preemption{"BASEPRI lets a more urgent one through", -1, 0x30, false, 0x40, true},
                      Preemption{"BASEPRI keeps only its upper four bits", -1, 0x30, false, 0x3F, false},
                      Preemption{"the active handler's priority still counts under a weaker BASEPRI", 0x20,
                                 0x30, false, 0x80, false}));

TEST(NvicModel, LineStillHighAtReturnPendsAgain) {
  linecar::chip::Chip chip;
  linecar::chip::NvicModel& nvic = chip.nvic();
  // IRQ 30 is never enabled here: pending follows the line whether or not the interrupt may be
  // taken.
  nvic.setLine(30, true);
  nvic.activate(30);
  nvic.deactivate(30);
  EXPECT_TRUE(nvic.pending(30));
  nvic.activate(30);
  nvic.setLine(30, false);
  nvic.deactivate(30);
  EXPECT_FALSE(nvic.pending(30));
}

// What the CPU side asks, found by looking at every line.
std::optional<int> scanMostUrgent(const linecar::chip::NvicModel& nvic) {
  std::optional<int> best;
  for (int irq = 0; irq < linecar::chip::kIrqCount; ++irq) {
    // Numbers are visited upwards and only a strictly lower priority value replaces the best, so a
    // tie stays with the lowest number.
    if (nvic.enabled(irq) && nvic.pending(irq) && !nvic.active(irq) &&
        (!best || nvic.priority(irq) < nvic.priority(*best))) {
      best = irq;
    }
  }
  return best;
}

int scanActivePriority(const linecar::chip::NvicModel& nvic) {
  // Thread priority is a larger number than any interrupt priority, so it is the answer when
  // nothing is active.
  int p = linecar::chip::kThreadPriority;
  for (int irq = 0; irq < linecar::chip::kIrqCount; ++irq) {
    if (nvic.active(irq) && nvic.priority(irq) < p) {
      p = nvic.priority(irq);
    }
  }
  return p;
}

TEST(NvicModel, KeptAnswersMatchAFullScanOverRandomOperations) {
  linecar::chip::Chip chip;
  linecar::chip::NvicModel& nvic = chip.nvic();
  // The fixed seed makes a run repeatable, so the step number printed on a failure can be reached
  // again with the same build.
  std::mt19937 random(20261221);
  const auto irq = [&] { return static_cast<int>(random() % linecar::chip::kIrqCount); };
  // A few lines of each word at a time, in words 0..2 (word 2 holds no line).
  const auto lines = [&] { return static_cast<uint32_t>(random() & random() & random()); };
  const auto word = [&] { return 4u * (random() % 3); };
  // So few distinct levels, with 0xF0 listed twice, make equal priorities frequent and exercise
  // the tie rule.
  const uint8_t levels[] = {0x00, 0x10, 0x80, 0xF0, 0xF0};
  for (int step = 0; step < 50000; ++step) {
    switch (random() % 10) {
      case 0:
      case 1:
        nvic.setLine(irq(), random() % 2 == 0);
        break;
      case 2:
        // Each bit of lines() is set with a chance of 1 in 8, about four per word, so the sets
        // change gradually instead of filling at once.
        chip.write(kIser0 + word(), lines(), 4);
        break;
      case 3:
        chip.write(kIcer0 + word(), lines(), 4);
        break;
      case 4:
        chip.write(kIspr1 - 4 + word(), lines(), 4);
        break;
      case 5:
        chip.write(kIcpr1 - 4 + word(), lines(), 4);
        break;
      case 6:
        chip.write(kStir, static_cast<uint32_t>(irq()), 4);
        break;
      case 7:
        if (random() % 2 == 0) {
          chip.write(kIp + static_cast<uint32_t>(irq()), levels[random() % 5], 1);
        } else {
          // Twelve words cover priority bytes 0 to 47, so the last one also writes bytes 46 and
          // 47, which belong to no line.
          const uint32_t at = 4u * static_cast<uint32_t>(random() % 12);
          chip.write(kIp + at, levels[random() % 5] * 0x01010101u, 4);
        }
        break;
      case 8:
        // The CPU takes the most urgent one; now and then another line is made active.
        if (const std::optional<int> next = nvic.mostUrgentPending(); next && random() % 4 != 0) {
          nvic.activate(*next);
        } else {
          // The line picked here may be disabled, not pending or already active, which puts the
          // kept answers through states that normal interrupt entry would not produce.
          nvic.activate(irq());
        }
        break;
      default:
        // The search starts at a random line and wraps round to the first active one. Counting the
        // tries ends it when no line is active.
        for (int n = irq(), tried = 0; tried < linecar::chip::kIrqCount;
             n = (n + 1) % linecar::chip::kIrqCount, ++tried) {
          if (nvic.active(n)) {
            nvic.deactivate(n);
            break;
          }
        }
        break;
    }
    ASSERT_EQ(nvic.mostUrgentPending(), scanMostUrgent(nvic)) << "step " << step;
    const std::optional<int> urgent = scanMostUrgent(nvic);
    // With nothing to take, the kept priority is one above thread priority, so it cannot win even
    // against thread mode.
    ASSERT_EQ(nvic.urgentPriority(), urgent ? nvic.priority(*urgent) : linecar::chip::kThreadPriority + 1)
        << "step " << step;
    ASSERT_EQ(nvic.activePriority(), scanActivePriority(nvic)) << "step " << step;
    uint64_t pendingBits = 0;
    for (int n = 0; n < linecar::chip::kIrqCount; ++n) {
      // The bit is widened to 64 bits before the shift, because n goes up to 45. IRQ 33 becomes
      // bit 33, which is bit 1 of the second pending word.
      pendingBits |= uint64_t{nvic.pending(n)} << n;
    }
    ASSERT_EQ(chip.read(kIspr1 - 4, 4), static_cast<uint32_t>(pendingBits)) << "step " << step;
    ASSERT_EQ(chip.read(kIspr1, 4), static_cast<uint32_t>(pendingBits >> 32)) << "step " << step;
  }
}

}  // namespace
