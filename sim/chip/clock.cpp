#include "clock.h"

#include <algorithm>

namespace linecar::chip {

size_t Clock::find(const Event& event) const {
  // From the end: the events re-armed most often (a timer's expiry, a conversion) are the next to fire.
  size_t slot = count_;
  do {
    --slot;
  } while (slots_[slot].event != &event);
  return slot;
}

void Clock::reschedule(Event& event, uint64_t at) {
  // Armed last, it fires after every event due at the same moment: it goes below those, above the later.
  // Its place is found from where a free slot opens, its old place or a new one at the end (a timer's next
  // expiry, the most frequent arming, lands near the end); the events on the way shift by one.
  size_t free;
  if (event.armed_) {
    free = find(event);
    // Earlier than before: the events above that fire after the new moment move below it.
    while (free + 1 < count_ && slots_[free + 1].when > at) {
      slots_[free] = slots_[free + 1];
      ++free;
    }
  } else {
    if (count_ == capacity_) {
      grow();
    }
    free = count_++;
  }
  // Later than before, or new: the events below that fire before it (or at its moment) move above it.
  Slot* const s = slots_.get();
  while (free != 0 && s[free - 1].when <= at) {
    s[free] = s[free - 1];
    --free;
  }
  s[free] = Slot{at, &event};
  event.armed_ = true;
  event.when_ = at;
  next_ = s[count_ - 1].when;
}

void Clock::grow() {
  const size_t capacity = std::max<size_t>(16, 2 * capacity_);
  auto slots = std::make_unique<Slot[]>(capacity);
  std::copy(slots_.get(), slots_.get() + count_, slots.get());
  slots_ = std::move(slots);
  capacity_ = capacity;
}

void Clock::disarm(Event& event) {
  event.armed_ = false;
  event.when_ = kNever;
  Slot* const slot = slots_.get() + find(event);
  std::copy(slot + 1, slots_.get() + count_, slot);
  --count_;
  next_ = count_ == 0 ? kNever : slots_[count_ - 1].when;
}

void Clock::fireUntil(uint64_t time) {
  do {
    const size_t last = --count_;
    const Slot* const s = slots_.get();
    Event* const due = s[last].event;
    now_ = std::max(now_, next_);
    next_ = last == 0 ? kNever : s[last - 1].when;
    due->armed_ = false;
    due->when_ = kNever;
    due->action_();
  } while (next_ <= time);
}

}  // namespace linecar::chip
