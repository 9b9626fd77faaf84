#include "clock.h"

#include <algorithm>

namespace chip {

void Clock::schedule(Event& event, uint64_t at) {
  if (!event.armed_) {
    armed_.push_back(&event);
  }
  event.armed_ = true;
  event.when_ = at;
  event.order_ = armCount_++;
  recomputeNext();
}

void Clock::cancel(Event& event) {
  if (!event.armed_) {
    return;
  }
  event.armed_ = false;
  event.when_ = kNever;
  armed_.erase(std::find(armed_.begin(), armed_.end(), &event));
  recomputeNext();
}

void Clock::recomputeNext() {
  next_ = kNever;
  for (const Event* e : armed_) {
    next_ = std::min(next_, e->when_);
  }
}

void Clock::advanceTo(uint64_t time) {
  while (next_ <= time) {
    Event* due = nullptr;
    for (Event* e : armed_) {
      if (due == nullptr || e->when_ < due->when_ || (e->when_ == due->when_ && e->order_ < due->order_)) {
        due = e;
      }
    }
    now_ = std::max(now_, due->when_);
    cancel(*due);
    due->action_();
  }
  now_ = std::max(now_, time);
}

}  // namespace chip
