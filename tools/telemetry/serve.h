// The HTTP side of linecar-telemetry --serve: one page and its assets, the decoded stream as server-sent
// events (GET /events), the car's two console commands (POST /command, body "raw" or "edges") and a replay's
// controls (POST /replay, body "pause", "play", "step" or "seek N"). Nothing else is served: any other path,
// method or body is answered with a 4xx status.
//
// Only what a browser on this machine asks for is answered while the server listens on loopback: the Host
// header must name the loopback address and port, so a web page cannot reach the car through a name that it
// points at 127.0.0.1. A command sent from another page (an Origin other than the server's) is refused.
#ifndef LINECAR_TOOLS_TELEMETRY_SERVE_H
#define LINECAR_TOOLS_TELEMETRY_SERVE_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "tools/telemetry/serve_hub.h"

namespace linecar::telemetry {

class ServeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ListenAddress {
  std::string host = "127.0.0.1";  // a numeric IPv4 or IPv6 address
  int port = 0;                    // 0: one the system picks
};

// "[ADDR:]PORT": PORT 0..65535, ADDR a numeric IPv4 address, an IPv6 address in brackets or "localhost".
// Throws ServeError saying what is wrong.
ListenAddress parseListenAddress(const std::string& text);

struct Asset {
  std::string contentType;
  std::string body;
};
// URL path -> file, read once at start.
using WebAssets = std::map<std::string, Asset>;

// The page from `pageDir` (index.html, app.js, style.css) and the plotting library from `plotDir` (the
// installed package's dist folder). Throws ServeError naming a file that cannot be read.
WebAssets loadWebAssets(const std::string& pageDir, const std::string& plotDir);

struct ReplayRequest {
  enum class Action { Pause, Play, Step, Seek } action = Action::Pause;
  uint64_t frame = 0;  // for Seek
};
// "pause", "play", "step", "seek N"; nothing for any other text.
std::optional<ReplayRequest> parseReplayRequest(const std::string& body);

struct Controls {
  // Sends one console command byte ('0' raw line, '1' edge mask) to the car; unset when the input is no port.
  std::function<void(char)> carCommand;
  // Carries out a replay request; returns a reason when it cannot (a frame out of range). Unset for live
  // input.
  std::function<std::optional<std::string>(const ReplayRequest&)> replay;
  // One line on what the server does (a browser joins or leaves); unset: silent.
  std::function<void(const std::string&)> log;
};

// What a client may take from the server. Every connection is served by one thread through non-blocking
// sockets, so a slow or stalled client holds only its own connection.
struct ServeLimits {
  // A request's header and body must arrive whole within this from its first byte (or from the end of the
  // previous answer on a kept-alive connection); a client that trickles it is closed.
  std::chrono::milliseconds requestTime{5000};
  // A browser whose event stream takes nothing for this long is sent a last `closed` event saying why and
  // closed; until then it stays connected and what does not fit into its queue is counted as dropped.
  std::chrono::milliseconds stallLimit{30000};
  // Connections at once; more are closed as they come.
  std::size_t connectionLimit = 256;
};

// Listens on `where` at once (throws ServeError when it cannot) and serves from a thread of its own until
// destroyed.
class WebServer {
 public:
  WebServer(const ListenAddress& where, WebAssets assets, StreamHub& hub, Controls controls,
            ServeLimits limits = {});
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  int port() const;
  std::string url() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace linecar::telemetry

#endif
