// The firmware image on an emulated Cortex-M4 (unicorn), wired to the chip model.
//
// Flash (0x00000000, 128 KiB) and SRAM (0x1FFFE000..0x20001FFF) are unicorn memory; the peripheral space
// (0x40000000..0x400FFFFF) and the system control space (0xE000E000..0xE000EFFF) go to the chip model's bus
// by physical address. Unicorn has no NVIC and no exception model: what is taken, nested, displaced by a late
// arrival or tail-chained is the chip model's exception model (chip::ExceptionModel, which the host core asks
// too), asked at translation-block starts only (never inside a block, where an IT block's state would be
// lost); the eight-word stacking and unstacking of the M4 are done here by hand.
//
// This class is the glue: memory map, MMIO windows, run loop, stacking. What is counted and measured are its
// observers, one file each, called directly at block starts and exception entries and returns: the decoded
// blocks of the cycle model (block_table.h), the time accounts and the clock's steps (cycle_account.h), the
// per-handler figures (handler_figures.h), the per-function figures (function_figures.h), the stack measures
// (stack_watch.h) and the debugger (debug_agent.h).
//
// Time: each instruction costs the Cortex-M4's cycles for its class with the flash wait state at 48 MHz
// (emu/cortex_m4_timing.h). A block's cycles are added when it starts (decoded once per address), a taken
// branch's pipeline refill when the next block starts elsewhere, a divide's operand-dependent cycles from
// its operands as the block starts; so a register access sees a clock at most one block ahead, and model time
// stays deterministic. Exception entry 12, return 12, a tail-chain from one handler into the next 6. A
// busy-wait (the chip model's repeatedPoll, confirmed by a second pass of the same block with the core's
// registers unchanged, so a loop that counts its polls is never skipped) and WFI skip ahead to the chip's
// next event.
#ifndef LINECAR_EMU_EMULATOR_H
#define LINECAR_EMU_EMULATOR_H

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "emu/block_table.h"
#include "emu/cortex_m4_timing.h"
#include "emu/cycle_account.h"
#include "emu/debug.h"
#include "emu/elf_image.h"
#include "emu/function_figures.h"
#include "emu/handler_figures.h"
#include "emu/stack_watch.h"
#include "sim/chip/chip.h"
#include "sim/chip/exception_model.h"

struct uc_struct;

namespace linecar::emu {

class DebugAgent;

// The run cannot go on: a fault of the core, an interrupt whose vector is Default_Handler, or an access the
// chip model rejects. The message names what happened, where (pc, handler) and when (model cycle).
class Fault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr uint32_t kFlashBase = 0x00000000u;
inline constexpr uint32_t kFlashSize = 128u * 1024u;
inline constexpr uint32_t kSramBase = 0x1FFFE000u;
inline constexpr uint32_t kSramSize = 16u * 1024u;
inline constexpr uint32_t kPeripheralBase = 0x40000000u;
inline constexpr uint32_t kPeripheralSize = 0x100000u;
inline constexpr uint32_t kSystemBase = 0xE000E000u;
inline constexpr uint32_t kSystemSize = 0x1000u;

class Emulator {
 public:
  static constexpr uint64_t kEntryCycles = kExceptionEntryCycles;
  // How model time passes. Instructions: each executed instruction costs its cycles (the figures of the
  // image). HostCore: the host build's rule (chip::HostCpu) instead: code between register accesses takes
  // no time, each register access 4 bus cycles, an exception entry 12. Under the same inputs the image then
  // sees every event at the same model time as the host build of the same sources, which is what a
  // comparison of the two builds needs; it says nothing about the image's real timing.
  enum class Timing { Instructions, HostCore };
  void setTiming(Timing timing) {
    timeModel_ = timing;
    attention_.hostCore = timing == Timing::HostCore;
  }
  // Written over the RAM between the end of .bss and the top of the stack at reset; the lowest word that no
  // longer holds it marks the deepest the stack has reached.
  static constexpr uint32_t kStackPaint = StackWatch::kPaint;

