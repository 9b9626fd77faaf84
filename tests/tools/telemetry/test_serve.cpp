// The --serve HTTP side over real sockets: what it answers to good and bad requests, whose commands it
// passes on, and a browser that never reads losing its own frames while another one keeps up.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/telemetry/serve.h"
#include "tools/telemetry/serve_hub.h"

namespace {

using namespace linecar::telemetry;
using namespace std::chrono_literals;

// A page folder and a plotting-library folder with one line in each file. The folder is the process's own:
// the cases run as parallel processes, and one rewriting the files while another loads them gave it empty
// pages.
WebAssets testAssets() {
  const std::filesystem::path dir =
      std::filesystem::path(testing::TempDir()) / ("linecar_serve_assets_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  for (const char* name : {"index.html", "app.js", "style.css", "uPlot.iife.min.js", "uPlot.min.css"}) {
    // Each file holds its own name, so a test can tell from an answer's body which file was
    // served.
    std::ofstream(dir / name) << name << "\n";
  }
  return loadWebAssets(dir.string(), dir.string());
}

// A client on a bare socket, so that a test can send requests that are malformed, unfinished or
// cut into single bytes. It owns its descriptor and closes it at its end; a copy would close the
// same one twice, so copying is ruled out.
class Connection {
 public:
  explicit Connection(int port, int receiveBuffer = 0) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    // The size is set before connect because TCP settles its window scaling in the handshake. The
    // tests of stalled browsers ask for 4096 bytes, so that unread data backs up into the server
    // soon.
    if (receiveBuffer != 0) {
      setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      throw std::runtime_error("connect");
    }
  }
  ~Connection() { close(fd_); }
  // How the server names this connection: address:port.
  std::string peer() const {
    sockaddr_in self{};
    socklen_t size = sizeof self;
    // The local end of this socket is the remote end for the server, so getsockname gives the port
    // the server sees. The address is fixed, as the constructor connects over loopback.
    getsockname(fd_, reinterpret_cast<sockaddr*>(&self), &size);
    return "127.0.0.1:" + std::to_string(ntohs(self.sin_port));
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void send(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      // A send may take part of the bytes, so the loop goes on from where it stopped. MSG_NOSIGNAL
      // makes a closed connection an error return; without it SIGPIPE would end the whole test
      // process.
      const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) {
        return;  // the server closed: what it answered is still there to read
      }
      done += static_cast<std::size_t>(n);
    }
  }
  // False once the server has closed the connection (the byte sent before that found it closed).
  bool trySend(const std::string& bytes) {
    pollfd p{fd_, POLLIN, 0};
    // A zero timeout makes this a look without waiting. Readable can mean an answer or the end of
    // the stream, and the recv below tells them apart: 0 is the end. MSG_PEEK leaves an answer's
    // bytes in place for a later receive.
    if (poll(&p, 1, 0) == 1) {
      char probe;
      if (recv(fd_, &probe, 1, MSG_PEEK | MSG_DONTWAIT) == 0) {
        return false;
      }
    }
    // A send can still succeed just after the other side has closed, so its result alone would
    // report the close one byte late; hence the look at the stream first.
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // What arrives within `wait` of the last byte, until the server closes or `enough` is in it.
  std::string receive(std::chrono::milliseconds wait = 2000ms, const std::string& enough = "") {
    std::string got;
    pollfd p{fd_, POLLIN, 0};
    // The wait starts afresh with each piece, so a steady stream can keep this going far longer
    // than `wait`. `enough` is looked for in everything received so far, which finds it even when
    // it is split between two reads.
    while ((enough.empty() || got.find(enough) == std::string::npos) &&
           poll(&p, 1, static_cast<int>(wait.count())) == 1) {
      char buffer[65536];
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) {
        break;
      }
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }

 private:
  int fd_ = -1;
};

