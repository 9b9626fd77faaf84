#include "tools/telemetry/serve.h"

#include <arpa/inet.h>

#include <utility>  // before Boost.Asio 1.74, which uses std::exchange without it

#include <fmt/format.h>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace linecar::telemetry {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kBrowserLimit = 16;
constexpr std::size_t kCommandBodyLimit = 64;
// The request line and the header fields together; the read buffer holds one such header and what a
// pipelining client has sent behind it.
constexpr std::size_t kHeaderLimit = 8192;
constexpr std::size_t kReadBufferLimit = 2 * kHeaderLimit;
// A browser that has had no event for this long gets a comment line.
constexpr std::chrono::milliseconds kKeepAlive{1000};
// How often an event stream looks for new events in its queue.
constexpr std::chrono::milliseconds kStreamPoll{20};
// A stalled browser that reads again within this after its stall limit is given the last event.
constexpr std::chrono::milliseconds kLastWordWait{10000};
// After a refusal that leaves a body unread, what the client still sends is read and thrown away for this
// long (or this much), so that the answer reaches it before the connection closes.
constexpr std::chrono::milliseconds kLingerTime{1000};
constexpr std::size_t kLingerBytes = 1 << 20;
// The kernel's send buffer of an event stream: small enough that a browser that stops reading is noticed
// within a few seconds of frames, and its frames are counted as dropped rather than held by the kernel.
constexpr int kStreamSendBuffer = 64 * 1024;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw ServeError(fmt::format("cannot read {}: {}", path, std::strerror(errno)));
  }
  std::ostringstream body;
  body << in.rdbuf();
  return body.str();
}

bool isLoopback(const std::string& host) {
  return host == "127.0.0.1" || host == "::1";
}

std::string lowercase(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

// The parts of a request target that the server looks at: the authority of an absolute-form target
// ("http://127.0.0.1:8080/app.js"), empty for the usual origin form, and the path without its query.
struct Target {
  std::string authority;
  std::string path;
};

Target splitTarget(std::string_view target) {
  Target t;
  constexpr std::string_view kScheme = "http://";
  if (lowercase(target.substr(0, kScheme.size())) == kScheme) {
    target.remove_prefix(kScheme.size());
    const std::size_t slash = std::min(target.find_first_of("/?"), target.size());
    t.authority = target.substr(0, slash);
    target.remove_prefix(slash);
    if (target.empty() || target.front() == '?') {
      t.path = "/";
    }
  }
  t.path += target.substr(0, target.find('?'));
  return t;
}

}  // namespace

ListenAddress parseListenAddress(const std::string& text) {
  ListenAddress where;
  std::string portText = text;
  const std::size_t colon = text.rfind(':');
  if (colon != std::string::npos) {
    std::string host = text.substr(0, colon);
    portText = text.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
      host = host.substr(1, host.size() - 2);
      in6_addr v6;
      if (inet_pton(AF_INET6, host.c_str(), &v6) != 1) {
        throw ServeError(fmt::format("'{}' is no IPv6 address", host));
      }
    } else if (host == "localhost") {
      host = "127.0.0.1";
    } else {
      in_addr v4;
      if (inet_pton(AF_INET, host.c_str(), &v4) != 1) {
        throw ServeError(fmt::format("'{}' is no IPv4 address (an IPv6 one goes in brackets)", host));
      }
    }
    where.host = host;
  }
  int port = -1;
  const auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  if (portText.empty() || error != std::errc() || end != portText.data() + portText.size() || port < 0 ||
      port > 65535) {
    throw ServeError(fmt::format("'{}' is no port: a port is 0..65535", portText));
  }
  where.port = port;
  return where;
}

WebAssets loadWebAssets(const std::string& pageDir, const std::string& plotDir) {
  WebAssets assets;
  const std::string page = readFile(pageDir + "/index.html");
  assets["/"] = {"text/html; charset=utf-8", page};
  assets["/index.html"] = {"text/html; charset=utf-8", page};
  assets["/app.js"] = {"text/javascript; charset=utf-8", readFile(pageDir + "/app.js")};
  assets["/style.css"] = {"text/css; charset=utf-8", readFile(pageDir + "/style.css")};
  assets["/uPlot.iife.min.js"] = {"text/javascript; charset=utf-8", readFile(plotDir + "/uPlot.iife.min.js")};
  assets["/uPlot.min.css"] = {"text/css; charset=utf-8", readFile(plotDir + "/uPlot.min.css")};
  return assets;
}

