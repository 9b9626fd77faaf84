// A GDB remote serial protocol server for the emulated core, on the loopback interface only, one debugger at
// a time. gdb-multiarch attaches with `target remote :PORT`.
//
//   emu::GdbServer server(emulator, port);  // listens (port 0: a free port, server.port() says which)
//   server.waitForDebugger();               // blocks until a debugger connects; the core halts at once
//   emulator.run(cycles);                   // the debugger has the core at every halt inside the run
//
// What a debugger gets is what a probe on the MK20D5 gives: every register of a modelled peripheral reads
// (through the chip's side-effect-free peek), a memory map of flash, SRAM and the peripheral spaces (`info
// mem`), flash programming (`load`), the Cortex-M4's 6 breakpoint and 4 watchpoint comparators, and the
// monitor commands `reset`, `halt` and `help`.
//
// While the core runs, the server looks at its socket every millisecond of model time: Ctrl-C from the
// debugger halts the core, a debugger that went away leaves it running free, and a new one may attach.
// Detach (or a closed connection) removes breakpoints and watchpoints and lets the run go on; kill ends
// it as a fault does. `monitor reset` throws emu::ResetRequest out of the run, for a program that said
// it can build a fresh chip (allowReset); that program attaches the server to its new emulator.
#ifndef LINECAR_EMU_GDB_SERVER_H
#define LINECAR_EMU_GDB_SERVER_H

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "emu/debug.h"
#include "emu/emulator.h"
#include "emu/gdb_connection.h"

namespace linecar::emu {

class GdbServer : public Debugger {
 public:
  // The largest packet body the server takes, as it tells the debugger (qSupported PacketSize).
  static constexpr size_t kMaxPacket = 4096;
  // The Cortex-M4's comparators: the FPB's instruction comparators and the DWT's.
  static constexpr size_t kBreakpoints = 6;
  static constexpr size_t kWatchpoints = 4;

  // Listens on 127.0.0.1:port and attaches itself to the emulator. Throws std::runtime_error when the port
  // cannot be had.
  GdbServer(Emulator& emulator, uint16_t port);
  ~GdbServer() override;
  GdbServer(const GdbServer&) = delete;
  GdbServer& operator=(const GdbServer&) = delete;

  uint16_t port() const { return connection_.port(); }
  bool connected() const { return connection_.connected(); }
  void waitForDebugger();
  // A program's --gdb PORT: listens, says on standard error where ("PROGRAM: waiting for the debugger on
  // 127.0.0.1:PORT"), and waits for the debugger.
  static std::unique_ptr<GdbServer> serveAndWait(Emulator& emulator, uint16_t port, const char* program);

  // `monitor reset` is served (the caller catches ResetRequest and attaches a fresh emulator).
  void allowReset() { resetAllowed_ = true; }
  // After a reset: the debugger goes on with this emulator, halted at its reset vector, with the flash as
  // the debugger last programmed it.
  void attach(Emulator& emulator);
  // The emulator is about to go: the server no longer refers to it.
  void release();

  Resume halted(const DebugStop& stop) override;
  bool poll() override;

 private:
  enum class Action { kNone, kContinue, kStep, kDetach, kKill, kReset };
  Action handle(std::string_view packet, std::string& answer);
  Action query(std::string_view packet, std::string& answer);
  std::string stopReply(const DebugStop& stop) const;
  std::string readRegisters() const;
  bool writeRegisters(std::string_view hex);
  std::string readMemory(std::string_view arguments);
  std::string writeMemory(std::string_view arguments);
  std::string debugPoint(bool insert, std::string_view arguments);
  std::string monitor(std::string_view hexCommand, Action& action);
  std::string flashErase(std::string_view arguments);
  std::string flashWrite(std::string_view arguments);
  std::string flashDone();
  std::string memoryMapXml() const;
  void resumeAt(std::string_view address);

  void reply(std::string_view payload);
  void send(std::string_view bytes);
  // The connection went away (or the debugger detached): its breakpoints and watchpoints go with it.
  void forgetDebugger();

  Emulator* emulator_;
  GdbConnection connection_;
  std::string lastReply_;
  bool running_ = false;      // the debugger waits for a stop reply
  bool interrupted_ = false;  // the halt asked for is the debugger's Ctrl-C
  bool acks_ = true;          // '+' for each packet, until the debugger asks for no-ack mode
  bool resetAllowed_ = false;
  DebugStop lastStop_;
  std::set<uint32_t> breakpoints_;
  std::set<std::tuple<uint32_t, uint32_t, char>> watchpoints_;  // address, length, Z type
  // The flash as the debugger programs it, from the first vFlashErase; it stays over resets, as a chip's
  // flash does.
  std::vector<uint8_t> flash_;
  bool flashProgrammed_ = false;
};

}  // namespace linecar::emu

#endif
