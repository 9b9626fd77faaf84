// The core as the host build stands it in: interrupt entry and return around firmware handlers that are
// plain host functions.
//
// After every register access of the firmware, time advances by kCyclesPerAccess bus cycles (code between
// accesses costs none; the emulator is where instruction time is real), and the handler of the most urgent
// enabled pending interrupt that may preempt runs at once, through the firmware's own vector table, nested in
// the access that let it in. A busy-wait that the firmware marks (LINECAR_POLL_AGAIN: the loop reads the
// same register again and does nothing else) moves time on to where its next read could see a new value:
// the first read at or after the chip's next event, on the loop's grid of one read per kCyclesPerAccess (a
// loop that counts its polls no further than its limit), so model time and the count are what the reads one
// by one would give. On a wait loop's status register (UART1 S1, I2C0 S) the skip goes on past the events and
// interrupts that leave the register's value as the loop saw it, making the loop's next reads itself (see
// pollAgain). Unmarked reads (a loop that counts its polls, a handler
// that reads a flag register three times) are never skipped. A vector that points at the firmware's default
// handler ends the run with UnexpectedInterrupt instead of spinning there.
#ifndef LINECAR_SIM_CHIP_HOST_CPU_H
#define LINECAR_SIM_CHIP_HOST_CPU_H

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

#include "chip.h"
#include "exception_model.h"

namespace linecar::chip {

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

  // The host core looks at the chip only at its accesses and events: the PIT's expiries that change
  // nothing need no events of their own.
  explicit HostCpu(Chip& chip) : chip_(chip), exceptions_(chip.nvic()) { chip.pit().coastWhileFlagged(true); }
  ~HostCpu() { clearDeadline(); }

  void setVectorTable(const Handler* table, Handler defaultHandler) {
    table_ = table;
    defaultHandler_ = defaultHandler;
  }

  bool primask() const { return primask_; }
  void setPrimask(bool masked);

  // Model time of the firmware's own code, charged by a time rule of the runner (the host build's code
  // takes none by itself): it lands on the clock before the next register access, before an idle step, an
  // unmasking or a handler's return, so the events that fall due within it fire before what follows it.
  void charge(uint64_t cycles) { pending_ += cycles; }
  uint64_t pendingCharge() const { return pending_; }
  // Called by the host bus before each firmware register access.
  void beforeAccess() {
    if (pending_ != 0) {
      applyCharge();
    }
  }
  // Called by the host bus after each firmware register access. Inline: they run after every access, and
  // between events an access only moves time on (the rest is out of line). A read never raises an
  // interrupt line (reads clear flags; what sets one is a write or an event), so after a read the
  // interrupts are looked at only when an event fell due.
  // Returns the value read, so that the bus's read ends in it.
  uint32_t afterRead(uint32_t value) {
    if (chip_.clock().stepQuietly(kCyclesPerAccess)) {
      // Nothing happens before the next read: a poll that repeats this read sees this value.
      pollable_ = kPollableRead;
      return value;
    }
    return afterReadWithEvents(chip_.clock().now() + kCyclesPerAccess, value, kPollableRead);
  }
  // afterRead() of a wait loop's status register (Chip::readStatus, no charge pending): a marked wait on it
  // goes on past the events and the interrupts that leave its value as it is (see pollAgain).
  uint32_t afterStatusRead(uint32_t address, uint32_t value) {
    statusValue_ = value;
    if (chip_.clock().stepQuietly(kCyclesPerAccess)) {
      pollable_ = address;
      return value;
    }
    return afterReadWithEvents(chip_.clock().now() + kCyclesPerAccess, value, address);
  }
  void afterWrite() {
    pollable_ = kNotPollable;
    if (chip_.clock().stepQuietly(kCyclesPerAccess)) {
      // A write may have raised or unmasked an interrupt.
      if (interruptDue()) {
        takeInterrupts();
      }
      return;
    }
    afterWriteWithEvents(chip_.clock().now() + kCyclesPerAccess);
  }
  // LINECAR_POLL_AGAIN after the read that found the wait unfinished: the loop's next reads repeat it, at
  // most `most` of them. Returns the reads stood in for. When the wait's register is a status register
  // (afterStatusRead), the read the loop makes after a skip, where that read can only show the value
  // the wait has seen, is made here as the loop would make it (no charge pending, the same read of the
  // chip, the same step of time, the interrupts that step lets in), and the wait goes on: a wait costs the
  // reads that see its register change, not one return into the loop per event or interrupt. Such a read
  // counts as one of the polls returned, as it is one of the loop's.
  uint32_t pollAgain(uint32_t most) { return pollable_ != kNotPollable ? skipPolls(most) : 0; }
  // Reads that a marked busy-wait did not make, each standing for kCyclesPerAccess cycles of its polling.
  uint64_t skippedPolls() const { return skippedPolls_; }
  // Thread mode waiting for interrupts: time passes event by event and interrupts are taken as they come.
  void idleFor(uint64_t cycles);
  void idleUntil(uint64_t time);
  // The first access or idle step at or after `time` throws RunEnded.
  // The deadline is an event of its own that does nothing, so that an access's step sees it coming as it
  // sees the chip's events, with no comparison of its own.
  void setDeadline(uint64_t time) {
    deadline_ = time;
    chip_.clock().schedule(deadlineEvent_, time);
  }
  void clearDeadline() {
    deadline_ = kNever;
    chip_.clock().cancel(deadlineEvent_);
  }

