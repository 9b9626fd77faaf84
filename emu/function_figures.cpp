/*
 * Keeps one set of counters per decoded block and adds them up per function when functions() is
 * called, so a running block only has to bump its own counters.
 */
#include "emu/function_figures.h"

#include <algorithm>

namespace linecar::emu {

FunctionFigureBook::FunctionFigureBook(const ElfImage& image)
    : image_(image), outsideFunctions_(static_cast<int32_t>(image.functions().size())) {}

FunctionFigureBook::BlockCounters* FunctionFigureBook::addBlock(uint32_t address, uint32_t instructions,
                                                                uint32_t cycles) {
  const int32_t function = image_.functionContaining(address);
  // The pointer stays valid as more blocks are added, because a deque does not move its elements
  // when it grows at the end.
  return &counters_.emplace_back(
      BlockCounters{function >= 0 ? function : outsideFunctions_, instructions, cycles, 0, 0, 0});
}

bool FunctionFigureBook::startsFunction(uint32_t address) const {
  const int32_t function = image_.functionContaining(address);
  return function >= 0 && image_.functions()[function].address == address;
}

std::vector<FunctionFigures> FunctionFigureBook::functions() const {
  const std::vector<Symbol>& symbols = image_.functions();
  std::vector<FunctionFigures> all(symbols.size() + 1);  // the last: code outside every function symbol
  for (const BlockCounters& b : counters_) {
    FunctionFigures& f = all[b.function];
    f.calls += b.calls;
    // A block of 5 instructions that ran 100 times adds 500; its cycles grow the same way, plus
    // the extra ones counted as they happened.
    f.instructions += b.runs * b.instructions;
    f.cycles += b.runs * b.cycles + b.extraCycles;
  }
  std::vector<FunctionFigures> ran;
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i].instructions > 0) {
      all[i].name = i < symbols.size() ? symbols[i].name : "(no symbol)";
      ran.push_back(std::move(all[i]));
    }
  }
  // Stable, so functions with equal cycles keep the image's symbol order.
  std::stable_sort(ran.begin(), ran.end(),
                   [](const FunctionFigures& a, const FunctionFigures& b) { return a.cycles > b.cycles; });
  return ran;
}

}  // namespace linecar::emu
