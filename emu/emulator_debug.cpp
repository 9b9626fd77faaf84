// The emulator's debugging side: halts, breakpoints, single steps and watchpoints.
//
// Unicorn stops cleanly at a translation-block start; inside a block a stop from a code hook is clean only
// outside IT blocks (unicorn keeps the IT state of a block's instructions in the translated code and does
// not write it back on such a stop). So:
// - halts and deferred stops happen at the next block start, before its time is counted or an interrupt is
//   looked for, so the resumed block does exactly what it would have done;
// - a watchpoint stops right after the access, before the next instruction (as the DWT stops the core):
//   while one is set, a code hook sees every instruction;
// - breakpoints and steps stop from a code hook only where the IT state, decoded from the block's start,
//   is 0; a step over an IT instruction runs its whole block;
// - after a stop inside a block, the rest of the block (counted when it started) is neither counted again
//   nor a place where an interrupt is taken: the run's time and instruction counts are those of a run
//   without the stop.
#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "emu/debug_state.h"
#include "emu/emulator.h"

namespace linecar::emu {
namespace {

constexpr uint32_t kItBitsLow = 0x06000000u;   // xPSR IT[1:0] at bits 26:25
constexpr uint32_t kItBitsHigh = 0x0000FC00u;  // IT[7:2] at bits 15:10
constexpr uint32_t kFlagBits = 0xF80F0000u;    // N Z C V Q and GE[3:0]
constexpr uint32_t kIpsrBits = 0x1FFu;

uint8_t itState(uint32_t xpsr) {
  return static_cast<uint8_t>(((xpsr & kItBitsLow) >> 25) | ((xpsr & kItBitsHigh) >> 8));
}

int unicornId(CoreRegister r) {
  static constexpr int ids[] = {
      UC_ARM_REG_R0,      UC_ARM_REG_R1,        UC_ARM_REG_R2,     UC_ARM_REG_R3,  UC_ARM_REG_R4,
      UC_ARM_REG_R5,      UC_ARM_REG_R6,        UC_ARM_REG_R7,     UC_ARM_REG_R8,  UC_ARM_REG_R9,
      UC_ARM_REG_R10,     UC_ARM_REG_R11,       UC_ARM_REG_R12,    UC_ARM_REG_SP,  UC_ARM_REG_LR,
      UC_ARM_REG_PC,      UC_ARM_REG_XPSR,      UC_ARM_REG_MSP,    UC_ARM_REG_PSP, UC_ARM_REG_PRIMASK,
      UC_ARM_REG_BASEPRI, UC_ARM_REG_FAULTMASK, UC_ARM_REG_CONTROL};
  static_assert(std::size(ids) == static_cast<size_t>(CoreRegister::kCount));
  return ids[static_cast<int>(r)];
}

// Registers are reached in naturally aligned pieces, as wide as the alignment and the bytes left allow.
unsigned registerWidth(uint32_t at, uint32_t left) {
  return (at % 4 == 0 && left >= 4) ? 4 : (at % 2 == 0 && left >= 2) ? 2 : 1;
}

bool inWindow(uint32_t address, uint32_t size, uint32_t base, uint32_t windowSize) {
  return address - base < windowSize && size <= windowSize - (address - base);
}

}  // namespace

DebugState& Emulator::debugState() {
  if (!debug_) {
    debug_ = std::make_unique<DebugState>();
    debug_->translated = instructions_ > 0 || skippedCycles_ > 0;
  }
  return *debug_;
}

// Code hooks and the memory hooks' slow path are compiled into the translated blocks, so a new hook needs the
// code translated again. A flush costs milliseconds: none while nothing ran since the last one.
// (Unicorn 2.0.1's removal of one range's translations, uc_ctl_remove_cache, is no substitute: with it a run
// resumed after a breakpoint was set did not advance in 2 of 3 runs of the server's reconnect test.)
void Emulator::flushTranslations() {
  DebugState& d = debugState();
  if (d.translated) {
    // The translation cache by its control: 2.0.1's uc_ctl_flush_tlb is this, 2.1's flushes only the TLB.
    uc_ctl(uc_, UC_CTL_WRITE(UC_CTL_TB_FLUSH, 0));
    d.translated = false;
  }
}

void Emulator::attachDebugger(Debugger* debugger) {
  DebugState& d = debugState();
  if (debugger == nullptr) {
    clearDebugPoints();
    setStepping(false);
    d.haltRequested = false;
  }
  d.debugger = debugger;
  d.nextPoll = chip_.now();
}

void Emulator::requestHalt() {
  debugState().haltRequested = true;
}

void Emulator::addBreakpoint(uint32_t address) {
  DebugState& d = debugState();
  address &= ~1u;
  if (const auto found = d.breakpoints.find(address); found != d.breakpoints.end()) {
    found->second.active = true;
    return;
  }
  uc_hook hook = 0;
  if (uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(onBreakpointCode), this, address,
                  address) != UC_ERR_OK) {
    throw Fault("unicorn: cannot add the code hook of a breakpoint");
  }
  d.breakpoints.emplace(address, DebugState::Breakpoint{hook, true});
  flushTranslations();  // the code is translated again, with the hook
}