// The status of the server's answer, 0 when it closed without one.
int statusOf(const std::string& response) {
  // The prefix is 9 characters and the status the 3 after it: "HTTP/1.1 204 ..." gives 204. Since
  // 0 is no HTTP status, a missing answer fails a comparison with whichever status a case expects.
  return response.starts_with("HTTP/1.1 ") ? std::stoi(response.substr(9, 3)) : 0;
}

// The extra headers are pasted in as they are, so each must bring its own line end. The length is
// counted from the body, 0 included; a test that needs a wrong or missing length or Host writes
// its request by hand.
std::string request(const std::string& method, const std::string& path, int port,
                    const std::string& body = "", const std::string& extraHeaders = "") {
  return method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nConnection: close\r\n" + extraHeaders + "Content-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

class Serve : public testing::Test {
 protected:
  Serve() {
    // The callbacks note what the server passes on, so a test can check what got through as well
    // as the status. They hold the fixture's address, and the servers are locals of the test
    // bodies, which end before the fixture does.
    controls_.carCommand = [this](char byte) { commands_.push_back(byte); };
    controls_.replay = [this](const ReplayRequest& r) -> std::optional<std::string> {
      // The request is noted before it is judged, so a refused seek is in the list too. Frame 10
      // is the last place accepted: "seek 11" gets the error text, which the server turns into a
      // 400.
      replays_.push_back(r);
      if (r.action == ReplayRequest::Action::Seek && r.frame > 10) {
        return "past the end";
      }
      return std::nullopt;
    };
  }

  // A new connection for each request, so one that the server refuses and closes can't disturb the
  // next. Reading stops at the blank line after the headers, as the status is all that is needed.
  int exchange(const std::string& bytes, const WebServer& server) {
    Connection c(server.port());
    c.send(bytes);
    return statusOf(c.receive(5000ms, "\r\n\r\n"));
  }

  StreamHub hub_{64, 4};
  Controls controls_;
  std::vector<char> commands_;
  std::vector<ReplayRequest> replays_;
};

TEST_F(Serve, AnswersItsPageAndRefusesEverythingElse) {
  const WebServer server({}, testAssets(), hub_, controls_);
  // The port is read back from the server because the requests have to name it in Host: the right
  // address with another port is refused with 403.
  const int port = server.port();
  const std::string tooLong(9000, 'a');
  struct Case {
    const char* what;
    std::string bytes;
    int status;
  };
  // The status tells which check refused: 404 for the path, 405 for the method, 400 for what can't
  // be parsed or is unknown, 413 and 414 for a body or path too long, 403 for Host or Origin. A
  // POST to an unknown path is a 404, while a POST on the page is a 405.
  const std::vector<Case> cases = {
      {"the page", request("GET", "/", port), 200},
      {"the page by name", request("GET", "/index.html?x=1", port), 200},
      {"the plotting library", request("GET", "/uPlot.iife.min.js", port), 200},
      {"a head request", request("HEAD", "/app.js", port), 200},
      {"a head request of the stream", request("HEAD", "/events", port), 200},
      {"an unknown path", request("GET", "/secret", port), 404},
      {"a folder of the assets", request("GET", "/web/", port), 404},
      {"a path out of the tree", request("GET", "/../../etc/passwd", port), 404},
      {"an encoded path out of the tree", request("GET", "/%2e%2e/%2e%2e/etc/passwd", port), 404},
      {"an asset name with a path behind it", request("GET", "/app.js/../../../etc/passwd", port), 404},
      {"no leading slash", request("GET", "etc/passwd", port), 404},
      {"DELETE", request("DELETE", "/", port), 405},
      {"PUT on the command", request("PUT", "/command", port, "edges"), 405},
      {"POST on the page", request("POST", "/", port, "edges"), 405},
      {"POST elsewhere", request("POST", "/shutdown", port, "now"), 404},
      {"an unknown method", request("BREW", "/", port), 405},
      {"TRACE", request("TRACE", "/", port), 405},
      {"a request line without a path", "GET\r\n\r\n", 400},
      {"a request line of garbage", "\x01\x02\x03 nonsense\r\n\r\n", 400},
      {"a request line without a version", "GET /\r\n\r\n", 400},
      {"a path too long", request("GET", "/" + tooLong, port), 414},
      {"an unknown command", request("POST", "/command", port, "fly"), 400},
      {"a command in another case", request("POST", "/command", port, "EDGES"), 400},
      {"a command body too long", request("POST", "/command", port, std::string(100, 'e')), 413},
      {"an unknown replay request", request("POST", "/replay", port, "rewind"), 400},
      {"a seek to no number", request("POST", "/replay", port, "seek x"), 400},
      {"a seek past the end", request("POST", "/replay", port, "seek 11"), 400},
      {"another server's name in Host",
       "GET / HTTP/1.1\r\nHost: attacker.example:" + std::to_string(port) + "\r\n\r\n", 403},
      {"no Host", "GET / HTTP/1.1\r\n\r\n", 403},
      {"another port in Host", "GET / HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n", 403},
      {"a command from another page",
       request("POST", "/command", port, "edges", "Origin: http://attacker.example\r\n"), 403},
      {"a command from the page itself",
       request("POST", "/command", port, "edges",
               "Origin: http://127.0.0.1:" + std::to_string(port) + "\r\n"),
       204},
  };
  // One server takes the whole table in turn, so a bad request must also leave it able to answer
  // those after it.
  for (const Case& c : cases) {
    EXPECT_EQ(exchange(c.bytes, server), c.status) << c.what;
  }
  // Several refused cases carry "edges" as well, with PUT, on the wrong path or from another
  // origin. A single '1' shows that none of them got as far as the callback.
  EXPECT_EQ(commands_, std::vector<char>{'1'}) << "only the accepted command reaches the car";
  // "rewind" and "seek x" are refused before the callback. "seek 11" is well formed, so it reaches
  // the callback and is refused there.
  ASSERT_EQ(replays_.size(), 1u) << "only the well-formed seek is passed on";
  EXPECT_TRUE(hub_.clients().empty()) << "a head request of the stream is no browser watching";
}

// The body limit and the Host and Origin checks hold however the body comes, and they are decided as soon as
// the header or the limit is reached: none of these bodies is finished, so an answer at all shows that the
// server did not wait for the rest (or keep it).
TEST_F(Serve, RefusesABodyAtTheLimitOrOnItsHeaderWithoutReadingOn) {
  const WebServer server({}, testAssets(), hub_, controls_);
  const std::string port = std::to_string(server.port());
  const std::string host = "Host: 127.0.0.1:" + port + "\r\n";
  // Chunk sizes are hexadecimal: 41 is 65 bytes, 100000 is 1 MiB and 20 is 32. The small chunks
  // come to 32 + 32 + 1 = 65 as well, so the sum has to be checked, not the size of one chunk.
  const std::string chunked = "POST /command HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n";
  const std::string oneMiB(1 << 20, 'e');
  struct Case {
    const char* what;
    std::string bytes;
    int status;
  };
  const std::vector<Case> cases = {
      {"a chunked body of 65 bytes, whole", chunked + "41\r\n" + std::string(65, 'e') + "\r\n0\r\n\r\n", 413},
      {"a chunked body of 65 bytes, its end never sent", chunked + "41\r\n" + std::string(65, 'e'), 413},
      {"chunks of 1 MiB, more to come", chunked + "100000\r\n" + oneMiB + "\r\n100000\r\n" + oneMiB, 413},
      {"small chunks past the limit",
       chunked + "20\r\n" + std::string(32, 'e') + "\r\n20\r\n" + std::string(32, 'e') + "\r\n1\r\ne\r\n",
       413},
      {"a length over the limit, its body never sent",
       "POST /command HTTP/1.1\r\n" + host + "Content-Length: 1000000000\r\n\r\n", 413},
      {"a chunked body to another host, never sent",
       "POST /command HTTP/1.1\r\nHost: attacker.example:" + port + "\r\nTransfer-Encoding: chunked\r\n\r\n",
       403},
      {"a chunked body from another page, never sent",
       "POST /command HTTP/1.1\r\n" + host +
           "Origin: http://attacker.example\r\nTransfer-Encoding: chunked\r\n\r\n",
       403},
      {"a chunked command within the limit", chunked + "3\r\nedg\r\n2\r\nes\r\n0\r\n\r\n", 204},
  };
  for (const Case& c : cases) {
    Connection connection(server.port());
    connection.send(c.bytes);
    // A server that waited for the rest of an unfinished body would send nothing within these 2 s,
    // and the status would be 0.
    const std::string answer = connection.receive(2000ms, "\r\n\r\n");
    EXPECT_EQ(statusOf(answer), c.status) << c.what;
    // The rest of a refused body may still be on its way, and on a connection kept open it would
    // be read as the next request. So the answer must announce the close.
    if (c.status >= 400) {
      EXPECT_NE(answer.find("Connection: close"), std::string::npos) << c.what << ": the connection ends";
    }
  }
  // The accepted body comes as "edg" and "es", so this also shows that the chunks are joined
  // before the command is compared.
  EXPECT_EQ(commands_, std::vector<char>{'1'}) << "only the chunked command within the limit";
}

TEST_F(Serve, AnswersRequestsAsHttpSaysItShould) {
  const WebServer server({}, testAssets(), hub_, controls_);
  const std::string port = std::to_string(server.port());
  struct Case {
    const char* what;
    std::string bytes;
    int status;
  };
  // A full URL in the request line outranks Host: with the server's own address there, "Host: x"
  // does no harm, and with another name there a correct Host does not help. Host names are
  // compared without regard to case, in Origin too.
  const std::vector<Case> cases = {
      {"an absolute-form request line",
       "GET http://127.0.0.1:" + port + "/app.js HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n\r\n", 200},
      {"an absolute-form request line of the root",
       "GET http://127.0.0.1:" + port + " HTTP/1.1\r\nHost: x\r\n\r\n", 200},
      {"an absolute-form request line naming another host",
       "GET http://attacker.example:" + port + "/ HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n\r\n", 403},
      {"a host name in capitals", "GET / HTTP/1.1\r\nHost: LOCALHOST:" + port + "\r\n\r\n", 200},
      {"a host and an origin in other cases",
       "POST /command HTTP/1.1\r\nHost: LOCALHOST:" + port + "\r\nOrigin: http://LocalHost:" + port +
           "\r\nContent-Length: 3\r\n\r\nraw",
       204},
      {"a negative length",
       "POST /command HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nContent-Length: -1\r\n\r\n", 400},
      {"a length that is no number",
       "POST /command HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nContent-Length: x\r\n\r\n", 400},
  };
  for (const Case& c : cases) {
    Connection connection(server.port());
    connection.send(c.bytes);
    // Most of these requests do not ask for the connection to be closed, so the read ends at the
    // blank line instead of waiting for a close.
    EXPECT_EQ(statusOf(connection.receive(2000ms, "\r\n\r\n")), c.status) << c.what;
  }
}

TEST_F(Serve, AnswersEveryPipelinedRequestInTurn) {
  const WebServer server({}, testAssets(), hub_, controls_);
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
  Connection c(server.port());
  // The three requests go out together, and "edges" runs straight into the next GET: nothing but
  // the length of 5 marks where the body ends. The last one asks for the close, which lets the
  // receive below end without its full wait.
  c.send("GET /app.js HTTP/1.1\r\n" + host + "\r\nPOST /command HTTP/1.1\r\n" + host +
         "Content-Length: 5\r\n\r\nedgesGET /style.css HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n");
  const std::string answers = c.receive(2000ms);
  std::vector<int> statuses;
  // Each answer is found by its status line, and the step of 9 moves past the prefix just found.
  // The two served files hold nothing but their names, so no body can be taken for a status line.
  for (std::size_t at = 0; (at = answers.find("HTTP/1.1 ", at)) != std::string::npos; at += 9) {
    statuses.push_back(std::stoi(answers.substr(at + 9, 3)));
  }
  EXPECT_EQ(statuses, (std::vector<int>{200, 204, 200}));
  EXPECT_NE(answers.find("app.js\n"), std::string::npos);
  EXPECT_NE(answers.find("style.css\n"), std::string::npos);
  EXPECT_EQ(commands_, std::vector<char>{'1'});
}

// Clients that send their requests a byte at a time hold only their own connections: a normal request is
// answered meanwhile, and each of them is closed once its request time is up, though each byte comes soon
// after the one before.
TEST_F(Serve, TricklingClientsHoldUpNoOneAndAreClosedAtTheirRequestTime) {
  // The request time is cut to 1 s so that the slow clients run into it long before they are done.
  // A request of some 79 bytes, less the 5 sent at once, takes over 7 s at 10 bytes a second.
  const WebServer server({}, testAssets(), hub_, controls_, {.requestTime = 1000ms});
  const std::string whole = request("GET", "/", server.port());
  std::vector<std::unique_ptr<Connection>> slow;
  for (int i = 0; i < 100; ++i) {
    // Held by pointer because a Connection can't be copied or moved into a vector; an empty
    // pointer later marks one that was closed.
    slow.push_back(std::make_unique<Connection>(server.port()));
    // The first five bytes are "GET /", a sound beginning, so there is nothing to refuse yet and
    // the request time has to do the work.
    slow.back()->send(whole.substr(0, 5));
  }
  EXPECT_EQ(exchange(whole, server), 200) << "a normal request among 100 slow ones";
  std::size_t closed = 0;
  // Each round sends one more byte of the request on the connections still open. The loop ends
  // early once they are all closed, and after the last byte at the latest.
  for (std::size_t sent = 5; sent < whole.size() && closed < slow.size(); ++sent) {
    for (std::unique_ptr<Connection>& c : slow) {
      if (c && !c->trySend(whole.substr(sent, 1))) {
        // Dropping the connection keeps later rounds from counting it again.
        c.reset();
        ++closed;
      }
    }
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(closed, slow.size()) << "each trickling request was cut off before its last byte ("
                                 << whole.size() << " bytes at 10 a second)";
}

TEST_F(Serve, PassesTheTwoCommandsAndTheReplayRequestsOn) {
  const WebServer server({}, testAssets(), hub_, controls_);
  const int port = server.port();
  for (const char* body : {"raw", "edges"}) {
    EXPECT_EQ(exchange(request("POST", "/command", port, body), server), 204) << body;
  }
  // The words are turned into single bytes on the way to the car: "raw" into '0' and "edges" into
  // '1'.
  EXPECT_EQ(commands_, (std::vector<char>{'0', '1'}));
  for (const char* body : {"pause", "play", "step", "seek 7"}) {
    EXPECT_EQ(exchange(request("POST", "/replay", port, body), server), 204) << body;
  }
  using Action = ReplayRequest::Action;
  // Fatal on a wrong count, since the lines below index into the list.
  ASSERT_EQ(replays_.size(), 4u);
  EXPECT_EQ(replays_[0].action, Action::Pause);
  EXPECT_EQ(replays_[1].action, Action::Play);
  EXPECT_EQ(replays_[2].action, Action::Step);
  EXPECT_EQ(replays_[3].action, Action::Seek);
  EXPECT_EQ(replays_[3].frame, 7u);
}

TEST_F(Serve, RefusesCommandsThatTheInputCannotTake) {
  // With empty Controls neither callback is set. A well-formed request then gets 409, which a
  // client can tell from the 400 for a command that is unknown.
  const WebServer server({}, testAssets(), hub_, Controls{});
  EXPECT_EQ(exchange(request("POST", "/command", server.port(), "edges"), server), 409) << "no serial port";
  EXPECT_EQ(exchange(request("POST", "/replay", server.port(), "pause"), server), 409) << "no recording";
}

TEST_F(Serve, ABrowserThatNeverReadsLosesOnlyItsOwnFrames) {
  StreamHub hub(64, 0);
  const WebServer server({}, testAssets(), hub, Controls{});
  const std::string subscribe = request("GET", "/events", server.port());

  Connection stalled(server.port(), 4096);
  stalled.send(subscribe);
  // Both are shared between the reading thread and the test's own, hence atomic.
  std::atomic<uint64_t> received = 0;
  std::atomic<bool> done = false;
  std::thread reader([&] {
    Connection keeping(server.port());
    keeping.send(subscribe);
    std::string pending;
    while (!done) {
      // With nothing to look for, this returns after 50 ms of quiet. Such gaps come because the
      // publishing loop waits for the count before its next burst. An event cut in two stays in
      // `pending` until its rest arrives.
      pending += keeping.receive(50ms);
      for (std::size_t at; (at = pending.find("event: frame\n")) != std::string::npos;) {
        // Erasing one character past the start of the match leaves "vent: frame", which can't
        // match again, so each frame is counted once.
        pending.erase(0, at + 1);
        ++received;
      }
    }
  });
  const auto joined = [&] { return hub.clients().size() == 2; };
  for (auto until = std::chrono::steady_clock::now() + 10s;
       !joined() && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(5ms);
  }
  // Publishing waits for both browsers, as one that joined later would have missed frames and the
  // sums at the end would not come out.
  ASSERT_TRUE(joined());
  const std::vector<ClientStats> watching = hub.clients();
  // The two connections race to join, so their order in the list is not fixed; the address and
  // port tell which is the stalled one.
  const uint64_t stalledId = watching[0].peer == stalled.peer() ? watching[0].id : watching[1].id;

  // Frames of 2 kB go out in bursts of 32, half the queue, each burst taken by the reading browser before
  // the next, until the stalled one's socket buffers are full and its queue overflows.
  const std::string frame = "event: frame\ndata: " + std::string(2000, 'x') + "\n\n";
  uint64_t published = 0;
  const auto stalledDropped = [&] {
    for (const ClientStats& s : hub.clients()) {
      if (s.id == stalledId) {
        return s.dropped;
      }
    }
    return uint64_t{0};
  };
  // Stops at the first dropped frame. An event is 19 + 2000 + 2 = 2021 bytes, so the bound of
  // 20000 is about 40 MB, after which the check for a drop below fails instead of the loop running
  // on.
  while (stalledDropped() == 0 && published < 20000) {
    for (int i = 0; i < 32; ++i, ++published) {
      hub.publish(frame, true);
    }
    for (auto until = std::chrono::steady_clock::now() + 10s;
         received < published && std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(received, published) << "the reading browser keeps up";
  }
  // The reader looks at the flag between two receives, so it has to be set before the join.
  done = true;
  reader.join();

  const std::vector<ClientStats> clients = hub.clients();
  ASSERT_EQ(clients.size(), 2u);
  for (const ClientStats& s : clients) {
    // Holds for both browsers, whatever their speed: a frame may be late or lost to one of them,
    // but it may not vanish from the counts.
    EXPECT_EQ(s.sent + s.queued + s.dropped, published)
        << "every frame is sent, waiting or counted as dropped";
    if (s.id == stalledId) {
      EXPECT_GT(s.dropped, 0u);
    } else {
      EXPECT_EQ(s.dropped, 0u);
    }
  }
}

// A browser that stops reading stays connected and is told what it lost; past the stall limit it gets a last
// event saying why, and the stream ends.
TEST_F(Serve, AStalledBrowserIsKeptAndCountedUntilItsLimitThenToldWhy) {
  StreamHub hub(64, 0);
  const WebServer server({}, testAssets(), hub, Controls{}, {.stallLimit = 1000ms});
  Connection stalled(server.port(), 4096);
  stalled.send(request("GET", "/events", server.port()));
  for (auto until = std::chrono::steady_clock::now() + 10s;
       hub.clients().empty() && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(hub.clients().size(), 1u);
  const std::string frame = "event: frame\ndata: " + std::string(2000, 'x') + "\n\n";
  // Nothing is read on this side, so the buffers and then the queue fill until the first frame is
  // dropped. The bound of 2000 frames is about 4 MB.
  for (int i = 0; i < 2000 && hub.clients()[0].dropped == 0; ++i) {
    hub.publish(frame, true);
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_GT(hub.clients()[0].dropped, 0u);
  EXPECT_TRUE(hub.clients()[0].open) << "dropping, not cut off";
  std::this_thread::sleep_for(1500ms);  // past the stall limit, well within the wait for its last event

  // The first read of the stream: the frames held in the buffers come out before the news of the
  // loss and the closing event.
  const std::string got = stalled.receive(3000ms);
  EXPECT_NE(got.find("event: dropped\ndata: "), std::string::npos) << "the browser is told what it lost";
  const std::size_t last = got.rfind("event: ");
  ASSERT_NE(last, std::string::npos);
  // The text gives the limit in seconds, so "1 s" is the 1000 ms set above.
  EXPECT_TRUE(got.substr(last).starts_with("event: closed\ndata: this browser took no event for 1 s"))
      << got.substr(last, 200);
  EXPECT_TRUE(got.ends_with("\n\n")) << "the stream ends after the last event";
  // The server's thread marks the stream closed once its last write is done, which may come just after the
  // browser has read it.
  for (auto until = std::chrono::steady_clock::now() + 5s;
       hub.clients()[0].open && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_FALSE(hub.clients()[0].open);
}

TEST_F(Serve, ASecondServerOnTheSamePortIsRefused) {
  const WebServer first({}, testAssets(), hub_, controls_);
  StreamHub other(4, 0);
  try {
    // The second server has a hub of its own, so the port is the one thing the two compete for.
    const WebServer second({.host = "127.0.0.1", .port = first.port()}, testAssets(), other, controls_);
    FAIL() << "both listen on " << first.port();
  } catch (const ServeError& e) {
    EXPECT_NE(std::string(e.what()).find("in use"), std::string::npos) << e.what();
  }
}

TEST(ListenAddress, PortAloneOrWithAnAddress) {
  struct Case {
    const char* text;
    const char* host;  // nullptr: refused
    int port;
  };
  // A port alone listens on loopback, and "localhost" becomes 127.0.0.1. An IPv6 address needs
  // brackets, which are taken off, because in "::1:8080" the port can't be told from the address.
  // Other host names are refused, and ports run from 0 to 65535.
  const Case cases[] = {
      {"8080", "127.0.0.1", 8080},
      {"0", "127.0.0.1", 0},
      {"0.0.0.0:80", "0.0.0.0", 80},
      {"localhost:9", "127.0.0.1", 9},
      {"[::1]:8080", "::1", 8080},
      {"192.168.1.7:65535", "192.168.1.7", 65535},
      {"65536", nullptr, 0},
      {"-1", nullptr, 0},
      {"", nullptr, 0},
      {"80x", nullptr, 0},
      {"example.com:80", nullptr, 0},
      {"::1:8080", nullptr, 0},
      {"[nope]:80", nullptr, 0},
      {"127.0.0.1:", nullptr, 0},
  };
  for (const Case& c : cases) {
    if (c.host == nullptr) {
      EXPECT_THROW(parseListenAddress(c.text), ServeError) << c.text;
    } else {
      const ListenAddress a = parseListenAddress(c.text);
      EXPECT_EQ(a.host, c.host) << c.text;
      EXPECT_EQ(a.port, c.port) << c.text;
    }
  }
}

TEST(WebAssets, AMissingFileIsNamed) {
  try {
    // Both folders are missing, and the error has to name the page's index.html by its full path.
    loadWebAssets("/nonexistent/page", "/nonexistent/plot");
    FAIL() << "no error";
  } catch (const ServeError& e) {
    EXPECT_NE(std::string(e.what()).find("/nonexistent/page/index.html"), std::string::npos) << e.what();
  }
}

}  // namespace
