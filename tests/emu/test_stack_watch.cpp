// Stack measures from painted RAM: the high-water mark, and each context's own deepest use when measured
// per context (a preempting handler's use is its own, from the stack pointer before its frame).
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "emu/stack_watch.h"

namespace {

using linecar::emu::StackUse;
using linecar::emu::StackWatch;

constexpr uint32_t kBase = 0x20000000u, kSize = 256, kTop = kBase + kSize;

class Stack : public ::testing::Test {
 protected:
  void write(uint32_t address, uint32_t bytes) {
    std::memset(ram.data() + (address - kBase), 0, bytes);  // anything but the paint
  }
  uint32_t use(int exception) const {
    for (const StackUse& u : watch.use(sp)) {
      if (u.exception == exception) {
        return u.bytes;
      }
    }
    return 0;
  }
  std::array<uint8_t, kSize> ram{};
  StackWatch watch{ram.data(), kBase, kSize};
  uint32_t sp = kTop;
};

TEST_F(Stack, PaintOutsideTheRamIsRefusedAndTheHighWaterMarkIsTheDeepestWordWritten) {
  EXPECT_FALSE(watch.paint(kBase - 4, kTop, 0));
  EXPECT_FALSE(watch.paint(kBase, kTop + 4, 0));
  ASSERT_TRUE(watch.paint(kBase + 1, kTop, kBase + 64));  // the bottom rounds up to a word
  EXPECT_EQ(watch.size(), kSize - 64);
  EXPECT_EQ(watch.highWater(), 0u);
  write(kTop - 40, 4);
  EXPECT_EQ(watch.highWater(), 40u);
  EXPECT_TRUE(watch.use(sp).empty()) << "not measured per context";
}

TEST_F(Stack, EachContextCountsItsOwnUseFromWhereItStarted) {
  ASSERT_TRUE(watch.paint(kBase, kTop, 0));
  watch.measurePerContext();
  write(kTop - 16, 16);  // thread mode: 16 bytes
  sp = kTop - 16;
  watch.entered(48, sp);  // its frame and 24 bytes more below the thread's 16
  write(kTop - 16 - 56, 56);
  watch.entered(51, kTop - 16 - 56);  // nested: a frame of 32
  write(kTop - 16 - 56 - 32, 32);
  watch.returned(kTop - 16 - 56 - 32);
  watch.returned(kTop - 16 - 56);
  sp = kTop - 8;
  EXPECT_EQ(use(0), 16u);
  EXPECT_EQ(use(48), 56u);
  EXPECT_EQ(use(51), 32u);
  EXPECT_EQ(watch.highWater(), 16u + 56 + 32) << "painted again, still remembered";
}

TEST_F(Stack, ALateArriverTakesTheEntrysFrameAsItsOwn) {
  ASSERT_TRUE(watch.paint(kBase, kTop, 0));
  watch.measurePerContext();
  watch.entered(48, kTop);
  watch.replaced(51);
  write(kTop - 40, 40);
  watch.returned(kTop - 40);
  EXPECT_EQ(use(51), 40u);
  EXPECT_EQ(use(48), 0u);
}

}  // namespace
