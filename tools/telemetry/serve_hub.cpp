/*
 * Fans event strings out to one queue per client and keeps the newest frame events for clients
 * that join later. A single mutex in the hub guards the queues, the counts, the history and the
 * closed flag, so a join falls wholly before or after a publish. The feeding side calls publish or
 * restart; a client's reader calls take until it returns false, and leave moves its counts to the
 * list of those gone.
 */
#include "tools/telemetry/serve_hub.h"

#include <algorithm>
#include <utility>

namespace linecar::telemetry {

namespace {

constexpr std::size_t kGoneKept = 64;

}  // namespace

StreamHub::StreamHub(std::size_t queueLimit, std::size_t historyLimit)
    : queueLimit_(queueLimit), historyLimit_(historyLimit) {}

void StreamHub::setGreeting(std::string event) {
  const std::lock_guard lock(mutex_);
  greeting_ = std::move(event);
}

// The caller must hold mutex_. A full queue refuses the new event and keeps the older ones, so
// what is delivered stays in order with a gap.
void StreamHub::offer(Client& client, const std::string& event) {
  if (client.queue_.size() >= queueLimit_) {
    ++client.stats_.dropped;
    return;
  }
  client.queue_.push_back(event);
  client.ready_.notify_one();
}

void StreamHub::publish(const std::string& event, bool frame) {
  const std::lock_guard lock(mutex_);
  for (const std::shared_ptr<Client>& client : clients_) {
    offer(*client, event);
  }
  if (frame && historyLimit_ != 0) {
    // The oldest goes before the new one is added, so the history never exceeds its limit.
    if (history_.size() == historyLimit_) {
      history_.pop_front();
    }
    history_.push_back(event);
  }
}

void StreamHub::restart(const std::string& reset, std::vector<std::string> history) {
  const std::lock_guard lock(mutex_);
  if (history.size() > historyLimit_) {
    // Keeps the newest: of 700 events with a limit of 600, the first 100 are erased.
    history.erase(history.begin(), history.end() - static_cast<std::ptrdiff_t>(historyLimit_));
  }
  history_.assign(std::make_move_iterator(history.begin()), std::make_move_iterator(history.end()));
  for (const std::shared_ptr<Client>& client : clients_) {
    // What was still queued belongs to the old place in the stream.
    client->queue_.clear();
    offer(*client, reset);
    for (const std::string& event : history_) {
      offer(*client, event);
    }
  }
}

std::shared_ptr<StreamHub::Client> StreamHub::join(std::string peer, std::size_t clientLimit) {
  const std::lock_guard lock(mutex_);
  if (closed_ || clients_.size() >= clientLimit) {
    return nullptr;
  }
  auto client = std::make_shared<Client>(*this, nextId_++, std::move(peer));
  // Greeting and history are queued under the same lock that adds the client to the list, so no
  // published frame is missed or sent twice in between.
  if (!greeting_.empty()) {
    offer(*client, greeting_);
  }
  for (const std::string& event : history_) {
    offer(*client, event);
  }
  clients_.push_back(client);
  return client;
}

void StreamHub::close() {
  const std::lock_guard lock(mutex_);
  closed_ = true;
  for (const std::shared_ptr<Client>& client : clients_) {
    client->ready_.notify_all();
  }
}

std::vector<ClientStats> StreamHub::clients() const {
  const std::lock_guard lock(mutex_);
  std::vector<ClientStats> all(gone_.begin(), gone_.end());
  for (const std::shared_ptr<Client>& client : clients_) {
    ClientStats s = client->stats_;
    s.queued = client->queue_.size();
    all.push_back(s);
  }
  // Those gone are listed in the order they left; sorting by id restores the order of joining.
  std::sort(all.begin(), all.end(), [](const ClientStats& a, const ClientStats& b) { return a.id < b.id; });
  return all;
}

StreamHub::Client::Client(StreamHub& hub, uint64_t id, std::string peer) : hub_(hub) {
  stats_.id = id;
  stats_.peer = std::move(peer);
}

bool StreamHub::Client::take(std::vector<std::string>& out, std::chrono::milliseconds wait) {
  std::unique_lock lock(hub_.mutex_);
  // The hub's mutex is released during the wait, so publishing goes on. A timeout still returns
  // true, with nothing added to `out`.
  ready_.wait_for(lock, wait, [this] { return hub_.closed_ || !queue_.empty(); });
  if (hub_.closed_) {
    return false;
  }
  stats_.sent += queue_.size();
  out.insert(out.end(), std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
  queue_.clear();
  return true;
}

uint64_t StreamHub::Client::dropped() const {
  const std::lock_guard lock(hub_.mutex_);
  return stats_.dropped;
}

void StreamHub::Client::leave() {
  const std::lock_guard lock(hub_.mutex_);
  auto& clients = hub_.clients_;
  const auto self = std::find_if(clients.begin(), clients.end(),
                                 [this](const std::shared_ptr<Client>& c) { return c.get() == this; });
  // A second call finds no entry and returns, so the counts are kept only once.
  if (self == clients.end()) {
    return;
  }
  queue_.clear();
  stats_.open = false;
  hub_.gone_.push_back(stats_);
  if (hub_.gone_.size() > kGoneKept) {
    hub_.gone_.pop_front();
  }
  // Last, because this may release the last reference to this object; the lock refers to the hub's
  // mutex, not to a member of the client.
  clients.erase(self);
}

}  // namespace linecar::telemetry
