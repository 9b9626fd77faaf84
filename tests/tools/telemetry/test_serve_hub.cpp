// The per-browser queues of --serve: a browser that joins late starts from the greeting and the newest
// frames, a jump in a replay replaces what was waiting, and a full queue loses events for its browser only.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/telemetry/serve_hub.h"

namespace {

using namespace linecar::telemetry;
using namespace std::chrono_literals;

std::vector<std::string> taken(StreamHub::Client& client) {
  std::vector<std::string> out;
  client.take(out, 0ms);
  return out;
}

TEST(StreamHub, ALateBrowserStartsWithTheGreetingAndTheNewestFrames) {
  StreamHub hub(16, 2);
  hub.setGreeting("hello");
  hub.publish("f1", true);
  hub.publish("status", false);
  hub.publish("f2", true);
  hub.publish("f3", true);
  const auto client = hub.join("a", 4);
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(taken(*client), (std::vector<std::string>{"hello", "f2", "f3"}))
      << "status events are not history";
  hub.publish("f4", true);
  EXPECT_EQ(taken(*client), std::vector<std::string>{"f4"});
}

TEST(StreamHub, ARestartReplacesWhatWasWaitingAndTheHistory) {
  StreamHub hub(16, 2);
  const auto client = hub.join("a", 4);
  hub.publish("old", true);
  hub.restart("reset", {"h1", "h2", "h3"});
  EXPECT_EQ(taken(*client), (std::vector<std::string>{"reset", "h2", "h3"}));
  const auto late = hub.join("b", 4);
  EXPECT_EQ(taken(*late), (std::vector<std::string>{"h2", "h3"}));
}

TEST(StreamHub, AFullQueueDropsAndCountsForItsBrowserOnly) {
  StreamHub hub(3, 0);
  const auto slow = hub.join("slow", 4);
  const auto quick = hub.join("quick", 4);
  for (int i = 0; i < 5; ++i) {
    hub.publish("f" + std::to_string(i), true);
    taken(*quick);
  }
  EXPECT_EQ(taken(*slow), (std::vector<std::string>{"f0", "f1", "f2"})) << "the oldest are kept, in order";
  EXPECT_EQ(slow->dropped(), 2u);
  EXPECT_EQ(quick->dropped(), 0u);
  const std::vector<ClientStats> stats = hub.clients();
  ASSERT_EQ(stats.size(), 2u);
  EXPECT_EQ(stats[0].peer, "slow");
  EXPECT_EQ(stats[0].sent, 3u);
  EXPECT_EQ(stats[1].sent, 5u);
}

TEST(StreamHub, BrowsersBeyondTheLimitAreTurnedAwayAndLeaversKeepTheirCounts) {
  StreamHub hub(1, 0);
  const auto first = hub.join("a", 1);
  EXPECT_EQ(hub.join("b", 1), nullptr);
  hub.publish("f0", true);
  hub.publish("f1", true);
  first->leave();
  const std::vector<ClientStats> stats = hub.clients();
  ASSERT_EQ(stats.size(), 1u);
  EXPECT_FALSE(stats[0].open);
  EXPECT_EQ(stats[0].dropped, 1u);
  EXPECT_NE(hub.join("b", 1), nullptr) << "a place is free again";
}

TEST(StreamHub, ClosingEndsTheWaitOfEveryBrowser) {
  StreamHub hub(4, 0);
  const auto client = hub.join("a", 4);
  std::vector<std::string> out;
  EXPECT_TRUE(client->take(out, 0ms));
  hub.close();
  EXPECT_FALSE(client->take(out, 10s)) << "returns at once";
  EXPECT_EQ(hub.join("b", 4), nullptr);
}

}  // namespace
