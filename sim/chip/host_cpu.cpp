#include "host_cpu.h"

#include <algorithm>
#include <string>

namespace linecar::chip {

UnexpectedInterrupt::UnexpectedInterrupt(int irq)
    : std::runtime_error("interrupt " + std::to_string(irq) +
                         " taken with no handler of its own: the firmware stops in Default_Handler"),
      irq_(irq) {}

void HostCpu::setPrimask(bool masked) {
  beforeAccess();  // the code before CPSIE/CPSID ran under the mask it had
  primask_ = masked;
  if (!masked) {
    takeInterrupts();  // CPSIE i: a pending interrupt is taken before the next instruction
  }
}

uint32_t HostCpu::afterReadWithEvents(uint64_t next, uint32_t value, uint32_t pollable) {
  Clock& clock = chip_.clock();
  const bool events = clock.nextEventTime() <= next;
  pollable_ = events ? kNotPollable : pollable;
  clock.advanceTo(next);
  checkDeadline();
  if (events && interruptDue()) {
    takeInterrupts();
  }
  return value;
}

void HostCpu::afterWriteWithEvents(uint64_t next) {
  chip_.clock().advanceTo(next);
  checkDeadline();
  if (interruptDue()) {
    takeInterrupts();
  }
}

void HostCpu::applyCharge() {
  const uint64_t cycles = pending_;
  pending_ = 0;
  pollable_ = kNotPollable;
  chip_.clock().advance(cycles);
  checkDeadline();
  if (interruptDue()) {
    takeInterrupts();
  }
}

uint32_t HostCpu::skipPolls(uint32_t most) {
  Clock& clock = chip_.clock();
  // The polls stood in for or made here: never more than `most`.
  uint64_t done = 0;
  for (;;) {
    const uint64_t now = clock.now();
    // The deadline is one of the clock's events (setDeadline).
    const uint64_t until = clock.nextEventTime();
    if (until == kNever && most == UINT32_MAX) {
      throw NotModelled("the firmware busy-waits on a register that no event of the model will change");
    }
    // pollable_: nothing falls due before now, where the next read would be. The reads at now, now + 4, ...
    // up to the one whose advance reaches `until` see the same value: those are stood in for.
    const uint64_t toEvent = until == kNever ? most : (until - now + kCyclesPerAccess - 1) / kCyclesPerAccess;
    const uint64_t reads = std::min<uint64_t>(toEvent, most - done);
    skippedPolls_ += reads;
    done += reads;
    const uint32_t address = pollable_;
    pollable_ = kNotPollable;
    clock.advanceTo(now + reads * kCyclesPerAccess);
    checkDeadline();
    if (interruptDue()) {
      takeInterrupts();
    }
    // The loop's next read, made here while it can only find the wait unfinished: a status register that
    // shows the value the wait saw, read as the bus would read it (its value first looked at, which arms
    // nothing), with polls left and no charge to land first.
    do {
      if (address == kPollableRead || done == most || pending_ != 0 ||
          chip_.repeatingRead(address) != statusValue_) {
        return static_cast<uint32_t>(done);
      }
      uint32_t value = 0;
      if (!chip_.readStatus(address, 1, value)) {
        return static_cast<uint32_t>(done);  // traced, or its gate closed
      }
      ++done;
      afterStatusRead(address, value);
      // An event in that read's step: the loop reads at once again, with no skip.
    } while (pollable_ == kNotPollable);
  }
}

void HostCpu::idleFor(uint64_t cycles) {
  beforeAccess();  // the idle time starts after the code before it
  idleUntil(chip_.now() + cycles);
}

void HostCpu::idleUntil(uint64_t time) {
  Clock& clock = chip_.clock();
  beforeAccess();
  takeInterrupts();
  while (chip_.now() < time) {
    clock.advanceTo(std::min({clock.nextEventTime(), time, deadline_}));
    checkDeadline();
    takeInterrupts();
  }
}

void HostCpu::noHandler(int exception) {
  throw UnexpectedInterrupt(exception - kFirstIrqException);
}

// The exception model decides; this charges the host core's time and calls the handlers, nested in the
// access that let them in. An entry costs kEntryCycles; a late arriver's switch costs what a nested entry
// would (kEntryCycles), and the entry it displaced, tail-chained at the late arriver's return, nothing more:
// its entry was charged.
void HostCpu::takeInterrupts() {
  bool afterReturn = false;
  while (interruptDue()) {
    const int exception = exceptions_.preempting(primask_, 0);
    Handler handler = handlerOf(exception);
    const bool resumed = afterReturn && exceptions_.displaced(exception);
    const uint32_t excReturn = exceptions_.returnValue();
    exceptions_.enter(exception);
    struct Return {
      ExceptionModel& exceptions;
      uint32_t excReturn;
      Chip& chip;
      ~Return() {
        chip.breakPoll();
        exceptions.exceptionReturn(excReturn);
      }
    } exceptionReturn{exceptions_, excReturn, chip_};
    chip_.breakPoll();
    pollable_ = kNotPollable;
    if (!resumed) {
      chip_.clock().advance(kEntryCycles);
    }
    // Late arrival: one that became pending during the entry and is more urgent runs in its place, before
    // the handler's first instruction, as on the core.
    while (const int late = exceptions_.lateArrival(primask_, 0)) {
      handler = handlerOf(late);
      exceptions_.switchTo(late);
      chip_.breakPoll();
      chip_.clock().advance(kEntryCycles);
    }
    handler();
    beforeAccess();  // the handler's code after its last access, before its return
    afterReturn = true;
  }
}

}  // namespace linecar::chip