std::optional<ReplayRequest> parseReplayRequest(const std::string& body) {
  using Action = ReplayRequest::Action;
  if (body == "pause") {
    return ReplayRequest{Action::Pause};
  }
  if (body == "play") {
    return ReplayRequest{Action::Play};
  }
  if (body == "step") {
    return ReplayRequest{Action::Step};
  }
  constexpr std::string_view kSeek = "seek ";
  if (body.starts_with(kSeek) && body.size() > kSeek.size()) {
    uint64_t frame = 0;
    const char* first = body.data() + kSeek.size();
    const char* last = body.data() + body.size();
    const auto [end, error] = std::from_chars(first, last, frame);
    if (error == std::errc() && end == last) {
      return ReplayRequest{Action::Seek, frame};
    }
  }
  return std::nullopt;
}

struct WebServer::Impl {
  Impl(const ListenAddress& where, WebAssets assets, StreamHub& hub, Controls controls, ServeLimits limits)
      : where(where), assets(std::move(assets)), hub(hub), controls(std::move(controls)), limits(limits) {}

  void log(const std::string& line) const {
    if (controls.log) {
      controls.log(line);
    }
  }

  // A connection counted against the limit for as long as it lives, page request or event stream.
  class Slot {
   public:
    explicit Slot(Impl& s) : s_(&s) { ++s.connections; }
    Slot(Slot&& other) noexcept : s_(std::exchange(other.s_, nullptr)) {}
    Slot& operator=(Slot&&) = delete;
    ~Slot() {
      if (s_ != nullptr) {
        --s_->connections;
      }
    }

   private:
    Impl* s_;
  };

  struct Answer {
    int status = 200;
    std::string contentType = "text/plain; charset=utf-8";
    std::string body;
    bool close = false;  // the connection ends after the answer
    std::string allow;   // the methods a 405 names
  };

  static Answer content(std::string contentType, std::string body) {
    Answer a;
    a.contentType = std::move(contentType);
    a.body = std::move(body);
    return a;
  }
  static Answer noContent() {
    Answer a;
    a.status = 204;
    return a;
  }
  static Answer refusal(int status, const std::string& reason, bool close = false) {
    Answer a = content("text/plain; charset=utf-8", reason + "\n");
    a.status = status;
    a.close = close;
    return a;
  }

  // The host a request names (an absolute-form target's authority, else its Host field), compared without
  // case: on a loopback server it names the loopback address and this port.
  bool hostAccepted(const std::string& host) const {
    if (!isLoopback(where.host)) {
      return true;  // listening on another address was asked for: any name that reaches it will do
    }
    const std::string port = std::to_string(boundPort);
    return host == "127.0.0.1:" + port || host == "localhost:" + port || host == "[::1]:" + port;
  }

  // What the header alone decides: a refusal, or nothing when the request may be read on and carried out.
  // A refusal that leaves a body unread closes the connection, since the next request would start in it.
  std::optional<Answer> screen(const http::request_parser<http::string_body>& parser) const {
    const auto& req = parser.get();
    const bool bodyLeft = !parser.is_done();
    const Target target = splitTarget(req.target());
    const std::string host = lowercase(target.authority.empty() ? req[http::field::host] : target.authority);
    if (!hostAccepted(host)) {
      return refusal(403, "this server answers only to its loopback address", bodyLeft);
    }
    const http::verb method = req.method();
    if (method != http::verb::get && method != http::verb::head && method != http::verb::post) {
      Answer a = refusal(405, "only GET, HEAD and POST", bodyLeft);
      a.allow = "GET, HEAD, POST";
      return a;
    }
    if (method == http::verb::post) {
      if (req.count(http::field::origin) != 0 && lowercase(req[http::field::origin]) != "http://" + host) {
        return refusal(403, "commands are taken only from this server's own page", bodyLeft);
      }
      if (target.path != "/command" && target.path != "/replay") {
        Answer a = refusal(assets.contains(target.path) || target.path == "/events" ? 405 : 404,
                           "commands go to /command and /replay", bodyLeft);
        a.allow = "GET, HEAD";
        return a;
      }
    }
    if (const auto length = parser.content_length(); length && *length > kCommandBodyLimit) {
      return refusal(413, fmt::format("a body is at most {} bytes", kCommandBodyLimit), true);
    }
    return std::nullopt;
  }