  // Programs the image into flash and resets the core: SP and PC from vector words 0 and 1.
  Emulator(chip::Chip& chip, const ElfImage& image);
  ~Emulator();
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  // Runs for `cycles` bus cycles of model time (up to the first block start at or past the end). Throws
  // Fault when the firmware faults or stops in Default_Handler; every later run throws the same Fault.
  void run(uint64_t cycles);
  // Ends the present run at the next block start, as if its time were up; callable from the chip model's
  // callbacks (a device that saw what it waited for) while the run goes on.
  void requestStop() { deadline_ = std::min(deadline_, chip_.now()); }
  // Runs until the instruction at `address` is about to execute, for at most `cycles`; true if reached.
  bool runTo(uint32_t address, uint64_t cycles);

  // The unicorn library the emulator runs on, as it reports itself: "2.1.1".
  static std::string unicornVersion();

  chip::Chip& chip() { return chip_; }
  const ElfImage& image() const { return image_; }
  uint32_t pc() const;
  std::vector<uint8_t> readMemory(uint32_t address, uint32_t size) const;
  void writeMemory(uint32_t address, const void* data, uint32_t size);
  template <typename T>
  T read(const std::string& symbol) const {
    const std::vector<uint8_t> bytes = readMemory(image_.symbol(symbol).address, sizeof(T));
    T value;
    std::memcpy(&value, bytes.data(), sizeof(T));
    return value;
  }

  // Figures.
  uint64_t instructions() const { return account_.instructions(); }
  uint64_t threadInstructions() const { return handlerFigures_.threadInstructions(); }
  // Cycles spent executing: instructions with their refills and divides, exception entries and returns.
  uint64_t executedCycles() const { return account_.executedCycles(); }
  uint64_t threadCycles() const { return handlerFigures_.threadCycles(); }
  // How many entries of the handler for `exception` took how many cycles of their own (completed entries).
  std::map<uint64_t, uint64_t> entryCycles(int exception) const {
    return handlerFigures_.entryCycles(exception);
  }
  // Every exception entered at least once, by exception number; a handler running at the end of the run
  // counts its instructions so far.
  std::vector<HandlerFigures> handlers() const { return handlerFigures_.handlers(); }
  int maxNesting() const { return handlerFigures_.maxNesting(); }
  // Every function of the symbol table that ran, most cycles first; code outside any sized function
  // symbol is counted as "(no symbol)".
  std::vector<FunctionFigures> functions() const { return functionFigures_.functions(); }
  // Model cycles passed over in busy-waits and WFI, in which no instruction ran. The chip would execute
  // the polling loop all that time: instruction counts leave that spinning out, model time does not.
  uint64_t skippedCycles() const { return account_.skippedCycles(); }
  // Model cycles with a handler active (busy-waits inside handlers included).
  uint64_t handlerCycles() const { return handlerFigures_.handlerCycles(chip_.now()); }
  double wallSeconds() const { return wallSeconds_; }
  uint32_t stackTop() const { return stack_.top(); }
  // Bytes below the top of the stack that were ever written, from the painted RAM.
  uint32_t stackHighWater() const { return stack_.highWater(); }
  // The stack region's size from the linker symbols, 0 when the image does not give its lower limit.
  uint32_t stackSize() const { return stack_.size(); }
  // From now on, measure each context's own stack use: at every exception entry and return the painted RAM
  // below the stack pointer is looked at and painted again (a scan from the end of .bss each time).
  void measureStackPerContext() { stack_.measurePerContext(); }
  // Per context that ran since, its deepest own use; empty unless measured.
  std::vector<StackUse> stackUse() const;

