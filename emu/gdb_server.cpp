/*
 * Serves a debugger over the GDB remote protocol by translating its packets into calls on the
 * Emulator. While the core runs, poll() looks for a new connection or an interrupt and asks for a
 * halt by returning true; once the core has stopped, halted() keeps control and answers packets
 * until one of them resumes, detaches, kills or resets. handle() and query() decode a packet into
 * an answer and an Action, which halted() carries out. `running_` is true while the debugger is
 * owed a stop reply. The connection and the programmed flash outlive a single emulator: attach()
 * moves both to a fresh one after a reset.
 */
#include "emu/gdb_server.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace linecar::emu {
namespace {

// Register numbers in packets are cast straight to CoreRegister, so this count is the bound that
// every number from the debugger is checked against.
constexpr int kRegisters = static_cast<int>(CoreRegister::kCount);
constexpr int kSigInt = 2;
constexpr int kSigTrap = 5;

// The M-profile core registers and the system registers, numbered in this order from 0 (g packets hold them
// so).
std::string targetDescription() {
  std::string xml =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n<target version=\"1.0\">\n"
      "<architecture>arm</architecture>\n<feature name=\"org.gnu.gdb.arm.m-profile\">\n";
  // Counts up with each call of `reg`: r0 to r12 take 0 to 12, sp, lr, pc and xpsr 13 to 16, and
  // the system registers 17 to 22. The order of the calls must stay that of CoreRegister, or the
  // debugger would read and write the wrong registers.
  int number = 0;
  const auto reg = [&](const std::string& name, const char* type, const char* group) {
    xml += "<reg name=\"" + name + "\" bitsize=\"32\" regnum=\"" + std::to_string(number++) + "\" type=\"" +
           type + "\" group=\"" + group + "\"/>\n";
  };
  for (int r = 0; r <= 12; ++r) {
    reg("r" + std::to_string(r), "uint32", "general");
  }
  reg("sp", "data_ptr", "general");
  reg("lr", "uint32", "general");
  reg("pc", "code_ptr", "general");
  reg("xpsr", "uint32", "general");
  xml += "</feature>\n<feature name=\"org.gnu.gdb.arm.m-system\">\n";
  reg("msp", "data_ptr", "system");
  reg("psp", "data_ptr", "system");
  for (const char* name : {"primask", "basepri", "faultmask", "control"}) {
    reg(name, "uint32", "system");
  }
  return xml + "</feature>\n</target>\n";
}

std::string hexByte(int value) {
  static constexpr char digits[] = "0123456789abcdef";
  return {digits[(value >> 4) & 0xF], digits[value & 0xF]};
}

// Hex without a prefix or leading zeros, as the protocol writes numbers; 8 digits and the
// terminator fit the buffer.
std::string hexNumber(uint32_t value) {
  char text[12];
  std::snprintf(text, sizeof text, "%x", value);
  return text;
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// "addr,length" (then perhaps ':' or ';' and more, left in `rest`).
bool addressAndLength(std::string_view arguments, uint32_t& address, uint32_t& length,
                      std::string_view* rest = nullptr) {
  const size_t comma = arguments.find(',');
  if (comma == std::string_view::npos) {
    return false;
  }
  // The length ends at the first ':' or ';' after the comma: "1000,4:01020304" gives address
  // 0x1000, length 4 and the rest "01020304".
  size_t end = arguments.find_first_of(":;", comma);
  if (end == std::string_view::npos) {
    end = arguments.size();
  }
  const auto a = rsp::parseNumber(arguments.substr(0, comma));
  const auto n = rsp::parseNumber(arguments.substr(comma + 1, end - comma - 1));
  if (!a || !n) {
    return false;
  }
  address = *a;
  length = *n;
  if (rest != nullptr) {
    *rest = end < arguments.size() ? arguments.substr(end + 1) : std::string_view{};
  }
  return true;
}

// A qXfer read of `document` at "offset,length": 'm' and a part while more follows, 'l' with the last.
std::string xfer(const std::string& document, std::string_view arguments) {
  uint32_t offset = 0;
  uint32_t length = 0;
  if (!addressAndLength(arguments, offset, length)) {
    return "E01";
  }
  // An offset at the end means the document has been read completely. Returning here also keeps
  // substr() below from throwing on an offset past the end.
  if (offset >= document.size()) {
    return "l";
  }
  // A part is at most half a packet, whatever length was asked for; the 'm' in front makes the
  // debugger ask again from the next offset.
  const std::string part = document.substr(offset, std::min<size_t>(length, GdbServer::kMaxPacket / 2));
  return (offset + part.size() < document.size() ? "m" : "l") + part;
}

// The pointer is into the caller's vector, so that vector must outlive its use; a temporary map
// lasts only to the end of the full expression.
const MemoryRegion* flashRegion(const std::vector<MemoryRegion>& map) {
  for (const MemoryRegion& r : map) {
    if (r.kind == MemoryRegion::kFlash) {
      return &r;
    }
  }
  return nullptr;
}

std::string consoleText(std::string_view line) {
  return rsp::toHex(reinterpret_cast<const uint8_t*>(line.data()), line.size());
}

}  // namespace

// The connection is built first: if the port cannot be had, it throws before the emulator has been
// given a pointer to this object.
GdbServer::GdbServer(Emulator& emulator, uint16_t port)
    : emulator_(&emulator), connection_(port, kMaxPacket) {
  emulator_->attachDebugger(this);
}

GdbServer::~GdbServer() {
  // The emulator must let go of this object before it is gone. From here `emulator_` is null,
  // which forgetDebugger() allows for if the reply below fails to go out.
  release();
  if (running_) {
    reply("W00");  // the run is over: the debugger reports the program's end instead of a lost connection
  }
}

void GdbServer::release() {
  if (emulator_ != nullptr) {
    emulator_->attachDebugger(nullptr);
    emulator_ = nullptr;
  }
}

void GdbServer::attach(Emulator& emulator) {
  release();
  emulator_ = &emulator;
  emulator_->attachDebugger(this);
  // A fresh emulator starts with its own flash content, so what the debugger programmed is written
  // again. The restart follows it because the stack pointer and program counter are read from the
  // vectors just written.
  if (flashProgrammed_) {
    emulator_->programFlash(flashRegion(emulator_->memoryMap())->base, flash_.data(),
                            static_cast<uint32_t>(flash_.size()));
    emulator_->restartFromVectors();
  }
  // The debugger took its breakpoints out at the halt it reset from; the new core has none.
  breakpoints_.clear();
  watchpoints_.clear();
  // Gives '?' a stop to report in the new emulator before it has halted for the first time.
  lastStop_ = DebugStop{StopCause::kHaltRequest, emulator_->coreRegister(CoreRegister::kPc)};
  emulator_->requestHalt();
}

void GdbServer::waitForDebugger() {
  connection_.waitForClient();
  lastReply_.clear();
  running_ = false;
  interrupted_ = false;
  // An earlier session may have switched acknowledgements off; each new debugger starts with them
  // on.
  acks_ = true;
  emulator_->requestHalt();
}

void GdbServer::forgetDebugger() {
  connection_.drop();
  if (emulator_ != nullptr) {
    // Without this the core would go on stopping at points set by a debugger that is no longer
    // there.
    emulator_->clearDebugPoints();
  }
  breakpoints_.clear();
  watchpoints_.clear();
  running_ = false;
}

void GdbServer::send(std::string_view bytes) {
  connection_.send(bytes);
  // A failed send closes the connection inside GdbConnection, so the session's own state is
  // cleared here, the one place all output passes through.
  if (!connection_.connected()) {
    forgetDebugger();
  }
}

void GdbServer::reply(std::string_view payload) {
  // Kept in its framed form, so that a negative acknowledgement can have the same bytes sent
  // again.
  lastReply_ = rsp::frame(payload);
  send(lastReply_);
}

bool GdbServer::poll() {
  if (!connection_.connected()) {
    if (connection_.acceptWaiting()) {
      lastReply_.clear();
      running_ = false;
      interrupted_ = false;
      acks_ = true;
      return true;  // a debugger connected: halt for it
    }
    return false;
  }
  // While the core runs, an interrupt is the one event that matters; others read here are dropped
  // without an answer.
  while (const auto event = connection_.next(false)) {
    if (event->kind == rsp::Event::kInterrupt) {
      interrupted_ = true;
      return true;
    }
  }
  if (!connection_.connected()) {
    forgetDebugger();  // gone: the run goes on without it
  }
  return false;
}

Resume GdbServer::halted(const DebugStop& stop) {
  if (!connection_.connected()) {
    return Resume::kContinue;
  }
  lastStop_ = stop;
  // A stop reply answers an earlier continue or step. At the first halt after a connection or a
  // reset none is outstanding, and an unasked-for one would be taken as the answer to the
  // debugger's next packet.
  if (running_) {
    running_ = false;
    reply(stopReply(stop));
  }
  // The interrupt is remembered only if it is what stopped the core, so a later '?' reports the
  // same signal as the stop reply did. At a breakpoint that came first it is forgotten.
  interrupted_ = interrupted_ && stop.cause == StopCause::kHaltRequest;
  for (;;) {
    // Blocks the emulator's thread until the debugger sends something; an empty result here means
    // that the connection has closed.
    const std::optional<rsp::Event> event = connection_.next(true);
    if (!event) {
      forgetDebugger();  // gone, perhaps in the middle of a packet: the run goes on without it
      return Resume::kContinue;
    }
    switch (event->kind) {
      case rsp::Event::kAck:
      case rsp::Event::kInterrupt:  // already halted
        continue;
      case rsp::Event::kNack:
        send(lastReply_);
        continue;
      case rsp::Event::kBadChecksum:
        if (acks_) {
          send("-");  // the debugger sends it again
        }
        continue;
      case rsp::Event::kOversized:
        // The packet did arrive, so it is acknowledged and then refused; a '-' would only bring
        // the same oversized packet again.
        if (acks_) {
          send("+");
        }
        reply("E01");
        continue;
      case rsp::Event::kPacket:
        break;
    }
    if (acks_) {
      send("+");
    }
    if (event->payload == "QStartNoAckMode") {
      reply("OK");
      acks_ = false;  // from now on neither end acknowledges packets: TCP does
      continue;
    }
    std::string answer;
    const Action action = handle(event->payload, answer);
    switch (action) {
      case Action::kNone:
        reply(answer);
        continue;
      case Action::kContinue:
      case Action::kStep:
        // No reply goes out now: the next call of halted() sends it as the stop reply.
        running_ = true;
        interrupted_ = false;
        return action == Action::kStep ? Resume::kStep : Resume::kContinue;
      case Action::kDetach:
        reply("OK");
        forgetDebugger();
        return Resume::kContinue;
      case Action::kKill:
        // Only vKill fills in an answer; a plain 'k' expects none.
        if (!answer.empty()) {
          reply(answer);
        }
        forgetDebugger();
        return Resume::kKill;
      case Action::kReset:
        // The debugger stays connected, with `running_` still false, so the session carries on
        // once attach() has been given the new emulator.
        reply(answer);
        return Resume::kReset;
    }
  }
}

// A write watchpoint hit at 0x20000010 starts "T05watch:20000010;0f:", where 0f is the program
// counter's register number, 15. Signal 2 is reported only for a halt that the debugger's own
// interrupt asked for.
std::string GdbServer::stopReply(const DebugStop& stop) const {
  const bool sigint = stop.cause == StopCause::kHaltRequest && interrupted_;
  std::string text = "T" + hexByte(sigint ? kSigInt : kSigTrap);
  if (stop.cause == StopCause::kWatchpoint) {
    const char* kind = stop.watch == WatchKind::kWrite  ? "watch"
                       : stop.watch == WatchKind::kRead ? "rwatch"
                                                        : "awatch";
    text += std::string(kind) + ":" + hexNumber(stop.dataAddress) + ";";
  }
  // The program counter rides along, so the debugger need not ask for it.
  return text + hexByte(static_cast<int>(CoreRegister::kPc)) + ":" +
         rsp::wordHex(emulator_->coreRegister(CoreRegister::kPc)) + ";thread:1;";
}

// `answer` comes in empty, and for kNone it is sent as it stands; leaving it empty tells the
// debugger that the command is not supported.
GdbServer::Action GdbServer::handle(std::string_view packet, std::string& answer) {
  if (packet.empty()) {
    return Action::kNone;
  }
  const char command = packet[0];
  const std::string_view arguments = packet.substr(1);
  switch (command) {
    case '?':
      answer = stopReply(lastStop_);
      return Action::kNone;
    case 'g':
      answer = readRegisters();
      return Action::kNone;
    case 'G':
      answer = writeRegisters(arguments) ? "OK" : "E01";
      return Action::kNone;
    case 'p': {
      const auto n = rsp::parseNumber(arguments);
      answer =
          n && *n < kRegisters ? rsp::wordHex(emulator_->coreRegister(static_cast<CoreRegister>(*n))) : "E01";
      return Action::kNone;
    }
    case 'P': {
      const size_t equals = arguments.find('=');
      // Without an '=' the whole text is parsed as the number, but `v` is then empty and the
      // packet is refused.
      const auto n = rsp::parseNumber(arguments.substr(0, equals));
      const auto v =
          equals == std::string_view::npos ? std::nullopt : rsp::parseWordHex(arguments.substr(equals + 1));
      if (n && v && *n < kRegisters) {
        emulator_->setCoreRegister(static_cast<CoreRegister>(*n), *v);
        answer = "OK";
      } else {
        answer = "E01";
      }
      return Action::kNone;
    }
    case 'm':
      answer = readMemory(arguments);
      return Action::kNone;
    case 'M':
      answer = writeMemory(arguments);
      return Action::kNone;
    case 'Z':
    case 'z':
      answer = debugPoint(command == 'Z', arguments);
      return Action::kNone;
    case 'c':
    case 's':
      resumeAt(arguments);
      return command == 's' ? Action::kStep : Action::kContinue;
    case 'C':
    case 'S': {
      // The signal has no meaning here; an address after ';' resumes there.
      const size_t semicolon = arguments.find(';');
      resumeAt(semicolon == std::string_view::npos ? std::string_view{} : arguments.substr(semicolon + 1));
      return command == 'S' ? Action::kStep : Action::kContinue;
    }
    case 'D':
      return Action::kDetach;
    case 'k':
      return Action::kKill;
    case 'H':
    case 'T':
      answer = "OK";  // one thread
      return Action::kNone;
    default:
      return query(packet, answer);
  }
}

GdbServer::Action GdbServer::query(std::string_view packet, std::string& answer) {
  if (startsWith(packet, "qSupported")) {
    answer = "PacketSize=" + hexNumber(kMaxPacket) +
             ";qXfer:features:read+;qXfer:memory-map:read+;QStartNoAckMode+;vContSupported+";
  } else if (startsWith(packet, "qXfer:features:read:target.xml:")) {
    static const std::string xml = targetDescription();
    answer = xfer(xml, packet.substr(std::strlen("qXfer:features:read:target.xml:")));
  } else if (startsWith(packet, "qXfer:features:read:")) {
    // Any other description file is refused. This prefix matches target.xml as well, so the test
    // for that one has to come first.
    answer = "E00";
  } else if (startsWith(packet, "qXfer:memory-map:read::")) {
    answer = xfer(memoryMapXml(), packet.substr(std::strlen("qXfer:memory-map:read::")));
  } else if (startsWith(packet, "qRcmd,")) {
    Action action = Action::kNone;
    // monitor() changes `action` only for a reset; its other commands just produce text, and the
    // core stays halted.
    answer = monitor(packet.substr(std::strlen("qRcmd,")), action);
    return action;
  } else if (startsWith(packet, "vFlashErase:")) {
    answer = flashErase(packet.substr(std::strlen("vFlashErase:")));
  } else if (startsWith(packet, "vFlashWrite:")) {
    answer = flashWrite(packet.substr(std::strlen("vFlashWrite:")));
  } else if (packet == "vFlashDone") {
    answer = flashDone();
  } else if (packet == "qC") {
    answer = "QC1";
  } else if (packet == "qAttached" || startsWith(packet, "qAttached:")) {
    answer = "1";  // detach, not kill, when the debugger quits
  } else if (packet == "qfThreadInfo") {
    answer = "m1";
  } else if (packet == "qsThreadInfo") {
    answer = "l";
  } else if (startsWith(packet, "qSymbol")) {
    answer = "OK";
  } else if (packet == "vCont?") {
    answer = "vCont;c;C;s;S";  // with it the debugger steps with 's' instead of a breakpoint per step
  } else if (startsWith(packet, "vCont;")) {
    // One thread: the first action is the one for it.
    const char action = packet.size() > 6 ? packet[6] : '\0';
    if (action == 'c' || action == 'C') {
      return Action::kContinue;
    }
    if (action == 's' || action == 'S') {
      return Action::kStep;
    }
    answer = "E01";
  } else if (startsWith(packet, "vKill")) {
    answer = "OK";
    return Action::kKill;
  }
  // Anything else is a command the server does not have: the empty reply says so.
  return Action::kNone;
}

void GdbServer::resumeAt(std::string_view address) {
  // When no address was given the program counter is left alone and the core resumes where it
  // stopped.
  if (const auto at = rsp::parseNumber(address)) {
    emulator_->setCoreRegister(CoreRegister::kPc, *at);
  }
}

std::string GdbServer::readRegisters() const {
  std::string text;
  for (int r = 0; r < kRegisters; ++r) {
    text += rsp::wordHex(emulator_->coreRegister(static_cast<CoreRegister>(r)));
  }
  return text;
}

bool GdbServer::writeRegisters(std::string_view hex) {
  // Eight hex digits make a register. Fewer registers than the full set are accepted: 16 digits
  // set r0 and r1 and leave the others as they are.
  if (hex.size() % 8 != 0 || hex.size() / 8 > static_cast<size_t>(kRegisters)) {
    return false;
  }
  // All values are parsed before the first is written, so a malformed packet changes no register.
  std::vector<uint32_t> values;
  for (size_t i = 0; i < hex.size(); i += 8) {
    const auto v = rsp::parseWordHex(hex.substr(i, 8));
    if (!v) {
      return false;
    }
    values.push_back(*v);
  }
  for (size_t r = 0; r < values.size(); ++r) {
    // Unchanged registers are left alone: a G packet repeats the whole set.
    if (values[r] != emulator_->coreRegister(static_cast<CoreRegister>(r))) {
      emulator_->setCoreRegister(static_cast<CoreRegister>(r), values[r]);
    }
  }
  return true;
}

std::string GdbServer::readMemory(std::string_view arguments) {
  uint32_t address = 0;
  uint32_t length = 0;
  if (!addressAndLength(arguments, address, length) || length == 0) {
    return "E01";
  }
  length = std::min<uint32_t>(length, kMaxPacket / 2);  // a shorter answer is allowed
  // A read that runs past the end of a region gives the bytes up to it (the debugger unwinding the stack
  // reads past its top), and one that meets a hole in the peripheral space the bytes before it.
  for (const MemoryRegion& r : emulator_->memoryMap()) {
    // Unsigned subtraction makes this one test enough, as an address below the base wraps to a
    // huge offset. In a region of 0x100 bytes at 0x1000, a read of 0x40 at 0x10F0 is cut to 0x10.
    if (address - r.base < r.size) {
      length = std::min(length, r.size - (address - r.base));
    }
  }
  std::vector<uint8_t> bytes(length);
  // The whole range is tried first; only if that fails is it read again in pieces to find how far
  // it is readable.
  if (emulator_->debugRead(address, length, bytes.data())) {
    return rsp::toHex(bytes.data(), bytes.size());
  }
  uint32_t done = 0;
  while (done < length) {
    // The first piece goes up to the next word boundary and the others are whole words: 7 bytes
    // from 0x1002 are read as 2, 4 and 1.
    const uint32_t piece = std::min(4 - (address + done) % 4, length - done);
    if (!emulator_->debugRead(address + done, piece, bytes.data() + done)) {
      break;
    }
    done += piece;
  }
  return done == 0 ? "E01" : rsp::toHex(bytes.data(), done);
}

std::string GdbServer::writeMemory(std::string_view arguments) {
  uint32_t address = 0;
  uint32_t length = 0;
  std::string_view data;
  if (!addressAndLength(arguments, address, length, &data)) {
    return "E01";
  }
  const auto bytes = rsp::fromHex(data);
  // The stated length has to match the data sent, otherwise nothing is written.
  if (!bytes || bytes->size() != length) {
    return "E01";
  }
  if (length == 0) {
    return "OK";
  }
  return emulator_->debugWrite(address, bytes->data(), length) ? "OK" : "E01";
}

std::string GdbServer::debugPoint(bool insert, std::string_view arguments) {
  const size_t comma = arguments.find(',');
  uint32_t address = 0;
  uint32_t length = 0;
  // The type is a single character, so the comma must be at index 1; testing that first also keeps
  // substr(2) within the text.
  if (comma != 1 || !addressAndLength(arguments.substr(2), address, length)) {
    return "E01";
  }
  const char type = arguments[0];
  switch (type) {
    case '0':  // software and hardware breakpoints are the same thing here: each takes a comparator
    case '1':
      // Bit 0 marks Thumb code and is not part of the address; clearing it makes an insert and a
      // later remove agree on the same entry.
      address &= ~1u;
      if (!insert) {
        emulator_->removeBreakpoint(address);
        breakpoints_.erase(address);
        return "OK";
      }
      // Setting a breakpoint that is there already takes no new comparator, so a repeat succeeds
      // even when all are in use.
      if (!breakpoints_.contains(address) && breakpoints_.size() == kBreakpoints) {
        return "E01";  // the FPB has no seventh comparator
      }
      emulator_->addBreakpoint(address);
      breakpoints_.insert(address);
      return "OK";
    case '2':
    case '3':
    case '4': {
      const WatchKind kind = type == '2'   ? WatchKind::kWrite
                             : type == '3' ? WatchKind::kRead
                                           : WatchKind::kAccess;
      // The type is part of the key: a read and a write watchpoint on the same bytes are two
      // entries and use two comparators.
      const auto key = std::tuple{address, length, type};
      if (!insert) {
        emulator_->removeWatchpoint(address, length, kind);
        watchpoints_.erase(key);
        return "OK";
      }
      if (!watchpoints_.contains(key) && watchpoints_.size() == kWatchpoints) {
        return "E01";  // the DWT has four comparators
      }
      // Recorded only after the emulator has accepted it, so a refused watchpoint does not count
      // towards the limit.
      if (!emulator_->addWatchpoint(address, length, kind)) {
        return "E01";
      }
      watchpoints_.insert(key);
      return "OK";
    }
    default:
      return "";
  }
}

// The command arrives as hex and its output goes back as hex; a bare "OK" means that it succeeded
// with nothing to print.
std::string GdbServer::monitor(std::string_view hexCommand, Action& action) {
  const auto bytes = rsp::fromHex(hexCommand);
  if (!bytes) {
    return "E01";
  }
  const std::string command(bytes->begin(), bytes->end());
  if (command == "help") {
    return consoleText(
        "reset  restart from the reset vector with a fresh chip (the flash as last loaded); the core halts "
        "there\nhalt   halt the core (it is halted whenever the debugger has it)\nhelp   this list\n");
  }
  if (command == "halt") {
    return consoleText("the core is halted at " + hexNumber(emulator_->coreRegister(CoreRegister::kPc)) +
                       "\n");
  }
  if (command == "reset" || command == "reset halt") {
    if (!resetAllowed_) {
      return consoleText("reset: this program cannot build a fresh chip; run the image under linecar-sim\n");
    }
    // The reset itself is not done here: halted() sends the "OK" and then returns kReset to its
    // caller.
    action = Action::kReset;
    return "OK";
  }
  return consoleText("unknown command '" + command + "': monitor help lists them\n");
}

std::string GdbServer::memoryMapXml() const {
  std::string xml = "<?xml version=\"1.0\"?>\n<memory-map>\n";
  for (const MemoryRegion& r : emulator_->memoryMap()) {
    const std::string range = "start=\"0x" + hexNumber(r.base) + "\" length=\"0x" + hexNumber(r.size) + "\"";
    if (r.kind == MemoryRegion::kFlash) {
      xml += "<memory type=\"flash\" " + range + "><property name=\"blocksize\">0x" + hexNumber(r.sector) +
             "</property></memory>\n";
    } else {
      xml += "<memory type=\"ram\" " + range + "/>\n";  // peripherals too: gdb reads them as they are
    }
  }
  return xml + "</memory-map>\n";
}

// The flash as the debugger programs it starts as the flash is; an erase sets whole sectors to 0xFF.
std::string GdbServer::flashErase(std::string_view arguments) {
  uint32_t address = 0;
  uint32_t length = 0;
  const std::vector<MemoryRegion> map = emulator_->memoryMap();
  const MemoryRegion* flash = flashRegion(map);
  // Both the offset and the length must be whole sectors: with 0x400-byte sectors, 0x800 bytes at
  // offset 0x400 pass and offset 0x600 is refused. Comparing the length with the space left avoids
  // an overflow in address + length.
  if (!addressAndLength(arguments, address, length) || flash == nullptr ||
      address - flash->base >= flash->size || length > flash->size - (address - flash->base) ||
      (address - flash->base) % flash->sector != 0 || length % flash->sector != 0) {
    return "E01";
  }
  // The first erase copies the present flash into the buffer. flashDone() writes the whole buffer
  // back, so sectors that the debugger never erased must hold their old content.
  if (flash_.size() != flash->size) {
    flash_.resize(flash->size);
    emulator_->debugRead(flash->base, flash->size, flash_.data());
  }
  std::fill_n(flash_.begin() + (address - flash->base), length, uint8_t{0xFF});
  return "OK";
}

// Programming clears bits only, as the flash's does: a byte written over an erased one is the byte.
std::string GdbServer::flashWrite(std::string_view arguments) {
  const size_t colon = arguments.find(':');
  const auto address = rsp::parseNumber(arguments.substr(0, colon));
  const std::vector<MemoryRegion> map = emulator_->memoryMap();
  const MemoryRegion* flash = flashRegion(map);
  if (colon == std::string_view::npos || !address || flash == nullptr || flash_.size() != flash->size) {
    return "E01";  // no erase before
  }
  const std::string data = rsp::unescape(arguments.substr(colon + 1));
  // The packet carries no length, so the check uses the size of the data after unescaping.
  if (*address - flash->base >= flash->size || data.size() > flash->size - (*address - flash->base)) {
    return "E01";
  }
  for (size_t i = 0; i < data.size(); ++i) {
    // Over an erased byte, 0xFF & 0x5A gives 0x5A; a second write of 0xF1 over 0x0F leaves 0x01.
    flash_[*address - flash->base + i] &= static_cast<uint8_t>(data[i]);
  }
  return "OK";
}

std::string GdbServer::flashDone() {
  // Nothing was erased, so there is no buffer to program and the flash stays as it is.
  if (flash_.empty()) {
    return "OK";
  }
  // Until here erases and writes have touched only the buffer; this puts all of it into the
  // emulator at once.
  if (!emulator_->programFlash(flashRegion(emulator_->memoryMap())->base, flash_.data(),
                               static_cast<uint32_t>(flash_.size()))) {
    return "E01";
  }
  // From now on attach() programs this buffer into every new emulator, so a reset keeps the
  // debugger's image.
  flashProgrammed_ = true;
  return "OK";
}

std::unique_ptr<GdbServer> GdbServer::serveAndWait(Emulator& emulator, uint16_t port, const char* program) {
  auto server = std::make_unique<GdbServer>(emulator, port);
  // Printed after the server has bound its port, so with port 0 it shows the one actually
  // assigned, and before the wait, which blocks until a debugger connects.
  std::fprintf(stderr, "%s: waiting for the debugger on 127.0.0.1:%u\n", program, server->port());
  std::fflush(stderr);
  server->waitForDebugger();
  return server;
}

}  // namespace linecar::emu