  Answer get(const std::string& path) const {
    const auto asset = assets.find(path);
    if (asset == assets.end()) {
      return refusal(404, "not found");
    }
    return content(asset->second.contentType, asset->second.body);
  }

  Answer post(const std::string& path, const std::string& body) const {
    if (path == "/command") {
      const char byte = body == "raw" ? '0' : body == "edges" ? '1' : 0;
      if (byte == 0) {
        return refusal(400, "a command is raw or edges");
      }
      if (!controls.carCommand) {
        return refusal(409, "the input is no serial port: no command reaches the car");
      }
      controls.carCommand(byte);
      return noContent();
    }
    const std::optional<ReplayRequest> request = parseReplayRequest(body);
    if (!request) {
      return refusal(400, "a replay request is pause, play, step or seek FRAME");
    }
    if (!controls.replay) {
      return refusal(409, "the input is no recorded file");
    }
    if (const std::optional<std::string> reason = controls.replay(*request)) {
      return refusal(400, *reason);
    }
    return noContent();
  }

  class EventStream;
  class Connection;
  void accept();

  const ListenAddress where;
  const WebAssets assets;
  StreamHub& hub;
  const Controls controls;
  const ServeLimits limits;
  int boundPort = 0;
  std::size_t connections = 0;  // on the server's thread only
  asio::io_context io;          // after what its handlers use: they are destroyed with it
  tcp::acceptor acceptor{io};
  std::thread thread;
};

// A browser watching: the event stream's answer header, then its queue's events as they come. At most one
// write is under way; while it waits for a browser that does not read, the hub goes on queueing and then
// dropping for this browser alone.
class WebServer::Impl::EventStream : public std::enable_shared_from_this<EventStream> {
 public:
  EventStream(Impl& s, tcp::socket socket, Slot slot, std::shared_ptr<StreamHub::Client> client,
              std::string peer)
      : s_(s),
        socket_(std::move(socket)),
        slot_(std::move(slot)),
        client_(std::move(client)),
        peer_(std::move(peer)),
        timer_(s.io) {}
  ~EventStream() { end(); }

  void start() {
    boost::system::error_code ignored;
    socket_.set_option(asio::socket_base::send_buffer_size(kStreamSendBuffer), ignored);
    write(
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
        "Connection: close\r\n\r\n");
    watchPeer();
    tick();
  }

