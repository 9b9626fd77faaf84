// The GDB server's socket side: a listener on the loopback interface, the one debugger connected, and the
// byte stream to and from it as RSP events. It knows nothing of what the packets mean (emu/gdb_server.h).
//
// One debugger at a time: another that connects meanwhile gets one reply that says so (an error packet with
// its text, as an answer to its first packet) and then the close, without disturbing the session.
#ifndef LINECAR_EMU_GDB_CONNECTION_H
#define LINECAR_EMU_GDB_CONNECTION_H

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "emu/rsp_packet.h"

namespace linecar::emu {

class GdbConnection {
 public:
  // Listens on 127.0.0.1:port (0: a free port). Throws std::runtime_error when the port cannot be had.
  GdbConnection(uint16_t port, size_t maxPacket);
  ~GdbConnection();
  GdbConnection(const GdbConnection&) = delete;
  GdbConnection& operator=(const GdbConnection&) = delete;

  uint16_t port() const { return port_; }
  bool connected() const { return client_ >= 0; }
  // Blocks until a debugger connects.
  void waitForClient();
  // Takes a debugger that is waiting to connect when none is connected; true when one just did.
  bool acceptWaiting();
  // The next event from the debugger. With `wait` it blocks until there is one; nothing then means the
  // debugger went away (connected() is false). Without, nothing also means no event yet.
  std::optional<rsp::Event> next(bool wait);
  // Sends bytes as they are (a framed packet, an acknowledgement). A failed send drops the debugger.
  void send(std::string_view bytes);
  void drop();

  // The reply a second debugger gets before the close.
  static constexpr std::string_view kBusyReply = "E.a debugger is attached already: one at a time";

 private:
  bool receive(bool wait);
  void takeClient(int fd);
  void refuse(int fd);
  void serveRefused();

  struct Refused {
    int fd;
    std::chrono::steady_clock::time_point since;
  };
  int listener_ = -1;
  int client_ = -1;
  uint16_t port_ = 0;
  rsp::PacketReader reader_;
  std::vector<Refused> refused_;
};

}  // namespace linecar::emu

#endif
