/*
 * Holds the exception model's less frequent paths: giving the innermost entry's place to a late
 * arriver, choosing the error for a return that does not fit, and dropping stale displaced marks.
 * The inline exceptionReturn() calls the last two; switchTo() needs an active entry, since it
 * replaces the top of the stack and leaves the depth unchanged.
 */
#include "exception_model.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <string>

namespace linecar::chip {
namespace {

std::string hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

}  // namespace

void ExceptionModel::switchTo(int exception) {
  const int displaced = active_[depth_ - 1];
  const int irq = displaced - kFirstIrqException;
  // Its handler never ran: it is pending as it was before the entry (whatever its line does now).
  nvic_.deactivateLine(irq);
  nvic_.pend(irq);
  displaced_ |= uint64_t{1} << irq;
  // Takes back the count made at entry, as this handler has not run.
  --entries_[irq];
  const int late = exception - kFirstIrqException;
  nvic_.activateLine(late);
  active_[depth_ - 1] = exception;
  ++entries_[late];
  if (observer_ != nullptr) {
    observer_->entered(exception);
  }
}

void ExceptionModel::refuseReturn(uint32_t excReturn) const {
  if (depth_ == 0) {
    throw ExceptionReturnError("exception return with no exception active");
  }
  if (excReturn != kReturnToThread && excReturn != kReturnToHandler) {
    throw ExceptionReturnError("exception return through " + hex(excReturn) +
                               ": only the main stack without FPU frame is modelled");
  }
  // Reached with a known value at the wrong depth, such as kReturnToThread with two exceptions
  // active.
  throw ExceptionReturnError("exception return through " + hex(excReturn) +
                             " does not match the nesting of the active handlers");
}

void ExceptionModel::forgetCleared() {
  // Clearing the lowest set bit each time visits only marked interrupts: 0b10100 gives IRQ 2, then
  // 4.
  for (uint64_t waiting = displaced_; waiting != 0; waiting &= waiting - 1) {
    const int irq = std::countr_zero(waiting);
    if (!nvic_.pending(irq)) {
      displaced_ &= ~(uint64_t{1} << irq);
    }
  }
}

}  // namespace linecar::chip
