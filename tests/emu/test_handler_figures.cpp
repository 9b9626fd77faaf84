// Per-handler figures: each entry's own instructions and cycles (not those of the handlers that preempted
// it), entry and return counted whole, the longest entry in model time, and a late arrival's entry counted
// for the handler that ran.
#include <gtest/gtest.h>

#include <map>

#include "emu/handler_figures.h"

namespace {

using linecar::emu::CodeRun;
using linecar::emu::HandlerFigureBook;
using linecar::emu::HandlerFigures;

constexpr uint64_t kEntry = 12, kReturn = 12;

const HandlerFigures& of(const std::vector<HandlerFigures>& all, int exception) {
  for (const HandlerFigures& h : all) {
    if (h.exception == exception) {
      return h;
    }
  }
  static const HandlerFigures none;
  return none;
}

// Code runs: the emulator's running totals go up (the book reads them at entries, returns and questions).
void run(CodeRun& ran, uint64_t instructions, uint64_t cycles) {
  ran.instructions += instructions;
  ran.cycles += cycles;
}

TEST(HandlerFigures, APreemptingHandlersWorkIsItsOwnAndThreadModeKeepsWhatRanOutside) {
  CodeRun ran{40, 90};  // before the book was made: nobody's
  HandlerFigureBook book(kEntry, kReturn, ran);
  book.setName(48, "PIT0_IRQHandler");
  book.setName(51, "PORTC_IRQHandler");
  run(ran, 5, 7);  // thread mode
  book.entered(48, 100);
  run(ran, 10, 20);
  book.entered(51, 130);
  EXPECT_EQ(book.running(), 51);
  run(ran, 3, 4);
  book.returned(150);
  run(ran, 2, 2);
  book.returned(200);
  run(ran, 0, 1);

  const std::vector<HandlerFigures> all = book.handlers();
  ASSERT_EQ(all.size(), 2u);
  const HandlerFigures& low = of(all, 48);
  EXPECT_EQ(low.name, "PIT0_IRQHandler");
  EXPECT_EQ(low.instructions, 12u);
  EXPECT_EQ(low.cycles, kEntry + 22 + kReturn);
  EXPECT_EQ(low.maxCycles, 200 + kReturn - 100) << "preemption included";
  const HandlerFigures& high = of(all, 51);
  EXPECT_EQ(high.instructions, 3u);
  EXPECT_EQ(high.cycles, kEntry + 4 + kReturn);
  EXPECT_EQ(book.threadInstructions(), 5u);
  EXPECT_EQ(book.threadCycles(), 8u);
  EXPECT_EQ(book.maxNesting(), 2);
  EXPECT_EQ(book.handlerCycles(500), 200 + kReturn - 100);
  EXPECT_EQ(book.entryCycles(48), (std::map<uint64_t, uint64_t>{{kEntry + 22 + kReturn, 1}}));
}

TEST(HandlerFigures, ALateArrivalsEntryCountsForTheHandlerThatRan) {
  CodeRun ran;
  HandlerFigureBook book(kEntry, kReturn, ran);
  book.entered(48, 100);
  book.replaced(51, 112);
  run(ran, 3, 4);
  book.returned(140);
  book.entered(48, 152);
  run(ran, 1, 1);
  EXPECT_EQ(book.running(), 48);

  const std::vector<HandlerFigures> all = book.handlers();
  EXPECT_EQ(of(all, 48).entries, 1u);
  EXPECT_EQ(of(all, 48).instructions, 1u) << "the entry still open counts what it did so far";
  EXPECT_EQ(book.threadInstructions(), 0u);
  EXPECT_EQ(of(all, 51).entries, 1u);
  EXPECT_EQ(of(all, 51).cycles, kEntry + 4 + kReturn);
  EXPECT_EQ(of(all, 51).maxCycles, 140 + kReturn - 112) << "from its switch";
  EXPECT_EQ(book.maxNesting(), 1);
}

}  // namespace