void Emulator::removeBreakpoint(uint32_t address) {
  DebugState& d = debugState();
  if (const auto found = d.breakpoints.find(address & ~1u); found != d.breakpoints.end()) {
    found->second.active = false;
  }
}

bool Emulator::addWatchpoint(uint32_t address, uint32_t length, WatchKind kind) {
  if (length == 0 || !inWindow(address, length, kSramBase, kSramSize)) {
    return false;
  }
  DebugState& d = debugState();
  for (DebugState::Watch& w : d.watches) {
    if (w.address == address && w.length == length && w.kind == kind) {
      w.active = true;
      updateCodeHook();
      return true;
    }
  }
  const int type = kind == WatchKind::kWrite  ? UC_HOOK_MEM_WRITE
                   : kind == WatchKind::kRead ? UC_HOOK_MEM_READ
                                              : UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE;
  // Unicorn matches a memory hook by the access's first byte: an access that starts up to 7 bytes before
  // the range (a doubleword store) may still touch it. The callback checks the overlap.
  uc_hook hook = 0;
  if (uc_hook_add(uc_, &hook, type, reinterpret_cast<void*>(onDebugMemory), this,
                  std::max(address, kSramBase + 7u) - 7u, address + length - 1u) != UC_ERR_OK) {
    throw Fault("unicorn: cannot add the memory hook of a watchpoint");
  }
  d.watches.push_back(DebugState::Watch{address, length, kind, hook, true});
  flushTranslations();  // every load or store takes the slow path that calls memory hooks
  updateCodeHook();
  return true;
}

void Emulator::removeWatchpoint(uint32_t address, uint32_t length, WatchKind kind) {
  for (DebugState::Watch& w : debugState().watches) {
    if (w.address == address && w.length == length && w.kind == kind) {
      w.active = false;
    }
  }
}

void Emulator::clearDebugPoints() {
  DebugState& d = debugState();
  if (d.breakpoints.empty() && d.watches.empty()) {
    return;
  }
  for (const auto& [address, breakpoint] : d.breakpoints) {
    uc_hook_del(uc_, breakpoint.hook);
  }
  for (const DebugState::Watch& w : d.watches) {
    uc_hook_del(uc_, w.hook);
  }
  d.breakpoints.clear();
  d.watches.clear();
  d.deferredStop = false;
  updateCodeHook();
  flushTranslations();  // full speed again
}

uint32_t Emulator::coreRegister(CoreRegister r) const {
  const uint32_t value = reg(unicornId(r));
  return r == CoreRegister::kPc ? value & ~1u : value;
}

