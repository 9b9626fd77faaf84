// The GDB server on the emulator's test image, spoken to over a real loopback socket: the replies to
// broken, oversized and unknown packets, a debugger that leaves in the middle of a packet and the next one
// that attaches, Ctrl-C while running, one debugger at a time, registers, memory through the chip model,
// breakpoints and watchpoints as stop replies; what a probe gives: the memory map, the comparator limits,
// the monitor commands, flash programming and a reset to a fresh emulator.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "emu/elf_image.h"
#include "emu/emulator.h"
#include "emu/gdb_server.h"
#include "emu/rsp_packet.h"
#include "sim/chip/chip.h"
#include "tests/emu/test_image_scenarios.h"

namespace {

// The function-local static loads the ELF file on the first call and keeps it until the program
// ends, so the tests share one read-only image and may hold references into it.
const linecar::emu::ElfImage& testImage() {
  static const linecar::emu::ElfImage image = linecar::emu::ElfImage::load(EMU_TEST_IMAGE);
  return image;
}

// The debugger's end of the connection.
class Client {
 public:
  // The outcome is kept in connected_ for the test to ask about. A TCP connect succeeds as soon as
  // the listening socket queues it, so it doesn't show that the server has attached this client;
  // the first answered command does.
  explicit Client(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    const int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);  // acks and commands go out at once
  }
  ~Client() { close(); }
  bool connected() const { return connected_; }
  // Setting fd_ to -1 lets the destructor call this again after an explicit close without closing
  // a descriptor number that may belong to something else by then.
  void close() {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  // MSG_NOSIGNAL makes a write to a connection the server has closed fail instead of raising
  // SIGPIPE, which would end the whole test program. The failure then shows up as a missing reply.
  void send(const std::string& bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // Bytes until `count` arrived, the peer closed, or 10 s passed.
  std::string receive(size_t count) {
    std::string bytes;
    // One byte per recv, so nothing beyond `count` is taken and the rest waits in the socket for
    // the next call. The 10 s limit starts anew for each byte. A timeout returns what came so far
    // and leaves closed_ alone; an end of stream or a socket error sets it.
    while (bytes.size() < count) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 10'000) <= 0) {
        break;
      }
      char c;
      if (::recv(fd_, &c, 1, 0) != 1) {
        closed_ = true;
        break;
      }
      bytes += c;
    }
    return bytes;
  }
  // One whole reply packet, framed.
  std::string packet() {
    std::string bytes = receive(1);
    while (!bytes.empty() && bytes.back() != '#') {
      const std::string more = receive(1);
      if (more.empty()) {
        return bytes;
      }
      bytes += more;
    }
    // The two checksum digits follow the '#'. They are read here but not compared with the
    // payload.
    return bytes + receive(2);
  }
  // Sends a command, checks its acknowledgement, returns the reply's payload (acknowledged).
  std::string command(const std::string& payload) {
    send(linecar::emu::rsp::frame(payload));
    const std::string ack = receive(1);
    EXPECT_EQ(ack, "+") << payload;
    return payloadOf(packet());
  }
  // Acknowledges first, whatever arrived, then strips the four framing characters: "$OK#9a" has 6,
  // so substr(1, 2) gives "OK", and the empty reply "$#00" gives "". Anything else comes back as a
  // text that shows in the failure message.
  std::string payloadOf(const std::string& framed) {
    send("+");
    if (framed.size() < 4 || framed[0] != '$') {
      return "(no packet: " + framed + ")";
    }
    return framed.substr(1, framed.size() - 4);
  }
  // Waits for the end of the stream by trying to read one more byte. A byte that does arrive is
  // consumed and the answer is false, so call it after the expected replies have been read.
  bool closedByPeer() {
    receive(1);
    return closed_;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
};

// The test image's soft-double scenario under the server, run on a thread of its own in 1 ms slices until
// the test is done.
class Served : public ::testing::Test {
 protected:
  // The members are built in the order of their declaration: the chip, the emulator on it, the
  // server on that. Port 0 leaves the choice of a free port to the system, hence server.port() in
  // the tests. The scenario must be in memory before the run starts, because the image's main
  // reads it once.
  Served() : emulator(chip, testImage()), server(emulator, 0) {
    const uint32_t scenario = kInterrupts;
    emulator.writeMemory(testImage().symbol("scenario").address, &scenario, sizeof scenario);
  }
  // The thread uses the emulator and the server, so it has to end before the members go, and
  // destroying a joinable std::thread would terminate the program. `done` is looked at between
  // slices, so a test lets a halted core go (D) before it finishes. A test that joined the thread
  // itself finds joinable() false here.
  ~Served() override {
    done = true;
    if (runner.joinable()) {
      runner.join();
    }
  }
  void start() {
    runner = std::thread([this] {
      server.waitForDebugger();
      try {
        while (!done) {
          emulator.run(48'000);
        }
      } catch (const linecar::emu::Fault& fault) {
        ended = fault.what();
      }
    });
  }
  uint32_t address(const char* symbol) { return testImage().symbol(symbol).address; }

  linecar::chip::Chip chip;
  linecar::emu::Emulator emulator;
  linecar::emu::GdbServer server;
  std::atomic<bool> done{false};
  // A plain string written by the runner thread: read it after joining that thread.
  std::string ended;  // the fault that ended the run
  std::thread runner;
};

// The number form of addresses, offsets and lengths in packets: no prefix and no padding, so 0x200
// gives "200". Register and memory contents go through rsp::wordHex instead, as eight digits in
// the target's byte order.
std::string hex(uint32_t value) {
  char text[12];
  std::snprintf(text, sizeof text, "%x", value);
  return text;
}

// A qXfer document read in parts of `part` bytes, as gdb reads it.
std::string readDocument(Client& gdb, const std::string& request, uint32_t part) {
  std::string document;
  // The first character of a reply says whether more follows ('m') or this is the end ('l'). The
  // offset moves by the data received, not by `part`, so a shorter answer leaves no gap: 0x200
  // asked and 0x1f0 received makes the next request start at 1f0.
  for (uint32_t offset = 0;;) {
    const std::string reply = gdb.command(request + hex(offset) + "," + hex(part));
    if (reply.empty() || (reply[0] != 'm' && reply[0] != 'l')) {
      ADD_FAILURE() << request << ": " << reply;
      return document;
    }
    document += reply.substr(1);
    offset += static_cast<uint32_t>(reply.size() - 1);
    if (reply[0] == 'l') {
      return document;
    }
  }
}

TEST_F(Served, BrokenPacketsGetTheirRepliesAndTheSessionGoesOn) {
  start();
  Client gdb(server.port());
  ASSERT_TRUE(gdb.connected());
  ASSERT_EQ(gdb.command("?").substr(0, 3), "T05") << "halted before the first instruction";

  struct Case {
    const char* what;
    std::string sent;
    std::string reply;
  };
  // Framed with a correct checksum, so the packet is acknowledged and then refused for its length.
  const std::string longBody(5000, '0');
  // The replies are compared byte for byte, acknowledgement included. 'g' is 0x67, so "#00" is a
  // wrong checksum and draws "-" alone. The SRAM ends at 0x20002000, which leaves two bytes from
  // 0x20001ffe. The core has not run yet, so the image has not opened the PIT's clock gate.
  const Case cases[] = {
      {"bad checksum", "$g#00", "-"},
      {"no '#': dropped when the next packet starts", "$m0,4$qC#b4", "+" + linecar::emu::rsp::frame("QC1")},
      {"oversized", linecar::emu::rsp::frame(longBody), "+" + linecar::emu::rsp::frame("E01")},
      {"unknown command", linecar::emu::rsp::frame("qLinecarUnknown"), "+$#00"},
      {"m without a length", linecar::emu::rsp::frame("m12"), "+" + linecar::emu::rsp::frame("E01")},
      {"register out of range", linecar::emu::rsp::frame("p99"), "+" + linecar::emu::rsp::frame("E01")},
      {"unmapped memory", linecar::emu::rsp::frame("m60000000,4"), "+" + linecar::emu::rsp::frame("E01")},
      {"a read past the end of the SRAM: the bytes up to it", linecar::emu::rsp::frame("m20001ffe,8"),
       "+" + linecar::emu::rsp::frame("c5c5")},
      {"a peripheral whose clock gate is closed", linecar::emu::rsp::frame("m40037100,4"),
       "+" + linecar::emu::rsp::frame("E01")},
      {"watchpoint outside the RAM", linecar::emu::rsp::frame("Z2,40037100,4"),
       "+" + linecar::emu::rsp::frame("E01")},
      {"write to flash", linecar::emu::rsp::frame("M100,4:00000000"), "+" + linecar::emu::rsp::frame("E01")},
      {"M with too few bytes", linecar::emu::rsp::frame("M20000000,4:00"),
       "+" + linecar::emu::rsp::frame("E01")},
  };
  for (const Case& c : cases) {
    gdb.send(c.sent);
    EXPECT_EQ(gdb.receive(c.reply.size()), c.reply) << c.what;
    // Sent even after a "-", where there is no packet to acknowledge: a stray '+' must not disturb
    // the server. A surplus byte in the reply would show up as a wrong acknowledgement in the "?"
    // that follows.
    gdb.send("+");
    EXPECT_EQ(gdb.command("?").substr(0, 3), "T05") << "still served after: " << c.what;
  }
  // The OK to this request still comes with a '+', the packets after it without. command() insists
  // on a '+', so the rest of the session uses send and receive directly.
  gdb.send(linecar::emu::rsp::frame("QStartNoAckMode"));
  EXPECT_EQ(gdb.receive(1 + linecar::emu::rsp::frame("OK").size()), "+" + linecar::emu::rsp::frame("OK"));
  gdb.send(linecar::emu::rsp::frame("qC"));
  EXPECT_EQ(gdb.receive(linecar::emu::rsp::frame("QC1").size()), linecar::emu::rsp::frame("QC1"))
      << "no '+' any more";
  gdb.send(linecar::emu::rsp::frame("D"));
  EXPECT_EQ(gdb.receive(linecar::emu::rsp::frame("OK").size()), linecar::emu::rsp::frame("OK"));
}

TEST_F(Served, ADebuggerLeavingInsideAPacketLeavesTheRunGoingAndTheNextOneAttaches) {
  start();
  {
    Client first(server.port());
    ASSERT_EQ(first.command("?").substr(0, 3), "T05");
    // PIT1 interrupts every 1200 cycles, so a run that still stopped at this breakpoint after the
    // first debugger left would not reach the 100'000 cycles expected below.
    ASSERT_EQ(first.command("Z0," + hex(address("PIT1_IRQHandler")) + ",2"), "OK");
    first.send("$m2000");  // cut off by the close
  }
  // The run goes on without a debugger (and without the breakpoint the first one set).
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Client second(server.port());
  ASSERT_TRUE(second.connected());
  const std::string stop = second.command("?");
  EXPECT_EQ(stop.substr(0, 3), "T05") << stop;
  const uint64_t attached = chip.now();
  EXPECT_GT(attached, 100'000u) << "the run went on after the first debugger left";
  // Registers 0 to 22 at eight hex digits each, 184 characters. Between the two readings of the
  // chip's time a command is served, and the time must not move.
  EXPECT_EQ(second.command("g").size(), 23u * 8u) << "halted: the chip stands still";
  EXPECT_EQ(chip.now(), attached);
  EXPECT_EQ(second.command("D"), "OK");
}

TEST_F(Served, CtrlCHaltsARunningCoreAndAnotherDebuggerIsTurnedAway) {
  start();
  Client gdb(server.port());
  ASSERT_EQ(gdb.command("?").substr(0, 3), "T05");
  Client intruder(server.port());
  intruder.send(linecar::emu::rsp::frame("qSupported"));
  EXPECT_EQ(intruder.receive(1), "+");
  EXPECT_EQ(intruder.payloadOf(intruder.packet()), "E.a debugger is attached already: one at a time");
  EXPECT_TRUE(intruder.closedByPeer()) << "then the close";

  // Sent by hand, since a continue is answered by its '+' at once but by a stop reply only when
  // the core halts. The Ctrl-C byte below is not a packet and gets no '+', so the next thing to
  // arrive is the stop reply, with signal 2 (SIGINT).
  gdb.send(linecar::emu::rsp::frame("c"));
  EXPECT_EQ(gdb.receive(1), "+");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  gdb.send("\x03");
  const std::string stop = gdb.payloadOf(gdb.packet());
  EXPECT_EQ(stop.substr(0, 3), "T02") << stop;
  EXPECT_GT(chip.now(), 0u);
  EXPECT_EQ(gdb.command("D"), "OK");
}

TEST_F(Served, KillEndsTheRunAndClosesTheConnection) {
  start();
  Client gdb(server.port());
  ASSERT_EQ(gdb.command("?").substr(0, 3), "T05");
  gdb.send(linecar::emu::rsp::frame("k"));
  EXPECT_EQ(gdb.receive(1), "+");
  EXPECT_TRUE(gdb.closedByPeer());
  // Joining before `ended` is read makes the runner's write visible here. The loop ends through
  // the fault that the kill raises, with `done` still false.
  runner.join();
  EXPECT_NE(ended.find("the debugger ended the run"), std::string::npos) << ended;
}

TEST_F(Served, RegistersMemoryBreakpointsAndWatchpoints) {
  start();
  Client gdb(server.port());
  ASSERT_EQ(gdb.command("?").substr(0, 3), "T05");
  EXPECT_NE(gdb.command("qSupported:multiprocess+").find("qXfer:features:read+"), std::string::npos);
  const std::string xml = readDocument(gdb, "qXfer:features:read:target.xml:", 0x200);
  EXPECT_NE(xml.find("org.gnu.gdb.arm.m-profile"), std::string::npos);
  EXPECT_NE(xml.find("<reg name=\"control\" bitsize=\"32\" regnum=\"22\""), std::string::npos);

  const uint32_t pit1 = address("PIT1_IRQHandler");
  ASSERT_EQ(gdb.command("Z0," + hex(pit1) + ",2"), "OK");
  std::string stop = gdb.command("c");
  // Signal 5 (SIGTRAP), then register 0f, the pc, with its value: the core stands before the
  // handler's first instruction.
  EXPECT_EQ(stop, "T050f:" + linecar::emu::rsp::wordHex(pit1) + ";thread:1;");
  EXPECT_EQ(gdb.command("pf"), linecar::emu::rsp::wordHex(pit1));
  // Register 0x10 comes low byte first, and that byte holds the exception number: 16 + IRQ 31 = 47
  // = 0x2f.
  EXPECT_EQ(gdb.command("p10").substr(0, 2), "2f") << "xPSR: exception 47, PIT1";
  EXPECT_EQ(gdb.command("m40037110,4"), linecar::emu::rsp::wordHex(1199))
      << "PIT1 LDVAL through the chip model";
  EXPECT_EQ(gdb.command("P0=78563412"), "OK");
  EXPECT_EQ(gdb.command("p0"), "78563412");
  EXPECT_EQ(gdb.command("z0," + hex(pit1) + ",2"), "OK");

  const uint32_t entries = address("pit1_entries");
  // Read directly from the emulator on this thread, which works because the core is halted. The
  // handler has not yet counted this entry, so the watchpoint below fires on its increment.
  const uint32_t before = emulator.read<uint32_t>("pit1_entries");
  ASSERT_EQ(gdb.command("Z2," + hex(entries) + ",4"), "OK");
  stop = gdb.command("c");
  // "T05" and "watch:" are 3 + 6 characters, followed by the address. The memory read after it
  // shows before + 1: the stop comes once the write is done.
  EXPECT_EQ(stop.substr(0, 3 + 6 + hex(entries).size()), "T05watch:" + hex(entries)) << stop;
  EXPECT_EQ(gdb.command("m" + hex(entries) + ",4"), linecar::emu::rsp::wordHex(before + 1));
  EXPECT_EQ(gdb.command("M" + hex(entries) + ",4:00000000"), "OK");
  EXPECT_EQ(emulator.read<uint32_t>("pit1_entries"), 0u);
  EXPECT_EQ(gdb.command("s").substr(0, 3), "T05");
  EXPECT_EQ(gdb.command("vCont?"), "vCont;c;C;s;S");
  const uint32_t pc = emulator.coreRegister(linecar::emu::CoreRegister::kPc);
  // Step thread 1, continue the others. There is one thread, so the step applies and the pc must
  // move on.
  EXPECT_EQ(gdb.command("vCont;s:1;c").substr(0, 3), "T05");
  EXPECT_NE(emulator.coreRegister(linecar::emu::CoreRegister::kPc), pc) << "stepped";
  EXPECT_EQ(gdb.command("vCont;x"), "E01");
  EXPECT_EQ(gdb.command("D"), "OK");
}

// Both directions are hex: "help" goes out as 68656c70 and the reply is decoded to text. A bare
// "OK" is not hex and comes back marked as such.
std::string monitorText(Client& gdb, const std::string& command) {
  const std::string reply = gdb.command(
      "qRcmd," + linecar::emu::rsp::toHex(reinterpret_cast<const uint8_t*>(command.data()), command.size()));
  const auto text = linecar::emu::rsp::fromHex(reply);
  return text ? std::string(text->begin(), text->end()) : "(not hex: " + reply + ")";
}

TEST_F(Served, TheCoresComparatorsTheMemoryMapAndTheMonitor) {
  start();
  Client gdb(server.port());
  ASSERT_EQ(gdb.command("?").substr(0, 3), "T05");
  EXPECT_NE(gdb.command("qSupported").find("qXfer:memory-map:read+"), std::string::npos);
  // Parts of 0x80 bytes are smaller than the document, so this also goes through the offsets of
  // several requests.
  const std::string map = readDocument(gdb, "qXfer:memory-map:read::", 0x80);
  for (const char* region : {"<memory type=\"flash\" start=\"0x0\" length=\"0x20000\"><property "
                             "name=\"blocksize\">0x400</property>",
                             "<memory type=\"ram\" start=\"0x1fffe000\" length=\"0x4000\"/>",
                             "<memory type=\"ram\" start=\"0x40000000\" length=\"0x100000\"/>",
                             "<memory type=\"ram\" start=\"0xe000e000\" length=\"0x1000\"/>"}) {
    EXPECT_NE(map.find(region), std::string::npos) << region << " in " << map;
  }

  // Six breakpoints (either kind: each takes a comparator), four watchpoints; one more of each is refused
  // until one is taken out. Putting one back that is in does not count twice.
  const uint32_t code = address("main");
  // Halfword addresses main to main + 10, alternating Z1 and Z0, fill the six places; main + 12 is
  // the seventh. Setting main again succeeds although all six are taken, and removing it makes
  // room for main + 12.
  for (uint32_t i = 0; i < 6; ++i) {
    EXPECT_EQ(gdb.command((i % 2 ? "Z0," : "Z1,") + hex(code + 2 * i) + ",2"), "OK") << i;
  }
  EXPECT_EQ(gdb.command("Z1," + hex(code + 12) + ",2"), "E01") << "a seventh breakpoint";
  EXPECT_EQ(gdb.command("Z1," + hex(code) + ",2"), "OK") << "one already in";
  EXPECT_EQ(gdb.command("z1," + hex(code) + ",2"), "OK");
  EXPECT_EQ(gdb.command("Z1," + hex(code + 12) + ",2"), "OK");
  const uint32_t data = address("pit0_entries");
  // The kinds go Z2 (write), Z3 (read), Z4 (access) and Z2 again, on four successive words. The
  // fifth word, at data + 16, fits once the first is taken out.
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(gdb.command(std::string("Z") + "234"[i % 3] + "," + hex(data + 4 * i) + ",4"), "OK") << i;
  }
  EXPECT_EQ(gdb.command("Z2," + hex(data + 16) + ",4"), "E01") << "a fifth watchpoint";
  EXPECT_EQ(gdb.command("z2," + hex(data) + ",4"), "OK");
  EXPECT_EQ(gdb.command("Z2," + hex(data + 16) + ",4"), "OK");

  EXPECT_NE(monitorText(gdb, "help").find("reset"), std::string::npos);
  EXPECT_EQ(monitorText(gdb, "halt"),
            "the core is halted at " + hex(emulator.coreRegister(linecar::emu::CoreRegister::kPc)) + "\n");
  EXPECT_NE(monitorText(gdb, "reset").find("cannot build a fresh chip"), std::string::npos)
      << "no reset where the program cannot build a fresh chip";
  EXPECT_NE(monitorText(gdb, "frobnicate").find("unknown command 'frobnicate'"), std::string::npos);
  EXPECT_EQ(gdb.command("D"), "OK");
}

// `load`: erase whole sectors, program the bytes (binary, escaped), done; then `monitor reset` restarts a
// fresh emulator with that flash, halted at the reset vector.
TEST_F(Served, FlashProgrammingAndAResetToAFreshEmulator) {
  server.allowReset();
  std::unique_ptr<linecar::chip::Chip> freshChip;
  std::unique_ptr<linecar::emu::Emulator> fresh;
  std::atomic<int> resets{0};
  // A loop of its own in place of start(), because a reset replaces the emulator being run. The
  // request leaves run() as an exception, so the old emulator is no longer executing when the
  // server lets go of it. The new chip must exist before the emulator built on it, and the server
  // attaches before the loop runs it.
  runner = std::thread([&] {
    server.waitForDebugger();
    linecar::emu::Emulator* running = &emulator;
    while (!done) {
      try {
        running->run(48'000);
      } catch (const linecar::emu::ResetRequest&) {
        server.release();
        freshChip = std::make_unique<linecar::chip::Chip>();
        fresh = std::make_unique<linecar::emu::Emulator>(*freshChip, testImage());
        server.attach(*fresh);
        running = fresh.get();
        ++resets;
      } catch (const linecar::emu::Fault& fault) {
        ended = fault.what();
        return;
      }
    }
  });
  Client gdb(server.port());
  ASSERT_EQ(gdb.command("?").substr(0, 3), "T05");
  // The flash is 0x20000 bytes in sectors of 0x400. Address 0x100 lies inside a sector and 0x20000
  // is the first one past the end, so both erases are refused.
  EXPECT_EQ(gdb.command("vFlashWrite:100:\x01"), "E01") << "nothing erased";
  EXPECT_EQ(gdb.command("vFlashErase:100,400"), "E01") << "not a sector boundary";
  EXPECT_EQ(gdb.command("vFlashErase:20000,400"), "E01") << "past the flash";
  ASSERT_EQ(gdb.command("vFlashErase:400,400"), "OK");
  // Binary data: the framing escapes '#', '$', '}' and '*' as gdb does ('}' and the byte ^ 0x20).
  const std::string bytes("\x23\x24\x7d\x2a\x00\xff", 6);
  ASSERT_EQ(gdb.command("vFlashWrite:400:" + bytes), "OK");
  // The new vector table: the old one's stack pointer, the reset vector pointing at 0x401.
  const std::vector<uint8_t> vectors = emulator.readMemory(0, 4);
  ASSERT_EQ(gdb.command("vFlashErase:0,400"), "OK");
  ASSERT_EQ(gdb.command("vFlashWrite:0:" + std::string(vectors.begin(), vectors.end()) +
                        std::string("\x01\x04\x00\x00", 4)),
            "OK");
  EXPECT_EQ(gdb.command("m400,6"), linecar::emu::rsp::toHex(emulator.readMemory(0x400, 6).data(), 6))
      << "the flash changes at vFlashDone";
  EXPECT_NE(gdb.command("m400,6"), "23247d2a00ff");
  ASSERT_EQ(gdb.command("vFlashDone"), "OK");
  EXPECT_EQ(gdb.command("m400,6"), "23247d2a00ff");
  // Only the first 8 bytes of sector 0 were programmed again, so the next vector reads as erased
  // flash.
  EXPECT_EQ(gdb.command("m8,4"), "ffffffff") << "erased with its sector";

  // Sent without monitorText, since the reply is a plain OK and not hex text.
  EXPECT_EQ(gdb.command("qRcmd," + linecar::emu::rsp::toHex(reinterpret_cast<const uint8_t*>("reset"), 5)),
            "OK");
  // This answer comes from the server on the fresh emulator, so `resets` and freshChip are set by
  // the time they are read below. The fresh emulator loads the same ELF image, so the programmed
  // bytes it shows must have been carried over by the server.
  EXPECT_EQ(gdb.command("?").substr(0, 3), "T05");
  EXPECT_EQ(resets.load(), 1);
  EXPECT_EQ(freshChip->now(), 0u) << "a fresh chip";
  EXPECT_EQ(gdb.command("pf"), linecar::emu::rsp::wordHex(0x400)) << "the reset vector as programmed";
  EXPECT_EQ(gdb.command("m400,6"), "23247d2a00ff") << "the flash stays over the reset";
  EXPECT_EQ(gdb.command("D"), "OK");
  // The thread refers to this test's local variables, so it is joined here and not left to the
  // fixture. The server outlives `fresh` and must let go of it before it is destroyed.
  done = true;
  runner.join();
  server.release();
}

}  // namespace
