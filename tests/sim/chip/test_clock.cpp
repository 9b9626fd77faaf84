// Model time and its events: the order in which due events fire, re-arming, cancelling, events armed from
// inside an event, and a seeded random run against a plain scan of every armed event.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "sim/chip/clock.h"

namespace {

using linecar::chip::Clock;
using linecar::chip::Event;

TEST(Clock, DueEventsFireByMomentThenByArmingOrderWithTheClockAtTheirMoment) {
  Clock clock;
  std::vector<std::pair<std::string, uint64_t>> fired;
  Event a([&] { fired.emplace_back("a", clock.now()); });
  Event b([&] { fired.emplace_back("b", clock.now()); });
  Event c([&] { fired.emplace_back("c", clock.now()); });
  clock.schedule(a, 20);
  clock.schedule(b, 10);
  clock.schedule(c, 20);
  EXPECT_EQ(clock.nextEventTime(), 10u);
  clock.schedule(a, 20);  // re-armed: now after c among the events of cycle 20
  clock.advanceTo(15);
  EXPECT_EQ(clock.now(), 15u);
  clock.advanceTo(25);
  const std::vector<std::pair<std::string, uint64_t>> expected{{"b", 10}, {"c", 20}, {"a", 20}};
  EXPECT_EQ(fired, expected);
  EXPECT_EQ(clock.now(), 25u);
  EXPECT_EQ(clock.nextEventTime(), linecar::chip::kNever);
}

TEST(Clock, CancelledEventsDoNotFireAndPastMomentsFireAtTheNextAdvance) {
  Clock clock;
  int fired = 0;
  Event e([&] { ++fired; });
  clock.schedule(e, 10);
  clock.cancel(e);
  clock.cancel(e);  // not armed: nothing
  EXPECT_FALSE(e.armed());
  clock.advanceTo(50);
  EXPECT_EQ(fired, 0);
  clock.schedule(e, 30);  // in the past
  EXPECT_EQ(clock.nextEventTime(), 30u);
  clock.advance(0);
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(clock.now(), 50u) << "time never goes back";
}

TEST(Clock, AnEventThatArmsAnotherDueAtOnceFiresItInTheSameAdvance) {
  Clock clock;
  std::vector<uint64_t> times;
  Event second([&] { times.push_back(clock.now()); });
  Event first([&] {
    times.push_back(clock.now());
    clock.schedule(second, clock.now() + 5);
  });
  clock.schedule(first, 10);
  clock.advanceTo(100);
  EXPECT_EQ(times, (std::vector<uint64_t>{10, 15}));
}

// The rule written as a scan: the armed event of the earliest moment fires first, the earliest armed among
// equals.
class ScanningClock {
 public:
  struct Entry {
    bool armed = false;
    uint64_t when = 0;
    uint64_t order = 0;
    std::function<void()> action;
  };
  explicit ScanningClock(int events) : entries_(static_cast<size_t>(events)) {}
  uint64_t now() const { return now_; }
  Entry& entry(int n) { return entries_[static_cast<size_t>(n)]; }
  void schedule(int n, uint64_t at) { entry(n) = Entry{true, at, armings_++, std::move(entry(n).action)}; }
  void cancel(int n) { entry(n).armed = false; }
  void advanceTo(uint64_t time) {
    for (;;) {
      Entry* due = nullptr;
      for (Entry& e : entries_) {
        if (e.armed &&
            (due == nullptr || e.when < due->when || (e.when == due->when && e.order < due->order))) {
          due = &e;
        }
      }
      if (due == nullptr || due->when > time) {
        break;
      }
      now_ = std::max(now_, due->when);
      due->armed = false;
      due->action();
    }
    now_ = std::max(now_, time);
  }

 private:
  std::vector<Entry> entries_;
  uint64_t now_ = 0;
  uint64_t armings_ = 0;
};

TEST(Clock, RandomRunFiresAsAScanOverEveryArmedEventWould) {
  constexpr int kEvents = 12;
  Clock clock;
  ScanningClock scan(kEvents);
  std::vector<std::pair<int, uint64_t>> fired, scanned;
  std::vector<std::unique_ptr<Event>> events;
  // Every third event re-arms itself from its action, as a timer channel does, a span later that depends
  // only on what has fired so far.
  for (int n = 0; n < kEvents; ++n) {
    events.push_back(std::make_unique<Event>([&, n] {
      fired.emplace_back(n, clock.now());
      if (n % 3 == 0) {
        clock.schedule(*events[static_cast<size_t>(n)], clock.now() + 1 + fired.size() % 40);
      }
    }));
    scan.entry(n).action = [&, n] {
      scanned.emplace_back(n, scan.now());
      if (n % 3 == 0) {
        scan.schedule(n, scan.now() + 1 + scanned.size() % 40);
      }
    };
  }
  std::mt19937 random(20261221);
  for (int step = 0; step < 20000; ++step) {
    const int n = static_cast<int>(random() % kEvents);
    switch (random() % 4) {
      case 0: {
        const uint64_t at = clock.now() + random() % 50;
        clock.schedule(*events[static_cast<size_t>(n)], at);
        scan.schedule(n, at);
        break;
      }
      case 1:
        clock.cancel(*events[static_cast<size_t>(n)]);
        scan.cancel(n);
        break;
      default: {
        const uint64_t until = clock.now() + random() % 30;
        clock.advanceTo(until);
        scan.advanceTo(until);
        break;
      }
    }
    ASSERT_EQ(clock.now(), scan.now()) << "step " << step;
    ASSERT_EQ(fired.size(), scanned.size()) << "step " << step;
  }
  EXPECT_EQ(fired, scanned);
  EXPECT_GT(fired.size(), 5000u);
}

}  // namespace