  void takeInterrupts();
  int executionPriority() const { return exceptions_.executionPriority(primask_, 0); }
  uint64_t entries(int irq) const { return exceptions_.entries(irq); }
  // Deepest nesting of handlers seen so far.
  int maxNesting() const { return exceptions_.maxNesting(); }
  const ExceptionModel& exceptions() const { return exceptions_; }

 private:
  void checkDeadline() const {
    if (chip_.now() >= deadline_) {
      throw RunEnded();
    }
  }
  // The most urgent pending interrupt may preempt what runs now.
  bool interruptDue() const { return exceptions_.due(primask_, 0); }
  // A marked busy-wait: time moves to the first read of its grid at or after the chip's next event (or the
  // deadline), firing what falls due on the way and taking interrupts as the read there would; then, on a
  // status register, the loop's next reads as long as they find the value unchanged (pollAgain).
  uint32_t skipPolls(uint32_t most);
  // afterRead and afterStatusRead when an event falls due within the access or the deadline comes;
  // `pollable` is what pollable_ becomes when none does.
  [[gnu::noinline]] uint32_t afterReadWithEvents(uint64_t next, uint32_t value, uint32_t pollable);
  [[gnu::noinline]] void afterWriteWithEvents(uint64_t next);
  void applyCharge();
  // The firmware's handler of `exception`; UnexpectedInterrupt where the vector is the default handler.
  Handler handlerOf(int exception) const {
    const Handler handler = table_ != nullptr ? table_[exception] : nullptr;
    if (handler == nullptr || handler == defaultHandler_) {
      noHandler(exception);
    }
    return handler;
  }
  [[noreturn, gnu::cold]] static void noHandler(int exception);
  Chip& chip_;
  ExceptionModel exceptions_;
  const Handler* table_ = nullptr;
  Handler defaultHandler_ = nullptr;
  bool primask_ = false;
  uint64_t deadline_ = kNever;
  Event deadlineEvent_{[] {}};
  // Whether a marked wait may skip its next reads: kNotPollable after a write, a charge, an entry or a read
  // whose step fired an event; after a read with nothing due, kPollableRead, or the address of the wait
  // loop's status register that was read (afterStatusRead), with the value it gave.
  static constexpr uint32_t kNotPollable = 0;
  static constexpr uint32_t kPollableRead = 1;
  uint32_t pollable_ = kNotPollable;
  uint32_t statusValue_ = 0;
  uint64_t pending_ = 0;
  uint64_t skippedPolls_ = 0;
};

}  // namespace linecar::chip

#endif