 private:
  // A browser sends nothing on its event stream: a read ends only when it closes the connection.
  void watchPeer() {
    socket_.async_read_some(asio::buffer(scratch_),
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              if (ec) {
                                self->end();
                              } else {
                                self->watchPeer();
                              }
                            });
  }

  void tick() {
    timer_.expires_after(kStreamPoll);
    timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec && !self->ended_) {
        self->pump();
        self->tick();
      }
    });
  }

  void pump() {
    const Clock::time_point now = Clock::now();
    if (writing_) {
      if (!stalled_ && now - writeStarted_ >= s_.limits.stallLimit) {
        stalled_ = true;  // the last event goes out if the browser reads again
      } else if (stalled_ && now - writeStarted_ >= s_.limits.stallLimit + kLastWordWait) {
        end();
      }
      return;
    }
    std::vector<std::string> events;
    if (!client_->take(events, std::chrono::milliseconds(0))) {
      end();  // shutting down
      return;
    }
    if (const uint64_t dropped = client_->dropped(); dropped != dropped_) {
      dropped_ = dropped;
      events.insert(events.begin(), fmt::format("event: dropped\ndata: {}\n\n", dropped));
    }
    if (events.empty()) {
      if (now - lastWrite_ < kKeepAlive) {
        return;
      }
      events.emplace_back(":\n\n");
    }
    std::string out;
    for (const std::string& e : events) {
      out += e;
    }
    write(std::move(out));
  }

  void write(std::string bytes) {
    out_ = std::move(bytes);
    writing_ = true;
    writeStarted_ = Clock::now();
    asio::async_write(
        socket_, asio::buffer(out_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
          self->writing_ = false;
          self->lastWrite_ = Clock::now();
          if (ec || self->closing_) {
            self->end();
          } else if (self->stalled_) {
            self->closing_ = true;
            const uint64_t dropped = self->client_->dropped();
            self->write(fmt::format(
                "event: dropped\ndata: {}\n\n"
                "event: closed\ndata: this browser took no event for {} s ({} events dropped); "
                "reconnecting\n\n",
                dropped, std::chrono::duration_cast<std::chrono::seconds>(self->s_.limits.stallLimit).count(),
                dropped));
          }
        });
  }

  void end() {
    if (ended_) {
      return;
    }
    ended_ = true;
    boost::system::error_code ignored;
    timer_.cancel();
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    client_->leave();
    for (const ClientStats& c : s_.hub.clients()) {
      if (c.id == client_->id()) {
        s_.log(fmt::format("browser {} left: {} events sent, {} dropped{}", peer_, c.sent, c.dropped,
                           stalled_ ? " (stalled)" : ""));
      }
    }
  }

  Impl& s_;
  tcp::socket socket_;
  Slot slot_;
  std::shared_ptr<StreamHub::Client> client_;
  std::string peer_;
  asio::steady_timer timer_;
  std::array<char, 256> scratch_{};
  std::string out_;
  bool writing_ = false;
  bool stalled_ = false;
  bool closing_ = false;
  bool ended_ = false;
  uint64_t dropped_ = 0;
  Clock::time_point writeStarted_;
  Clock::time_point lastWrite_ = Clock::now();
};

// One client connection: requests one after the other (those a client pipelines included), each read whole
// within the request time, header first so that a refusal needs no body.
class WebServer::Impl::Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Impl& s, tcp::socket socket) : s_(s), stream_(std::move(socket)), slot_(s) {
    boost::system::error_code ec;
    const tcp::endpoint peer = stream_.socket().remote_endpoint(ec);
    peer_ = ec ? std::string("?") : fmt::format("{}:{}", peer.address().to_string(), peer.port());
  }

  void readRequest() {
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(kCommandBodyLimit);
    stream_.expires_after(s_.limits.requestTime);  // for the header and the body together
    http::async_read_header(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onHeader(ec); });
  }

 private:
  void onHeader(beast::error_code ec) {
    if (ec) {
      unreadable(ec);
      return;
    }
    if (std::optional<Answer> refused = s_.screen(*parser_)) {
      answer(std::move(*refused));
      return;
    }
    if (parser_->is_done()) {
      carryOut();
      return;
    }
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                       if (ec) {
                         self->unreadable(ec);
                       } else {
                         self->carryOut();
                       }
                     });
  }

  // The request could not be read whole: the client closed, its time ran out, or what it sent breaks a
  // rule or a limit.
  void unreadable(beast::error_code ec) {
    const bool brokenRule = ec.category() == beast::error_code(http::error::bad_target).category();
    if (!brokenRule || ec == http::error::end_of_stream || ec == http::error::partial_message) {
      close();
      return;
    }
    if (ec == http::error::body_limit) {
      answer(refusal(413, fmt::format("a body is at most {} bytes", kCommandBodyLimit), true));
    } else if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
      const std::string_view got(static_cast<const char*>(buffer_.data().data()), buffer_.size());
      const bool lineTooLong = got.find("\r\n") == std::string_view::npos;
      answer(refusal(lineTooLong ? 414 : 431, "the request's header is too long", true));
    } else {
      answer(refusal(400, "a malformed request", true));
    }
  }

  void carryOut() {
    const auto& req = parser_->get();
    const std::string path = splitTarget(req.target()).path;
    if (req.method() != http::verb::post && path == "/events") {
      if (req.method() == http::verb::head) {
        answer(content("text/event-stream", ""), true);
      } else {
        watch();
      }
      return;
    }
    answer(req.method() == http::verb::post ? s_.post(path, req.body()) : s_.get(path),
           req.method() == http::verb::head);
  }

  void watch() {
    std::shared_ptr<StreamHub::Client> client = s_.hub.join(peer_, kBrowserLimit);
    if (!client) {
      answer(refusal(503, fmt::format("{} browsers are watching already", kBrowserLimit), true));
      return;
    }
    s_.log(fmt::format("browser {} watching", peer_));
    std::make_shared<EventStream>(s_, stream_.release_socket(), std::move(slot_), std::move(client), peer_)
        ->start();
  }

  void answer(Answer a, bool head = false) {
    const auto& req = parser_->get();
    const bool close = a.close || !req.keep_alive();
    auto res = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(a.status), 11);
    if (a.status != 204) {
      res->set(http::field::content_type, a.contentType);
      res->body() = std::move(a.body);
    }
    res->set(http::field::cache_control, "no-store");
    if (!a.allow.empty()) {
      res->set(http::field::allow, a.allow);
    }
    res->keep_alive(!close);
    res->prepare_payload();
    if (head) {
      res->body().clear();  // the length of what a GET would have been stays in the header
    }
    stream_.expires_after(s_.limits.requestTime);  // a client that does not read its answer is closed too
    http::async_write(stream_, *res,
                      [self = shared_from_this(), res, close](beast::error_code ec, std::size_t) {
                        if (ec) {
                          self->close();
                        } else if (close) {
                          self->linger();
                        } else {
                          self->readRequest();
                        }
                      });
  }

  // What the client still sends after a refusal is read and dropped, for a while and up to a bound, so that
  // closing with bytes unread does not reset the connection before the client has read its answer.
  void linger() {
    boost::system::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(kLingerTime);
    drain();
  }

  void drain() {
    stream_.async_read_some(asio::buffer(scratch_),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              self->drained_ += n;
                              if (ec || self->drained_ > kLingerBytes) {
                                self->close();
                              } else {
                                self->drain();
                              }
                            });
  }

  void close() {
    boost::system::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
  }

  Impl& s_;
  beast::tcp_stream stream_;
  Slot slot_;
  std::string peer_;
  beast::flat_buffer buffer_{kReadBufferLimit};
  std::optional<http::request_parser<http::string_body>> parser_;
  std::array<char, 4096> scratch_{};
  std::size_t drained_ = 0;
};

