// The core's exception model (ARMv7-M), for interrupts: which one may preempt under PRIMASK and BASEPRI,
// the execution priority, the stack of active exceptions, late arrival and tail-chaining. The one rule of
// both CPU sides: the host dispatcher (HostCpu) and the emulated core ask it and keep no answer of their own.
//
// - Entry: an interrupt whose priority is more urgent than the execution priority is taken; it becomes
//   active (the NVIC clears its pending state) and goes on the active stack.
// - Late arrival: one that becomes pending during the entry's stacking, more urgent than the one being
//   entered, is the one whose handler runs, on the same frame; the one it displaced is pending again and is
//   taken later (by a tail-chain, when the late arriver returns).
// - Return: an EXC_RETURN pops the innermost active exception; it must name the mode returned to (thread
//   mode when no other exception stays active, handler mode otherwise) and the main stack.
// - Tail-chain: at a return, a pending interrupt more urgent than the execution priority of the context
//   returned to is taken without unstacking.
// Entries and returns are published to an observer. Priorities keep their upper four bits, all of them
// preemption bits (AIRCR PRIGROUP 0); faults and system exceptions other than interrupts are not modelled.
#ifndef LINECAR_SIM_CHIP_EXCEPTION_MODEL_H
#define LINECAR_SIM_CHIP_EXCEPTION_MODEL_H

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>

#include "nvic.h"

namespace linecar::chip {

// Exception number of IRQ 0.
inline constexpr int kFirstIrqException = 16;
// EXC_RETURN values of the main stack without a floating-point frame.
inline constexpr uint32_t kReturnToHandler = 0xFFFFFFF1u;
inline constexpr uint32_t kReturnToThread = 0xFFFFFFF9u;

// An exception return the model cannot follow: none active, another stack or frame kind, or a mode that
// does not match the nesting.
class ExceptionReturnError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ExceptionObserver {
 public:
  virtual ~ExceptionObserver() = default;
  // The handler of `exception` runs next (after an entry, a late arrival's switch or a tail-chain).
  virtual void entered(int exception) = 0;
  virtual void returned(int exception) = 0;
};

class ExceptionModel {
 public:
  explicit ExceptionModel(NvicModel& nvic) : nvic_(nvic) {}

  int executionPriority(bool primask, uint8_t basepri) const {
    return nvic_.executionPriority(primask, basepri);
  }
  // An interrupt is due: the most urgent pending one preempts what runs now.
  bool due(bool primask, uint8_t basepri) const { return nvic_.preempts(primask, basepri); }
  // The exception (16 + IRQ) to take now, 0 for none.
  int preempting(bool primask, uint8_t basepri) const {
    return due(primask, basepri) ? kFirstIrqException + *nvic_.mostUrgentPending() : 0;
  }

  // Entry of `exception` (as preempting() gave it): active from now on, on top of the active stack. The
  // EXC_RETURN of the entry is returnValue() as it was before: call that first.
  void enter(int exception) {  // inline: at every entry
    const int irq = exception - kFirstIrqException;
    nvic_.activateLine(irq);
    displaced_ &= ~(uint64_t{1} << irq);
    const int depth = depth_ + 1;  // held apart: the stack's ints could alias it
    active_[depth - 1] = exception;
    depth_ = depth;
    maxNesting_ = std::max(maxNesting_, depth);
    ++entries_[irq];
    if (observer_ != nullptr) {
      observer_->entered(exception);
    }
  }
  // At the end of the entry's stacking: the exception that displaces the innermost one, just entered, or 0.
  // A late arriver must be more urgent than the entered one; PRIMASK and BASEPRI mask it as any other.
  int lateArrival(bool primask, uint8_t basepri) const {
    // With the entered one active, the execution priority is at least as urgent as its priority: what is
    // due now is more urgent than it.
    return depth_ == 0 ? 0 : preempting(primask, basepri);
  }
  // The late arriver `exception` takes the innermost entry's place: the displaced one is pending again.
  void switchTo(int exception);
  // Return through `excReturn`: pops the innermost exception and returns its number. Throws
  // ExceptionReturnError when nothing is active or excReturn does not fit the nesting.
  int exceptionReturn(uint32_t excReturn) {  // inline: at every return
    const int depth = depth_;
    if (depth == 0 || (excReturn != kReturnToHandler && (excReturn != kReturnToThread || depth != 1)) ||
        (excReturn == kReturnToHandler && depth == 1)) {
      refuseReturn(excReturn);
    }
    const int done = active_[depth - 1];
    depth_ = depth - 1;
    nvic_.deactivateLine(done - kFirstIrqException);
    if (displaced_ != 0) {
      forgetCleared();
    }
    if (observer_ != nullptr) {
      observer_->returned(done);
    }
    return done;
  }
  // At a return (the execution priority is the returned-to context's): the exception taken without
  // unstacking, 0 for none.
  int tailChain(bool primask, uint8_t basepri) const { return preempting(primask, basepri); }

  // The EXC_RETURN an entry now stacks: to thread mode from thread mode, to handler mode from a handler.
  uint32_t returnValue() const { return depth_ == 0 ? kReturnToThread : kReturnToHandler; }
  bool handlerMode() const { return depth_ != 0; }
  // The innermost active exception, 0 in thread mode.
  int innermost() const { return depth_ == 0 ? 0 : active_[depth_ - 1]; }
  int depth() const { return depth_; }
  int maxNesting() const { return maxNesting_; }
  // `exception` is pending because a late arrival displaced its entry, and has not been taken since: its
  // entry was charged already (the CPU sides charge its tail-chain as the return into a handler that has not
  // run yet, which is what the entry and the nested late arriver cost before this model took late arrival
  // as the architecture does).
  bool displaced(int exception) const { return ((displaced_ >> (exception - kFirstIrqException)) & 1u) != 0; }
  // Handlers run for IRQ `irq` (entries, late arrivals and tail-chains; an entry displaced by a late arrival
  // does not count).
  uint64_t entries(int irq) const { return entries_.at(irq); }

  void setObserver(ExceptionObserver* observer) { observer_ = observer; }

 private:
  [[noreturn]] void refuseReturn(uint32_t excReturn) const;
  // A displaced entry whose pending state was cleared since is no longer one.
  void forgetCleared();
  NvicModel& nvic_;
  // Each interrupt is active at most once: the stack is never deeper than the lines.
  std::array<int, kIrqCount> active_{};
  int depth_ = 0;
  int maxNesting_ = 0;
  uint64_t displaced_ = 0;  // by IRQ
  std::array<uint64_t, kIrqCount> entries_{};
  ExceptionObserver* observer_ = nullptr;
};

}  // namespace linecar::chip

#endif