void Emulator::setCoreRegister(CoreRegister r, uint32_t value) {
  DebugState& d = debugState();
  switch (r) {
    case CoreRegister::kPc:
      if ((value & ~1u) != pc()) {
        d.continuing = false;  // the next block is a new one
      }
      setReg(UC_ARM_REG_PC, value | 1u);
      return;
    case CoreRegister::kXpsr: {
      const uint32_t xpsr = reg(UC_ARM_REG_XPSR);
      setReg(UC_ARM_REG_XPSR_NZCVQG, (value & kFlagBits) | (xpsr & kIpsrBits));
      setReg(UC_ARM_REG_APSR_NZCV, reg(UC_ARM_REG_APSR_NZCV));
      return;
    }
    default:
      setReg(unicornId(r), value);
      checkInterrupts_ = true;  // PRIMASK and BASEPRI decide what may be taken
  }
}

bool Emulator::debugRead(uint32_t address, uint32_t size, uint8_t* out) {
  if (const uint8_t* at = host(address, size)) {
    std::memcpy(out, at, size);
    return true;
  }
  if (!inWindow(address, size, kPeripheralBase, kPeripheralSize) &&
      !inWindow(address, size, kSystemBase, kSystemSize)) {
    return false;
  }
  try {
    for (uint32_t done = 0; done < size;) {
      const uint32_t at = address + done;
      const unsigned width = registerWidth(at, size - done);
      const uint32_t value = chip_.peek(at, width);
      std::memcpy(out + done, &value, width);
      done += width;
    }
  } catch (const std::exception&) {
    return false;  // a bus fault or a register the model does not have
  }
  return true;
}

bool Emulator::debugWrite(uint32_t address, const uint8_t* data, uint32_t size) {
  if (inWindow(address, size, kSramBase, kSramSize)) {
    std::memcpy(host(address, size), data, size);
    return true;
  }
  if (!inWindow(address, size, kPeripheralBase, kPeripheralSize) &&
      !inWindow(address, size, kSystemBase, kSystemSize)) {
    return false;  // the flash too: the core cannot write it either
  }
  try {
    for (uint32_t done = 0; done < size;) {
      const uint32_t at = address + done;
      const unsigned width = registerWidth(at, size - done);
      uint32_t value = 0;
      std::memcpy(&value, data + done, width);
      chip_.debugWrite(at, value, width);
      done += width;
    }
  } catch (const std::exception&) {
    return false;
  }
  checkInterrupts_ = true;  // an NVIC or peripheral write may make an interrupt takeable
  return true;
}

std::vector<MemoryRegion> Emulator::memoryMap() const {
  constexpr uint32_t kFlashSector = 0x400;  // the MK20D5's program flash erases in 1 KiB sectors
  return {
      {MemoryRegion::kFlash, kFlashBase, kFlashSize, kFlashSector, "flash"},
      {MemoryRegion::kRam, kSramBase, kSramSize, 0, "SRAM"},
      {MemoryRegion::kPeripheral, kPeripheralBase, kPeripheralSize, 0, "peripherals"},
      {MemoryRegion::kPeripheral, kSystemBase, kSystemSize, 0, "system control space"},
  };
}

bool Emulator::programFlash(uint32_t address, const uint8_t* data, uint32_t size) {
  if (!inWindow(address, size, kFlashBase, kFlashSize)) {
    return false;
  }
  std::memcpy(host(address, size), data, size);
  blocks_.forgetFlash();
  debugState().translated = true;
  flushTranslations();
  return true;
}

void Emulator::restartFromVectors() {
  setReg(UC_ARM_REG_MSP, memoryWord(0));
  setReg(UC_ARM_REG_PC, memoryWord(4) | 1u);
}

// ---- hooks ----------------------------------------------------------------------------------------------

