// Hands the decoded stream to every browser that watches it. Each browser has a queue of its own with a
// bound: publishing only appends to the queues and never waits for a browser, so a slow or stalled one cannot
// slow the decoding; what does not fit into its queue is dropped and counted for that browser alone.
#ifndef LINECAR_TOOLS_TELEMETRY_SERVE_HUB_H
#define LINECAR_TOOLS_TELEMETRY_SERVE_HUB_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace linecar::telemetry {

struct ClientStats {
  uint64_t id = 0;
  std::string peer;      // address:port of the browser's connection
  uint64_t sent = 0;     // events taken from its queue for writing
  uint64_t dropped = 0;  // events it lost because its queue was full
  std::size_t queued = 0;
  bool open = true;
};

class StreamHub {
 public:
  class Client;

  // `queueLimit`: events a browser may fall behind before it loses them; `historyLimit`: frames a browser
  // that joins late is given first, so that its waterfall starts full.
  StreamHub(std::size_t queueLimit, std::size_t historyLimit);

  // Sent first to every browser that joins (what the input is and which controls apply).
  void setGreeting(std::string event);
  // Appends to every queue. A frame event is also kept in the history for browsers that join later.
  void publish(const std::string& event, bool frame);
  // The stream starts over at another place (a jump in a replay): every browser is sent `reset` and then
  // `history`, which also replaces the history kept.
  void restart(const std::string& reset, std::vector<std::string> history);

  // A browser joins; nullptr when `clientLimit` browsers are watching already.
  std::shared_ptr<Client> join(std::string peer, std::size_t clientLimit);
  // Ends every client's wait: the server is shutting down.
  void close();

  // Every client that joined, those that left included (the last 64 of them).
  std::vector<ClientStats> clients() const;

 private:
  friend class Client;
  void offer(Client& client, const std::string& event);

  const std::size_t queueLimit_;
  const std::size_t historyLimit_;
  mutable std::mutex mutex_;
  std::string greeting_;
  std::deque<std::string> history_;
  std::vector<std::shared_ptr<Client>> clients_;
  std::deque<ClientStats> gone_;
  uint64_t nextId_ = 1;
  bool closed_ = false;
};

class StreamHub::Client {
 public:
  Client(StreamHub& hub, uint64_t id, std::string peer);
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Waits up to `wait` for events and moves them into `out`. False once the hub is closed.
  bool take(std::vector<std::string>& out, std::chrono::milliseconds wait);
  // Events this client has lost so far.
  uint64_t dropped() const;
  uint64_t id() const { return stats_.id; }
  // The browser has gone: its queue is dropped, its counts are kept with the hub.
  void leave();

 private:
  friend class StreamHub;
  StreamHub& hub_;
  ClientStats stats_;
  std::deque<std::string> queue_;
  std::condition_variable ready_;
};

}  // namespace linecar::telemetry

#endif
