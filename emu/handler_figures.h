// Per-handler figures of an emulated run: each exception's entries, its own instructions and cycles per
// entry, and the model time from its entry to its return; thread mode's instructions and cycles.
//
// An observer of the emulator's exceptions: the code that ran between two entries or returns (the difference
// of the emulator's running totals, read at each of them: nothing is counted per block) goes to the context
// that ran (the innermost active handler, else thread mode), and an entry or a return opens or closes the
// handler's entry. What is active, and in what order, is the exception model's answer
// (chip::ExceptionModel); this keeps only the counts of the entries it was told of.
#ifndef LINECAR_EMU_HANDLER_FIGURES_H
#define LINECAR_EMU_HANDLER_FIGURES_H

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace linecar::emu {

struct HandlerFigures {
  int exception = 0;  // 16 + IRQ number
  std::string name;   // the function its vector points at
  uint64_t entries = 0;
  // Instructions executed in the handler itself; those of handlers that preempted it are theirs.
  uint64_t instructions = 0;
  uint64_t maxPerEntry = 0;
  // Longest model time from entry to return, in bus cycles: preempting handlers and busy-waits included.
  uint64_t maxCycles = 0;
  // Cycles of its own: its instructions (refills and divides included), the entry and the return; not the
  // busy-waits skipped, nor the handlers that preempted it.
  uint64_t cycles = 0;
  uint64_t maxCyclesPerEntry = 0;
};

// The code run so far: instructions, and their cycles (refills and divides included; exception entries and
// returns not), as running totals.
struct CodeRun {
  uint64_t instructions = 0;
  uint64_t cycles = 0;
};

class HandlerFigureBook {
 public:
  // `entryCycles` and `returnCycles`: what a handler's own cycles count for its entry and its return, also
  // when a tail-chain made them cheaper. `ran`: the running totals, read at every entry and return and when
  // figures are asked for.
  HandlerFigureBook(uint64_t entryCycles, uint64_t returnCycles, const CodeRun& ran);

  // The handler of `exception` starts an entry at model cycle `now`.
  void entered(int exception, uint64_t now) {  // inline: at every entry
    settle();
    figures_[exception].exception = exception;
    ++figures_[exception].entries;
    // The handler's own cycles count a whole entry, also when a tail-chain made it cheaper.
    open_.push_back(Open{exception, 0, entryCycles_, now});
    maxNesting_ = std::max(maxNesting_, static_cast<int>(open_.size()));
  }
  // The entry just made is another exception's, with no instruction run yet (a late arrival): it counts
  // for `exception` instead, from model cycle `now` (its switch).
  void replaced(int exception, uint64_t now);
  // The name of `exception`'s handler (the function its vector points at), given once.
  bool named(int exception) const { return !figures_[exception].name.empty(); }
  void setName(int exception, const std::string& name) {
    figures_[exception].exception = exception;
    figures_[exception].name = name;
  }
  // The innermost entry returns at model cycle `now` (its return not yet charged).
  void returned(uint64_t now);

  // The handler running now (0: thread mode) and its name, for messages.
  int running() const { return open_.empty() ? 0 : open_.back().exception; }
  const std::string& name(int exception) const { return figures_[exception].name; }
  uint64_t threadInstructions() const {
    return threadInstructions_ + (open_.empty() ? ran_.instructions - settled_.instructions : 0);
  }
  uint64_t threadCycles() const {
    return threadCycles_ + (open_.empty() ? ran_.cycles - settled_.cycles : 0);
  }
  // Every exception entered at least once; a handler running now counts what it did so far.
  std::vector<HandlerFigures> handlers() const;
  std::map<uint64_t, uint64_t> entryCycles(int exception) const;
  // Model cycles with a handler active, up to `now`.
  uint64_t handlerCycles(uint64_t now) const;
  int maxNesting() const { return maxNesting_; }

 private:
  struct Open {
    int exception;
    uint64_t instructions;
    uint64_t cycles;
    uint64_t enteredAt;  // model cycle of the entry
  };
  // What ran since the last entry or return goes to the context that ran it.
  void settle() {
    const uint64_t instructions = ran_.instructions - settled_.instructions;
    const uint64_t cycles = ran_.cycles - settled_.cycles;
    if (open_.empty()) {
      threadInstructions_ += instructions;
      threadCycles_ += cycles;
    } else {
      open_.back().instructions += instructions;
      open_.back().cycles += cycles;
    }
    settled_ = ran_;
  }
  uint64_t entryCycles_;
  uint64_t returnCycles_;
  const CodeRun& ran_;
  CodeRun settled_;  // the totals at the last entry or return
  std::vector<Open> open_;
  std::vector<HandlerFigures> figures_;                  // by exception number
  std::vector<std::map<uint64_t, uint64_t>> ownCycles_;  // by exception number: own cycles -> entries
  uint64_t threadInstructions_ = 0;
  uint64_t threadCycles_ = 0;
  uint64_t handlerCycles_ = 0;  // of handler runs that returned to thread mode
  int maxNesting_ = 0;
};

}  // namespace linecar::emu

#endif