bool Emulator::debugBlock(uint64_t address, uint32_t size) {
  DebugState& d = *debug_;
  d.translated = true;
  const uint32_t at = static_cast<uint32_t>(address);
  if (d.continuing) {
    if (at == d.continueFrom) {
      const uint32_t end = at + size;
      if (end <= d.continueTo) {
        d.continueFrom = end;
        d.continuing = end < d.continueTo;
        return true;
      }
      // The resumed block runs on past where the stopped one ended (unicorn cut that one short): the part
      // beyond is counted now.
      const Block& beyond = decode(d.continueTo, end - d.continueTo);
      const uint64_t cycles = account(beyond);
      if (timeModel_ == Timing::Instructions) {
        advanceClock(cycles);
      }
      d.continuing = false;
      d.blockStart = at;
      d.blockEnd = end;
      d.blockIt = 0;
      return true;
    }
    d.continuing = false;
  }
  if (d.resumeSkip && at != d.resumeAt) {
    d.resumeSkip = false;
  }
  if (d.debugger != nullptr) {
    bool halt = false;
    if (d.deferredStop) {
      d.stop = d.deferred;
      d.stop.pc = at;
      halt = true;
    } else if (d.haltRequested) {
      d.stop = DebugStop{StopCause::kHaltRequest, at};
      halt = true;
    } else if (chip_.now() >= d.nextPoll) {
      d.nextPoll = chip_.now() + Debugger::kPollCycles;
      if (d.debugger->poll()) {
        d.stop = DebugStop{StopCause::kHaltRequest, at};
        halt = true;
      }
    }
    if (halt) {
      d.deferredStop = false;
      d.haltRequested = false;
      d.stopPending = true;
      uc_emu_stop(uc_);
      return true;
    }
  }
  d.blockStart = at;
  d.blockEnd = at + size;
  // Only a stop inside the block needs its starting IT state (not 0 only after a block that ended inside
  // an IT block at a page boundary).
  d.blockIt = d.stepping || !d.breakpoints.empty() ? itState(reg(UC_ARM_REG_XPSR)) : 0;
  return false;
}

bool Emulator::debugStopPending() const {
  return debug_ && debug_->stopPending;
}

// Between runs of unicorn: the debugger has the core until it says how the run goes on.
void Emulator::serveHalt() {
  DebugState& d = *debug_;
  d.stopPending = false;
  // A stop from the block hook leaves a stale PC when code hooks exist; the stop knows where the core is.
  setReg(UC_ARM_REG_PC, d.stop.pc | 1u);
  const Resume how = d.debugger != nullptr ? d.debugger->halted(d.stop) : Resume::kContinue;
  if (how == Resume::kKill) {
    setStepping(false);
    stopRun("the debugger ended the run");
  }
  if (how == Resume::kReset) {
    throw ResetRequest();
  }
  setStepping(how == Resume::kStep && d.debugger != nullptr);
  d.resumeAt = pc();
  d.resumeSkip = true;
  if (d.continuing && d.resumeAt != d.continueFrom) {
    d.continuing = false;
  }
}

void Emulator::setStepping(bool stepping) {
  debugState().stepping = stepping;
  updateCodeHook();
}

// A debugger takes its watchpoints out at every stop and puts them back at every resume: the hook stays
// while they are out, and goes at the resume that puts none back.
void Emulator::updateCodeHook() {
  DebugState& d = debugState();
  const bool watching =
      std::any_of(d.watches.begin(), d.watches.end(), [](const DebugState::Watch& w) { return w.active; });
  const bool needed = d.stepping || watching;
  if (needed && !d.stepHookInstalled) {
    if (uc_hook_add(uc_, &d.stepHook, UC_HOOK_CODE, reinterpret_cast<void*>(onDebugCode), this, 1, 0) !=
        UC_ERR_OK) {
      throw Fault("unicorn: cannot add the code hook of a step");
    }
    d.stepHookInstalled = true;
    flushTranslations();
  } else if (!needed && d.stepHookInstalled) {
    uc_hook_del(uc_, d.stepHook);
    d.stepHookInstalled = false;
    flushTranslations();  // full speed again
  }
}

void Emulator::onDebugCode(uc_struct*, uint64_t address, uint32_t, void* self) {
  static_cast<Emulator*>(self)->debugCode(static_cast<uint32_t>(address));
}