  // Debugging (emulator_debug.cpp). Halts, steps and stops at breakpoints and watchpoints happen between
  // instructions inside run: the chip stands still while the debugger has the core. Without a debugger
  // breakpoints and watchpoints never stop the run.
  void attachDebugger(Debugger* debugger);
  // Halts before the next translation block: at once when the run starts.
  void requestHalt();
  void addBreakpoint(uint32_t address);
  void removeBreakpoint(uint32_t address);
  // A watchpoint covers SRAM only: false, and nothing set, for a range outside it.
  bool addWatchpoint(uint32_t address, uint32_t length, WatchKind kind);
  void removeWatchpoint(uint32_t address, uint32_t length, WatchKind kind);
  void clearDebugPoints();
  uint32_t coreRegister(CoreRegister r) const;
  // Of xPSR only the flags are written: the exception number and the IT state are the core's.
  void setCoreRegister(CoreRegister r, uint32_t value);
  // Memory as a debugger reaches it: flash (read only) and SRAM, and the peripheral and system spaces
  // through the chip model's debugger access. False when any part of the range is unmapped, read-only or
  // refused by the chip model.
  bool debugRead(uint32_t address, uint32_t size, uint8_t* out);
  bool debugWrite(uint32_t address, const uint8_t* data, uint32_t size);
  // The address space as mapped here: flash, SRAM, the peripheral and the system control space.
  std::vector<MemoryRegion> memoryMap() const;
  // A debugger's flash programming (gdb's load): the bytes replace the flash's, and the code there is
  // decoded and translated again when it next runs. False for a range not wholly in flash.
  bool programFlash(uint32_t address, const uint8_t* data, uint32_t size);
  // SP and PC from the vector table as the flash holds it now: for a core that has not run yet, whose
  // flash was programmed after the image (a fresh emulator after the debugger's reset).
  void restartFromVectors();

 private:
  struct Window {
    Emulator* self;
    uint32_t base;
  };

  void setUp();
  void program();
  void execute();
  bool idleInWfi();
  // Inline: at every block start that looks. An NVIC write, a model event or an exception return will look
  // again when none is due.
  bool interruptTakeable(int& exception) {
    attention_.interruptLook = false;
    return exceptions_.due(false, 0) && maskedInterrupt(exception);
  }
  // One is due with PRIMASK and BASEPRI clear: the exception to take under them as the core holds them.
  bool maskedInterrupt(int& exception);
  void enterException(int exception, uint32_t returnAddress, uint64_t cycles);
  // Late arrival: `exception` takes the place of the one just entered, on its frame.
  void switchException(int exception);
  // The vector of `exception`, checked (Default_Handler stops the run), its handler named in the figures;
  // read from flash the first time, kept in vectors_ until the flash is written.
  uint32_t vectorOf(int exception);
  // The common end of an entry and a late arrival's switch: the handler starts after `cycles`.
  void startHandler(uint64_t cycles);
  // Unstacks the frame and resumes at its return address; the EXC_RETURN value is the PC unicorn stopped at.
  void returnFromException();
  // Inline: they run at every block start.
  const Block& decode(uint64_t address, uint32_t size) {
    if (const Block* known = blocks_.find(address, size)) {
      return *known;
    }
    return decodeAnew(address, size);
  }
  const Block& decodeAnew(uint64_t address, uint32_t size);
  // Counts the block's instructions and cycles; returns its cycles with its divides'.
  uint64_t account(const Block& block) {
    account_.code(block.instructions, block.cycles);
    functionFigures_.ran(*block.counters, block.entry);
    return block.divides == 0 ? block.cycles : block.cycles + divideCycles(block);
  }
  uint64_t divideCycles(const Block& block);
  // Cycles of the code run, beyond its blocks' own: of the block whose counters are `block`.
  void charge(uint64_t cycles, FunctionFigureBook::BlockCounters& block);
  void settleBranch(uint64_t address);
  uint32_t refillAt(uint64_t address) { return blocks_.refillAt(address); }
  // Time passes by `cycles`; an event that falls due asks for an interrupt look.
  void advanceClock(uint64_t cycles) {
    if (account_.advance(cycles)) {
      attention_.interruptLook = true;
    }
  }
  // An exception entry's or return's cycles, counted and passed.
  void exceptionTime(uint64_t cycles) {
    account_.exceptionCycles(cycles);
    advanceClock(cycles);
  }
  std::string where() const;
  [[noreturn]] void fail(const std::string& what) const;
  // Outside the hooks: the run ends here for good.
  [[noreturn]] void stopRun(const std::string& what);

