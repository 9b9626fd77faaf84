// The emulated run's time accounts: the code run (instructions and their cycles, refills and divides
// included), the cycles of exception entries and returns, and the model cycles passed over with no
// instruction run (busy-waits skipped, WFI); and the chip clock's steps by them.
//
// An observer of the emulator's block starts and exception entries and returns, called directly and inline
// (the quick block start adds to it at every block). Executed cycles plus skipped cycles are the model time
// that passed under the emulator.
#ifndef LINECAR_EMU_CYCLE_ACCOUNT_H
#define LINECAR_EMU_CYCLE_ACCOUNT_H

#include <cstdint>

#include "emu/handler_figures.h"
#include "sim/chip/clock.h"

namespace linecar::emu {

class CycleAccount {
 public:
  explicit CycleAccount(chip::Clock& clock) : clock_(clock) {}

  // The code run so far, as running totals (the handler figures settle on them).
  const CodeRun& ran() const { return ran_; }
  uint64_t instructions() const { return ran_.instructions; }
  // Cycles spent executing: the code's, exception entries' and returns'.
  uint64_t executedCycles() const { return ran_.cycles + exceptionCycles_; }
  uint64_t skippedCycles() const { return skippedCycles_; }

  // `instructions` ran in `cycles`.
  void code(uint64_t instructions, uint64_t cycles) {
    ran_.instructions += instructions;
    ran_.cycles += cycles;
  }
  // Cycles of the code beyond its blocks' own: a taken branch's refill, a divide's operand-dependent part.
  void codeCycles(uint64_t cycles) { ran_.cycles += cycles; }
  // An exception entry's or return's cycles.
  void exceptionCycles(uint64_t cycles) { exceptionCycles_ += cycles; }

  // Time passes by `cycles`, the events due on the way fired; true when one fell due (an interrupt may be).
  bool advance(uint64_t cycles) {
    const uint64_t to = clock_.now() + cycles;
    const bool due = clock_.nextEventTime() <= to;
    clock_.advanceTo(to);
    return due;
  }
  // Time passes by `cycles` in which no event falls due (checked by the caller).
  void advanceQuietly(uint64_t cycles) { static_cast<void>(clock_.stepQuietly(cycles)); }
  // Time passes to `until` with no instruction run, the events due on the way fired.
  void skipTo(uint64_t until) {
    skippedCycles_ += until - clock_.now();
    clock_.advanceTo(until);
  }

 private:
  chip::Clock& clock_;
  CodeRun ran_;
  uint64_t exceptionCycles_ = 0;
  uint64_t skippedCycles_ = 0;
};

}  // namespace linecar::emu

#endif