void WebServer::Impl::accept() {
  acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted) {
      return;
    }
    if (!ec) {
      if (connections >= limits.connectionLimit) {
        boost::system::error_code ignored;
        socket.close(ignored);
      } else {
        std::make_shared<Connection>(*this, std::move(socket))->readRequest();
      }
    }
    accept();
  });
}

WebServer::WebServer(const ListenAddress& where, WebAssets assets, StreamHub& hub, Controls controls,
                     ServeLimits limits)
    : impl_(std::make_unique<Impl>(where, std::move(assets), hub, std::move(controls), limits)) {
  Impl& s = *impl_;
  boost::system::error_code ec;
  const asio::ip::address address = asio::ip::make_address(where.host, ec);
  const tcp::endpoint endpoint(address, static_cast<uint16_t>(where.port));
  // SO_REUSEADDR alone: a restarted server gets its port back at once, but a second one on the same port is
  // refused.
  if (!ec) {
    s.acceptor.open(endpoint.protocol(), ec);
  }
  if (!ec) {
    s.acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  }
  if (!ec) {
    s.acceptor.bind(endpoint, ec);
  }
  if (!ec) {
    s.acceptor.listen(asio::socket_base::max_listen_connections, ec);
  }
  if (ec) {
    throw ServeError(fmt::format("cannot listen on {}:{}: {}", where.host, where.port, ec.message()));
  }
  s.boundPort = s.acceptor.local_endpoint().port();
  s.accept();
  s.thread = std::thread([&s] { s.io.run(); });
}

WebServer::~WebServer() {
  impl_->hub.close();
  impl_->io.stop();
  impl_->thread.join();
}

int WebServer::port() const {
  return impl_->boundPort;
}

std::string WebServer::url() const {
  const std::string& host = impl_->where.host;
  const std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return fmt::format("http://{}:{}/", shown, impl_->boundPort);
}

}  // namespace linecar::telemetry