  uint32_t reg(int id) const;
  void setReg(int id, uint32_t value);
  // Unicorn's register batches, through batch_: read into it, written from it.
  void readBatch(const int* ids, int count);
  void writeBatch(const int* ids, int count);
  uint32_t memoryWord(uint32_t address) const;
  // Flash or SRAM bytes at a target address, or nullptr when the range is not wholly in one of them.
  uint8_t* host(uint32_t address, uint32_t size) const;

  static void onBlock(uc_struct* uc, uint64_t address, uint32_t size, void* self);
  static void onInterrupt(uc_struct* uc, uint32_t number, void* self);
  static bool onInvalidAccess(uc_struct* uc, int type, uint64_t address, int size, int64_t value, void* self);
  static uint64_t onMmioRead(uc_struct* uc, uint64_t offset, unsigned size, void* window);
  static void onMmioWrite(uc_struct* uc, uint64_t offset, unsigned size, uint64_t value, void* window);
  bool quickBlock(uint64_t address, uint32_t size);
  void block(uint64_t address, uint32_t size);
  void interrupt(uint32_t number);
  void stopWith(std::exception_ptr failure);
  void stopWithBusError();

  // The debugger's observer of block starts, made at the first request (emulator_debug.cpp).
  friend class DebugAgent;
  DebugAgent& debugAgent();

  struct Memory {
    alignas(4096) uint8_t flash[kFlashSize];
    alignas(4096) uint8_t sram[kSramSize];
  };

  chip::Chip& chip_;
  chip::Clock& clock_;
  const ElfImage& image_;
  std::unique_ptr<Memory> memory_;
  uc_struct* uc_ = nullptr;
  // A register batch's values, and their addresses as unicorn takes them (made once).
  std::array<uint32_t, 16> batch_{};
  std::array<void*, 16> batchAt_{};
  Window peripherals_{this, kPeripheralBase};
  Window system_{this, kSystemBase};

  uint32_t defaultHandler_ = 1;          // odd: never a block start
  std::array<uint32_t, 256> vectors_{};  // by exception number: its handler's address, 0 until taken
  uint32_t watch_ = 1;

  // What sends a block start the long way; without any of it a block start is a table look-up, the cycles
  // added and the clock compared (quickBlock). One word, tested at once.
  struct Attention {
    // A register write, a model event or an exception entry or return may have made an interrupt due.
    bool interruptLook = true;
    // An exception return happened: it costs its cycles at the next block start, unless an exception is
    // taken there (a tail-chain).
    bool returnPending = false;
    // An entry's stacking is done and its handler has not started: the next block start is where a late
    // arriver takes its place.
    bool entering = false;
    bool pollSkip = false;  // a busy-wait is skipped at the next block start
    bool debugger = false;  // a debugger's agent looks at every block start
    bool hostCore = false;  // Timing::HostCore
    bool watch = false;     // runTo's address is watched for
    bool polling = false;   // a polling loop runs: pollBlock_ or pollTail_ names a block
    uint64_t word() const { return std::bit_cast<uint64_t>(*this); }
  };
  Attention attention_;

