// The core as the host build stands it in: interrupt entry and return around firmware handlers that are
// plain host functions.
//
// After every register access of the firmware, time advances by kCyclesPerAccess bus cycles (code between
// accesses costs none; the emulator is where instruction time is real), and the handler of the most urgent
// enabled pending interrupt that may preempt runs at once, through the firmware's own vector table, nested in
// the access that let it in. A busy-wait (the same register read again with the same value) skips ahead to
// the next event of the chip. A vector that points at the firmware's default handler ends the run with
// UnexpectedInterrupt instead of spinning there.
#ifndef LINECAR_SIM_CHIP_HOST_CPU_H
#define LINECAR_SIM_CHIP_HOST_CPU_H

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

#include "chip.h"

namespace chip {

// Thrown from a register access when the run's time budget is spent; unwinds out of the firmware.
class RunEnded : public std::exception {
 public:
  const char* what() const noexcept override { return "run ended: time budget reached"; }
};

class UnexpectedInterrupt : public std::runtime_error {
 public:
  explicit UnexpectedInterrupt(int irq);
  int irq() const { return irq_; }

 private:
  int irq_;
};

class HostCpu {
 public:
  using Handler = void (*)();
  static constexpr uint64_t kCyclesPerAccess = 4;
  // Exception entry: the eight-word stacking of the Cortex-M4 takes 12 cycles.
  static constexpr uint64_t kEntryCycles = 12;

  explicit HostCpu(Chip& chip) : chip_(chip) {}

  void setVectorTable(const Handler* table, Handler defaultHandler) {
    table_ = table;
    defaultHandler_ = defaultHandler;
  }

  bool primask() const { return primask_; }
  void setPrimask(bool masked);

  // Called by the host bus after each firmware register access. Inline: it runs after every access, and
  // almost always finds no poll to skip and no interrupt to take.
  void afterAccess() {
    chip_.clock().advance(kCyclesPerAccess);
    if (chip_.repeatedPoll()) {
      skipPoll();
    } else {
      idlePolls_ = 0;
    }
    checkDeadline();
    if (interruptDue()) {
      takeInterrupts();
    }
  }
  // Thread mode waiting for interrupts: time passes event by event and interrupts are taken as they come.
  void idleFor(uint64_t cycles);
  void idleUntil(uint64_t time);
  // The first access or idle step at or after `time` throws RunEnded.
  void setDeadline(uint64_t time) { deadline_ = time; }
  void clearDeadline() { deadline_ = kNever; }

  void takeInterrupts();
  int executionPriority() const { return chip_.nvic().executionPriority(primask_, 0); }
  uint64_t entries(int irq) const { return entries_.at(irq); }
  // Deepest nesting of handlers seen so far.
  int maxNesting() const { return maxNesting_; }

 private:
  void checkDeadline() const {
    if (chip_.now() >= deadline_) {
      throw RunEnded();
    }
  }
  // The most urgent pending interrupt may preempt what runs now.
  bool interruptDue() const { return chip_.nvic().preempts(primask_, 0); }
  // A busy-wait: time jumps to the next event of the chip (or the deadline).
  void skipPoll();
  // Polls in a row with nothing scheduled that could end them: the firmware waits for ever.
  static constexpr uint64_t kHopelessPolls = 1'000'000;
  Chip& chip_;
  const Handler* table_ = nullptr;
  Handler defaultHandler_ = nullptr;
  bool primask_ = false;
  uint64_t deadline_ = kNever;
  int nesting_ = 0;
  int maxNesting_ = 0;
  uint64_t idlePolls_ = 0;
  std::array<uint64_t, kIrqCount> entries_{};
};

}  // namespace chip

#endif
