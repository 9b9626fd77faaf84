// What a debugger sees of the emulated core: why it stopped, how it goes on, its registers by name, and the
// interface through which the emulator hands a halted core to a debugger (the GDB server).
//
// A halt happens inside Emulator::run: the run stops between two instructions, calls Debugger::halted and
// goes on when that returns. Nothing advances in between (the chip's clock, its devices, the caller's world),
// so a halted session changes nothing the firmware can see.
#ifndef LINECAR_EMU_DEBUG_H
#define LINECAR_EMU_DEBUG_H

#include <cstdint>
#include <exception>
#include <string>

namespace linecar::emu {

enum class StopCause {
  kHaltRequest,  // requestHalt or the debugger's poll: before the first instruction, Ctrl-C
  kBreakpoint,
  kWatchpoint,
  kStep,
};

enum class WatchKind { kWrite, kRead, kAccess };

struct DebugStop {
  StopCause cause = StopCause::kHaltRequest;
  uint32_t pc = 0;  // the next instruction to execute
  // For kWatchpoint: the watched address the access touched, and what kind of watchpoint caught it.
  uint32_t dataAddress = 0;
  WatchKind watch = WatchKind::kWrite;
};

enum class Resume {
  kContinue,
  kStep,  // one instruction (an IT block and the instructions it covers count as one)
  kKill,  // the run ends for good, as with a fault
  // The chip resets: Emulator::run throws ResetRequest, and the program that runs it builds a fresh chip and
  // emulator (and what it simulates around them) and attaches the debugger again.
  kReset,
};

class ResetRequest : public std::exception {
 public:
  const char* what() const noexcept override { return "the debugger reset the chip"; }
};

// A range of the address space as the debugger's memory map gives it.
struct MemoryRegion {
  enum Kind { kFlash, kRam, kPeripheral };
  Kind kind;
  uint32_t base;
  uint32_t size;
  uint32_t sector = 0;  // flash: the erase unit
  std::string name;
};

// The core registers in the order of GDB's M-profile target description (r0..r12, sp, lr, pc, xpsr) and
// then the system registers.
enum class CoreRegister {
  kR0,
  kR12 = 12,
  kSp,
  kLr,
  kPc,
  kXpsr,
  kMsp,
  kPsp,
  kPrimask,
  kBasepri,
  kFaultmask,
  kControl,
  kCount
};

class Debugger {
 public:
  virtual ~Debugger() = default;
  // The core stands before the instruction at stop.pc. Returns how the run goes on.
  virtual Resume halted(const DebugStop& stop) = 0;
  // Called while the core runs, at a translation-block start every kPollCycles of model time: true halts
  // the core there (an interrupt from the debugger, a debugger that connected).
  virtual bool poll() = 0;
  static constexpr uint64_t kPollCycles = 48'000;  // 1 ms of model time
};

}  // namespace linecar::emu

#endif