// While a step's hook sees every instruction, the breakpoints' hooks leave theirs to it: one call for each
// instruction executed.
void Emulator::onBreakpointCode(uc_struct*, uint64_t address, uint32_t, void* self) {
  Emulator& e = *static_cast<Emulator*>(self);
  if (!e.debug_->stepHookInstalled) {
    e.debugCode(static_cast<uint32_t>(address));
  }
}

void Emulator::onDebugMemory(uc_struct*, int type, uint64_t address, int size, int64_t, void* self) {
  static_cast<Emulator*>(self)->debugMemory(type == UC_MEM_WRITE, static_cast<uint32_t>(address), size);
}

void Emulator::debugCode(uint32_t address) {
  DebugState& d = *debug_;
  if (d.resumeSkip) {
    d.resumeSkip = false;
    if (address == d.resumeAt) {
      return;  // the instruction the core resumed at
    }
  }
  if (d.debugger == nullptr) {
    return;
  }
  const auto found = d.breakpoints.find(address);
  const bool breakpoint = found != d.breakpoints.end() && found->second.active;
  if (!d.stepping && !breakpoint && !d.deferredStop) {
    return;
  }
  if (insideItBlock(address)) {
    if (breakpoint && !d.deferredStop) {
      d.deferredStop = true;
      d.deferred = DebugStop{StopCause::kBreakpoint, 0};
    }
    return;  // the next instruction out of the IT block, or the next block start, stops
  }
  if (d.deferredStop) {
    d.stop = d.deferred;
    d.deferredStop = false;
  } else {
    d.stop = DebugStop{breakpoint ? StopCause::kBreakpoint : StopCause::kStep, 0};
  }
  d.stop.pc = address;
  d.continuing = true;
  d.continueFrom = address;
  d.continueTo = d.blockEnd;
  d.stopPending = true;
  uc_emu_stop(uc_);
}

void Emulator::debugMemory(bool write, uint32_t address, int size) {
  DebugState& d = *debug_;
  if (d.debugger == nullptr || d.deferredStop) {
    return;
  }
  for (const DebugState::Watch& w : d.watches) {
    if (!w.active) {
      continue;
    }
    const bool kindMatches = w.kind == WatchKind::kAccess || (w.kind == WatchKind::kWrite) == write;
    const bool overlaps = address < w.address + w.length && w.address < address + static_cast<uint32_t>(size);
    if (kindMatches && overlaps) {
      // Stopping here would repeat the access on resumption: the stop waits for the next instruction that
      // has a code hook or the next block start, when the access has completed.
      d.deferredStop = true;
      d.deferred = DebugStop{StopCause::kWatchpoint, 0, std::max(address, w.address), w.kind};
      return;
    }
  }
}

// The IT state at `address` of the running block, decoded from the block's start: true when the
// instruction there is inside an IT block (or the decode cannot tell).
bool Emulator::insideItBlock(uint32_t address) const {
  const DebugState& d = *debug_;
  if (address < d.blockStart || address >= d.blockEnd) {
    return true;
  }
  const uint8_t* code = host(d.blockStart, d.blockEnd - d.blockStart);
  if (code == nullptr) {
    return true;
  }
  uint32_t it = d.blockIt;
  uint32_t at = d.blockStart;
  while (at < address) {
    const uint32_t half = code[at - d.blockStart] | code[at - d.blockStart + 1] << 8;
    if ((it & 0xFu) != 0) {
      it = (it & 0x7u) == 0 ? 0 : (it & 0xE0u) | ((it << 1) & 0x1Fu);  // ITAdvance
    } else if ((half & 0xFF00u) == 0xBF00u && (half & 0xFu) != 0) {
      it = half & 0xFFu;  // IT: firstcond and mask
    }
    at += (half >> 11) >= 0x1Du ? 4 : 2;
  }
  return at != address || (it & 0xFu) != 0;
}

}  // namespace linecar::emu
