// Per-function figures from per-block counters: a call is an entry at the function's first instruction from
// outside it (a jump back to it from inside is a loop), loops and refills count with the block, code outside
// every function symbol is "(no symbol)", and the most cycles come first.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emu/elf_image.h"
#include "emu/function_figures.h"

namespace {

using linecar::emu::FunctionFigureBook;
using linecar::emu::FunctionFigures;

const linecar::emu::ElfImage& testImage() {
  static const linecar::emu::ElfImage image = linecar::emu::ElfImage::load(EMU_TEST_IMAGE);
  return image;
}

TEST(FunctionFigures, CallsComeFromOutsideAndEachBlockCountsItsRunsAndExtraCycles) {
  const linecar::emu::Symbol pit0 = testImage().symbol("PIT0_IRQHandler");
  const linecar::emu::Symbol pit1 = testImage().symbol("PIT1_IRQHandler");
  FunctionFigureBook book(testImage());
  ASSERT_TRUE(book.startsFunction(pit0.address));
  ASSERT_FALSE(book.startsFunction(pit0.address + 2));
  FunctionFigureBook::BlockCounters& head = *book.addBlock(pit0.address, 4, 6);
  FunctionFigureBook::BlockCounters& body = *book.addBlock(pit0.address + 8, 3, 5);
  FunctionFigureBook::BlockCounters& other = *book.addBlock(pit1.address, 2, 2);
  FunctionFigureBook::BlockCounters& nowhere = *book.addBlock(0x1FFFE100u, 1, 1);  // RAM: no function there

  book.ran(head, true);
  book.ran(body, false);
  book.ran(head, true);  // back to the first instruction from inside: a loop
  FunctionFigureBook::extraCycles(body, 2);
  book.ranAgain(body, 10, 3);
  book.ran(other, true);
  book.newStart();  // an exception entry or return in between
  book.ran(other, true);
  book.ran(nowhere, false);

  const std::vector<FunctionFigures> all = book.functions();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].name, "PIT0_IRQHandler");
  EXPECT_EQ(all[0].calls, 1u);
  EXPECT_EQ(all[0].instructions, 2u * 4 + 11 * 3);
  EXPECT_EQ(all[0].cycles, 2u * 6 + 11 * 5 + 2 + 10 * 3);
  EXPECT_EQ(all[1].name, "PIT1_IRQHandler");
  EXPECT_EQ(all[1].calls, 2u) << "after a new start the same function is entered again";
  EXPECT_EQ(all[2].name, "(no symbol)");
  EXPECT_EQ(all[2].instructions, 1u);
}

}  // namespace
