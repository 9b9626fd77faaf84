// The emulator's time accounts: code, exception and skipped cycles kept apart (executed plus skipped is the
// model time that passed), and a step of the clock that says whether an event fell due in it.
#include <gtest/gtest.h>

#include "emu/cycle_account.h"
#include "sim/chip/clock.h"

namespace {

using linecar::chip::Clock;
using linecar::chip::Event;
using linecar::emu::CycleAccount;

TEST(CycleAccount, AStepSaysWhetherAnEventFellDueInItAndFiresIt) {
  struct Case {
    uint64_t cycles;
    bool due;
  };
  // An event at cycle 105, the clock at 100: due in a step that reaches it, not in one that ends before.
  for (const Case c : {Case{4, false}, Case{5, true}, Case{9, true}}) {
    Clock clock;
    clock.advanceTo(100);
    int fired = 0;
    Event event([&] { ++fired; });
    clock.schedule(event, 105);
    CycleAccount account(clock);
    EXPECT_EQ(account.advance(c.cycles), c.due) << c.cycles;
    EXPECT_EQ(fired, c.due ? 1 : 0) << c.cycles;
    EXPECT_EQ(clock.now(), 100 + c.cycles);
  }
}

TEST(CycleAccount, ExecutedAndSkippedCyclesMakeTheModelTime) {
  Clock clock;
  int fired = 0;
  Event event([&] { ++fired; });
  clock.schedule(event, 200);
  CycleAccount account(clock);
  account.code(3, 5);           // a block
  account.codeCycles(2);        // its branch's refill
  account.exceptionCycles(12);  // an entry
  EXPECT_FALSE(account.advance(5 + 2 + 12));
  account.skipTo(250);  // a busy-wait, past the event
  account.code(1, 1);
  account.advanceQuietly(1);
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(account.instructions(), 4u);
  EXPECT_EQ(account.ran().cycles, 8u) << "the code's own, without the entry";
  EXPECT_EQ(account.executedCycles(), 20u);
  EXPECT_EQ(account.skippedCycles(), 250u - 19);
  EXPECT_EQ(account.executedCycles() + account.skippedCycles(), clock.now());
}

}  // namespace
