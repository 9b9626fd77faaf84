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

void ExceptionModel::enter(int exception) {
  const int irq = exception - kFirstIrqException;
  nvic_.activate(irq);
  displaced_ &= ~(uint64_t{1} << irq);
  active_.push_back(exception);
  maxNesting_ = std::max(maxNesting_, depth());
  ++entries_.at(irq);
  if (observer_ != nullptr) {
    observer_->entered(exception);
  }
}

int ExceptionModel::lateArrival(bool primask, uint8_t basepri) const {
  // With the entered one active, the execution priority is at least as urgent as its priority: what is
  // due now is more urgent than it.
  return active_.empty() ? 0 : preempting(primask, basepri);
}

void ExceptionModel::switchTo(int exception) {
  const int displaced = active_.back();
  const int irq = displaced - kFirstIrqException;
  // Its handler never ran: it is pending as it was before the entry (whatever its line does now).
  nvic_.deactivate(irq);
  nvic_.pend(irq);
  displaced_ |= uint64_t{1} << irq;
  --entries_.at(irq);
  active_.pop_back();
  const int late = exception - kFirstIrqException;
  nvic_.activate(late);
  active_.push_back(exception);
  ++entries_.at(late);
  if (observer_ != nullptr) {
    observer_->entered(exception);
  }
}

int ExceptionModel::exceptionReturn(uint32_t excReturn) {
  if (active_.empty()) {
    throw ExceptionReturnError("exception return with no exception active");
  }
  if (excReturn != kReturnToThread && excReturn != kReturnToHandler) {
    throw ExceptionReturnError("exception return through " + hex(excReturn) +
                               ": only the main stack without FPU frame is modelled");
  }
  if ((excReturn == kReturnToThread) != (active_.size() == 1)) {
    throw ExceptionReturnError("exception return through " + hex(excReturn) +
                               " does not match the nesting of the active handlers");
  }
  const int done = active_.back();
  active_.pop_back();
  nvic_.deactivate(done - kFirstIrqException);
  // A displaced entry whose pending state was cleared since is no longer one.
  for (uint64_t waiting = displaced_; waiting != 0; waiting &= waiting - 1) {
    const int irq = std::countr_zero(waiting);
    if (!nvic_.pending(irq)) {
      displaced_ &= ~(uint64_t{1} << irq);
    }
  }
  if (observer_ != nullptr) {
    observer_->returned(done);
  }
  return done;
}

}  // namespace linecar::chip
