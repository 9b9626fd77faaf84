#include "clock.h"

#include <algorithm>

namespace chip {

std::vector<Clock::Slot>::iterator Clock::find(const Event& event) {
  // From the end: the events re-armed most often (a timer's expiry, a conversion) are the next to fire.
  auto slot = armed_.end();
  do {
    --slot;
  } while (slot->event != &event);
  return slot;
}

void Clock::schedule(Event& event, uint64_t at) {
  // Armed last, it fires after every event due at the same moment: it goes below those, above the later.
  // Searched from the end, where a timer's next expiry, the most frequent arming, usually lands. A re-armed
  // event moves from its old place to its new one; the events between shift by one.
  auto position = armed_.end();
  if (event.armed_) {
    auto old = find(event);
    position = std::move(old + 1, armed_.end(), old);
  } else {
    armed_.push_back({});
    position = armed_.end() - 1;
  }
  // position is the free slot at the end; move the events due at or before `at` up past it.
  auto free = position;
  while (free != armed_.begin() && (free - 1)->when <= at) {
    *free = *(free - 1);
    --free;
  }
  *free = Slot{at, &event};
  event.armed_ = true;
  event.when_ = at;
  next_ = armed_.back().when;
}

void Clock::cancel(Event& event) {
  if (!event.armed_) {
    return;
  }
  event.armed_ = false;
  event.when_ = kNever;
  armed_.erase(find(event));
  next_ = armed_.empty() ? kNever : armed_.back().when;
}

void Clock::fireUntil(uint64_t time) {
  while (next_ <= time) {
    Event* due = armed_.back().event;
    now_ = std::max(now_, next_);
    armed_.pop_back();
    due->armed_ = false;
    due->when_ = kNever;
    next_ = armed_.empty() ? kNever : armed_.back().when;
    due->action_();
  }
}

}  // namespace chip
