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

uint32_t HostCpu::afterReadWithEvents(uint64_t next, uint32_t value) {
  Clock& clock = chip_.clock();
  const bool events = clock.nextEventTime() <= next;
  pollable_ = !events;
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
  pollable_ = false;
  chip_.clock().advance(cycles);
  checkDeadline();
  if (interruptDue()) {
    takeInterrupts();
  }
}

uint32_t HostCpu::skipPolls(uint32_t most) {
  Clock& clock = chip_.clock();
  const uint64_t now = clock.now();
  const uint64_t until = std::min(clock.nextEventTime(), deadline_);
  if (until == kNever && most == UINT32_MAX) {
    throw NotModelled("the firmware busy-waits on a register that no event of the model will change");
  }
  // pollable_: nothing falls due before now, where the next read would be. The reads at now, now + 4, ...
  // up to the one whose advance reaches `until` see the same value: those are stood in for.
  const uint64_t toEvent = until == kNever ? most : (until - now + kCyclesPerAccess - 1) / kCyclesPerAccess;
  const auto reads = static_cast<uint32_t>(std::min<uint64_t>(toEvent, most));
  skippedPolls_ += reads;
  pollable_ = false;
  clock.advanceTo(now + uint64_t{reads} * kCyclesPerAccess);
  checkDeadline();
  if (interruptDue()) {
    takeInterrupts();
  }
  return reads;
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

void HostCpu::takeInterrupts() {
  NvicModel& nvic = chip_.nvic();
  while (interruptDue()) {
    const std::optional<int> irq = nvic.mostUrgentPending();
    const Handler handler = table_ != nullptr ? table_[16 + *irq] : nullptr;
    if (handler == nullptr || handler == defaultHandler_) {
      throw UnexpectedInterrupt(*irq);
    }
    nvic.activate(*irq);
    ++entries_[*irq];
    struct Return {
      NvicModel& nvic;
      int irq;
      int& nesting;
      Chip& chip;
      ~Return() {
        chip.breakPoll();
        nvic.deactivate(irq);
        --nesting;
      }
    } exceptionReturn{nvic, *irq, nesting_, chip_};
    chip_.breakPoll();
    pollable_ = false;
    maxNesting_ = std::max(maxNesting_, ++nesting_);
    chip_.clock().advance(kEntryCycles);
    // Late arrival: one that became pending during the entry and may preempt this one runs first, before
    // the handler's first instruction, as on the core (and at the emulator's first block of the handler).
    if (interruptDue()) {
      takeInterrupts();
    }
    handler();
    beforeAccess();  // the handler's code after its last access, before its return
  }
}

}  // namespace linecar::chip
