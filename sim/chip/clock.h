// Model time and the events that peripherals schedule on it.
//
// Time is counted in bus cycles of the 48 MHz bus clock. A peripheral owns its Event objects and arms them
// for a moment in time; advancing the clock fires every event that falls due, in time order (events due
// at the same cycle fire in the order they were armed).
#ifndef LINECAR_SIM_CHIP_CLOCK_H
#define LINECAR_SIM_CHIP_CLOCK_H

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>

namespace linecar::chip {

inline constexpr uint64_t kBusHz = 48'000'000;
inline constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();

class Clock;

class Event {
 public:
  explicit Event(std::function<void()> action) : action_(std::move(action)) {}
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  bool armed() const { return armed_; }
  uint64_t when() const { return when_; }

 private:
  friend class Clock;
  std::function<void()> action_;
  uint64_t when_ = kNever;
  bool armed_ = false;
};

class Clock {
 public:
  uint64_t now() const { return now_; }
  // Arms (or re-arms) the event for the given cycle; a moment in the past fires at the next advance.
  // Inline for the usual arming, of an event that is not armed: a new slot at the end, the next to fire,
  // moved below the events that fire before it (or at its moment), mostly none or one. Only when it stays
  // at the end is it the next to fire.
  void schedule(Event& event, uint64_t at) {
    if (event.armed_ || count_ == capacity_) {
      reschedule(event, at);
      return;
    }
    Slot* const s = slots_.get();
    size_t free = count_++;
    if (free == 0 || s[free - 1].when > at) {
      next_ = at;
    } else {
      do {
        s[free] = s[free - 1];
        --free;
      } while (free != 0 && s[free - 1].when <= at);
    }
    s[free] = Slot{at, &event};
    event.armed_ = true;
    event.when_ = at;
  }
  void cancel(Event& event) {
    if (event.armed_) {
      disarm(event);
    }
  }
  uint64_t nextEventTime() const { return next_; }
  // Moves time forward to `time`, firing every event due on the way with the clock set to its moment.
  void advanceTo(uint64_t time) {
    if (next_ <= time) {
      fireUntil(time);
    }
    now_ = now_ > time ? now_ : time;
  }
  void advance(uint64_t cycles) { advanceTo(now_ + cycles); }
  // Moves time forward by `cycles` if no event falls due until then (the step of a register access
  // between events), and says whether it did; otherwise leaves time as it is, for advanceTo.
  bool stepQuietly(uint64_t cycles) {
    const uint64_t time = now_ + cycles;
    if (next_ <= time) {
      return false;
    }
    now_ = time;
    return true;
  }

 private:
  // An armed event with its moment beside it, so that the search for a place reads no event.
  struct Slot {
    uint64_t when;
    Event* event;
  };
  // Fires the events due until `time`, of which there is one at least.
  void fireUntil(uint64_t time);
  // schedule() of an armed event, or with every slot taken.
  void reschedule(Event& event, uint64_t at);
  void disarm(Event& event);
  // The index of an armed event's slot.
  size_t find(const Event& event) const;
  [[gnu::noinline]] void grow();
  uint64_t now_ = 0;
  uint64_t next_ = kNever;
  // The armed events in slots_[0 .. count_), the next to fire last: by moment, and among equal moments by
  // arming order. The slots beyond are room to arm more without a reallocation.
  std::unique_ptr<Slot[]> slots_;
  size_t capacity_ = 0;
  size_t count_ = 0;
};

}  // namespace linecar::chip

#endif