  Timing timeModel_ = Timing::Instructions;
  uint64_t deadline_ = 0;
  bool stopped_ = false;
  bool reached_ = false;
  // Under Timing::HostCore: the block and core registers where a repeated poll was seen; the same again is a
  // loop that only reads.
  bool pollConfirmed_ = false;
  uint64_t confirmBlock_ = 0;
  std::array<uint32_t, 15> confirmRegisters_{};
  // Under Timing::Instructions a busy-wait is skipped in a polling loop that decoding proved a fixed point,
  // once a pass loaded what the pass before it did: the loop would run on unchanged until the next model
  // event. The loop running now (1: none) and its last load.
  // A loop that counts its passes (a bounded wait) is never skipped: while its load stays the same, its
  // passes up to the next model event are run at once, the counter brought down by their number and every
  // instruction of them counted.
  uint64_t pollBlock_ = 1;
  uint64_t pollTail_ = 1;
  uint32_t pollAddress_ = 0;
  uint32_t pollValue_ = 0;
  bool pollLoaded_ = false;
  uint64_t pollNextEvent_ = 0;  // the next model event as the last load was made
  bool pollCounted_ = false;    // the loop running now counts its passes
  bool passesDue_ = false;      // its last pass loaded what the pass before did
  // The last load came from a register whose reads repeat (Chip::readRepeats), as did every load since the
  // loop started: the next pass loads the same while no model event comes.
  bool pollSteady_ = false;
  // A fixed-point loop of frame registers (Block::frameLoop) that an interrupt from thread mode came in at,
  // between two of its passes, after a pass that loaded a register whose reads repeat: its block, that load,
  // and the frame stacked (at `sp`) over the loop's state. At the return into thread mode, that frame as
  // stacked means the loop's state as it was: its next pass, loading what the last did, leaves it so, and is
  // counted as run with its load made through the chip model (resumeLoop_).
  struct LoopAtEntry {
    bool valid = false;
    uint64_t block = 1;
    uint32_t address = 0;
    uint32_t value = 0;
    uint32_t sp = 0;
    std::array<uint32_t, 8> frame{};
  };
  LoopAtEntry loopAtEntry_;
  bool resumeLoop_ = false;
  bool resumedPass(uint64_t address, const Block& loop);
  void runCountedPasses(uint64_t address, const Block& head);
  bool confirmPass(uint64_t address, const Block& loop);
  // PRIMASK and BASEPRI as last read from the core. Only CPS and MSR change them (and a debugger's register
  // write), not exception entry or return: read again after a block that decoding shows writing them has
  // run, or after a debugger's write.
  bool masksKnown_ = false;
  bool primask_ = false;
  uint8_t basepri_ = 0;
  // CONTROL as last read at an entry from thread mode: only MSR CONTROL changes it (and a debugger's write).
  bool controlKnown_ = false;
  uint32_t control_ = 0;
  // R0-R3, R12, LR, SP and xPSR as the last return into thread mode wrote them, while no instruction has run
  // since (an interrupt or tail-chain at the resumed block's start, after a wait's passes counted as run):
  // an entry then stacks them without reading them. xPSR reads back as written in the fields the core keeps
  // (checked once, at the first return into thread mode: 1 yes, 0 no, -1 not yet).
  bool threadRegistersKnown_ = false;
  std::array<uint32_t, 8> threadRegisters_{};
  int xpsrAsWritten_ = -1;
  bool sleeping_ = false;
  uint64_t lastBlock_ = 0;
  std::exception_ptr failure_;

  // The block that ran last ended in a branch: taken unless the next block starts at `fallThrough_`.
  bool branchPending_ = false;
  uint64_t fallThrough_ = 0;
  FunctionFigureBook::BlockCounters* branchCounters_ = nullptr;

  // The exception model (which interrupt is taken, the active ones, late arrival, tail-chaining) and the
  // observers of the blocks and exceptions: called directly, inline where they run at every block start.
  chip::ExceptionModel exceptions_;
  // The time accounts (read by the handler figures at entries and returns).
  CycleAccount account_;
  HandlerFigureBook handlerFigures_;
  FunctionFigureBook functionFigures_;
  BlockTable blocks_;
  StackWatch stack_;
  double wallSeconds_ = 0;

  std::unique_ptr<DebugAgent> debug_;
};

}  // namespace linecar::emu

#endif
