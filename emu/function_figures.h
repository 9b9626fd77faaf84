// Per-function figures of an emulated run, summed only when asked for from counters kept per decoded block:
// how often each block ran, the cycles beyond its own (refills after its taken branches, divides beyond
// their least), and the calls (entries at a function's first instruction from outside it).
#ifndef LINECAR_EMU_FUNCTION_FIGURES_H
#define LINECAR_EMU_FUNCTION_FIGURES_H

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "emu/elf_image.h"

namespace linecar::emu {

// Instructions executed in a function's own code (not in what it calls), and the times it was entered at its
// first instruction.
struct FunctionFigures {
  std::string name;
  uint64_t calls = 0;
  uint64_t instructions = 0;
  uint64_t cycles = 0;  // of its own instructions: refills after its taken branches and its divides included
};

class FunctionFigureBook {
 public:
  // A decoded block's counters. They stay where they are for the book's life: a block keeps a pointer to its
  // own.
  struct BlockCounters {
    int32_t function = 0;  // index in the image's functions; their count for code outside them
    uint32_t instructions = 0;
    uint32_t cycles = 0;
    uint64_t runs = 0;
    uint64_t calls = 0;
    uint64_t extraCycles = 0;
  };

  explicit FunctionFigureBook(const ElfImage& image);

  // A decoded block at `address` of `instructions` and `cycles`: its counters.
  BlockCounters* addBlock(uint32_t address, uint32_t instructions, uint32_t cycles);
  // True when the block at `address` starts a function.
  bool startsFunction(uint32_t address) const;

  // Inline: at every block start. `entry`: the block starts at its function's first instruction.
  void ran(BlockCounters& block, bool entry) {
    ++block.runs;
    // A jump back to the first instruction from inside the function is a loop, not a call (a function that
    // calls itself directly is missed); after an exception entry or return anything is a new start.
    if (entry && block.function != previous_->function) {
      ++block.calls;
    }
    previous_ = &block;
  }
  // `passes` more runs of a block, each with `extraCycles` beyond its own.
  void ranAgain(BlockCounters& block, uint64_t passes, uint64_t extraCycles) {
    block.runs += passes;
    block.extraCycles += passes * extraCycles;
  }
  static void extraCycles(BlockCounters& block, uint64_t cycles) { block.extraCycles += cycles; }
  // An exception entry or return: the next block is a new start, whatever function it is in.
  void newStart() { previous_ = &newStart_; }

  // Every function that ran, most cycles first; code outside any sized function symbol is "(no symbol)".
  std::vector<FunctionFigures> functions() const;

 private:
  static constexpr int32_t kNoFunction = -2;
  const ElfImage& image_;
  int32_t outsideFunctions_;
  std::deque<BlockCounters> counters_;  // a deque: growing moves none
  BlockCounters newStart_{kNoFunction};
  const BlockCounters* previous_ = &newStart_;  // of the block that ran last
};

}  // namespace linecar::emu

#endif
