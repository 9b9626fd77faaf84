#include "emu/gdb_connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace linecar::emu {
namespace {

// A refused debugger has this long to read its reply and close; then it is closed from here.
constexpr auto kRefusedLinger = std::chrono::seconds(2);

}  // namespace

GdbConnection::GdbConnection(uint16_t port, size_t maxPacket) : reader_(maxPacket) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) {
    throw std::runtime_error(std::string("gdb server: socket: ") + std::strerror(errno));
  }
  const int on = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // never reachable from another machine
  address.sin_port = htons(port);
  socklen_t size = sizeof address;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 4) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    const std::string why = std::strerror(errno);
    ::close(listener_);
    throw std::runtime_error("gdb server: 127.0.0.1:" + std::to_string(port) + ": " + why);
  }
  port_ = ntohs(address.sin_port);
}

GdbConnection::~GdbConnection() {
  drop();
  for (const Refused& r : refused_) {
    ::close(r.fd);
  }
  ::close(listener_);
}

void GdbConnection::waitForClient() {
  while (client_ < 0) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, -1) > 0) {
      acceptWaiting();
    }
  }
}

bool GdbConnection::acceptWaiting() {
  serveRefused();
  bool accepted = false;
  pollfd p{listener_, POLLIN, 0};
  while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0) {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      break;
    }
    if (client_ >= 0) {
      refuse(fd);
    } else {
      takeClient(fd);
      accepted = true;
    }
  }
  return accepted;
}

void GdbConnection::takeClient(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  client_ = fd;
  reader_.reset();
}

// The debugger acknowledges and answers its first packet with the reply; the server's half of the connection
// closes at once, the rest once the debugger closed its own (a close with its packet unread would reset the
// connection and could lose the reply).
void GdbConnection::refuse(int fd) {
  const std::string reply = "+" + rsp::frame(kBusyReply);
  (void)::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  refused_.push_back(Refused{fd, std::chrono::steady_clock::now()});
}

void GdbConnection::serveRefused() {
  const auto now = std::chrono::steady_clock::now();
  for (size_t i = 0; i < refused_.size();) {
    char buffer[512];
    ssize_t n;
    while ((n = ::recv(refused_[i].fd, buffer, sizeof buffer, 0)) > 0) {
    }
    const bool closed = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
    if (closed || now - refused_[i].since > kRefusedLinger) {
      ::close(refused_[i].fd);
      refused_.erase(refused_.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
}

void GdbConnection::drop() {
  if (client_ >= 0) {
    ::close(client_);
    client_ = -1;
  }
  reader_.reset();
}

void GdbConnection::send(std::string_view bytes) {
  size_t sent = 0;
  while (client_ >= 0 && sent < bytes.size()) {
    const ssize_t n = ::send(client_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) {
        continue;
      }
      drop();
      return;
    }
    sent += static_cast<size_t>(n);
  }
}

std::optional<rsp::Event> GdbConnection::next(bool wait) {
  for (;;) {
    if (auto event = reader_.next()) {
      return event;
    }
    if (client_ < 0 || !receive(wait) || !wait) {
      return reader_.next();
    }
  }
}

// Reads what the debugger sent (blocking when `wait`); false when the connection closed. Debuggers that
// connect meanwhile are refused.
bool GdbConnection::receive(bool wait) {
  for (;;) {
    pollfd p[2] = {{client_, POLLIN, 0}, {listener_, POLLIN, 0}};
    // While waiting, a refused debugger's close is looked at every 100 ms.
    const int ready = ::poll(p, 2, wait ? (refused_.empty() ? -1 : 100) : 0);
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    if ((p[1].revents & POLLIN) != 0 || !refused_.empty()) {
      acceptWaiting();
    }
    if ((p[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
      if (!wait) {
        return true;
      }
      continue;
    }
    char buffer[4096];
    const ssize_t n = ::recv(client_, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      drop();  // gone, perhaps in the middle of a packet
      return false;
    }
    reader_.feed(std::string_view(buffer, static_cast<size_t>(n)));
    return true;
  }
}

}  // namespace linecar::emu
