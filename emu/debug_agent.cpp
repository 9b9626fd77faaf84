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

#include "emu/debug_agent.h"
#include "emu/emulator.h"

namespace linecar::emu {
namespace {

constexpr uint32_t kItBitsLow = 0x06000000u;   // xPSR IT[1:0] at bits 26:25
constexpr uint32_t kItBitsHigh = 0x0000FC00u;  // IT[7:2] at bits 15:10

uint8_t itState(uint32_t xpsr) {
  return static_cast<uint8_t>(((xpsr & kItBitsLow) >> 25) | ((xpsr & kItBitsHigh) >> 8));
}

bool inWindow(uint32_t address, uint32_t size, uint32_t base, uint32_t windowSize) {
  return address - base < windowSize && size <= windowSize - (address - base);
}

}  // namespace

DebugAgent::DebugAgent(Emulator& emulator) : e_(emulator) {}

// Code hooks and the memory hooks' slow path are compiled into the translated blocks, so a new hook needs the
// code translated again. A flush costs milliseconds: none while nothing ran since the last one.
// (Unicorn 2.0.1's removal of one range's translations, uc_ctl_remove_cache, is no substitute: with it a run
// resumed after a breakpoint was set did not advance in 2 of 3 runs of the server's reconnect test.)
void DebugAgent::flushTranslations() {
  DebugState& d = *this;
  if (d.translated) {
    // The translation cache by its control: 2.0.1's uc_ctl_flush_tlb is this, 2.1's flushes only the TLB.
    uc_ctl(e_.uc_, UC_CTL_WRITE(UC_CTL_TB_FLUSH, 0));
    d.translated = false;
  }
}

void DebugAgent::attach(Debugger* debugger) {
  DebugState& d = *this;
  if (debugger == nullptr) {
    clearDebugPoints();
    setStepping(false);
    d.haltRequested = false;
  }
  d.debugger = debugger;
  d.nextPoll = e_.chip_.now();
}

void DebugAgent::requestHalt() {
  haltRequested = true;
}

void DebugAgent::addBreakpoint(uint32_t address) {
  DebugState& d = *this;
  address &= ~1u;
  if (const auto found = d.breakpoints.find(address); found != d.breakpoints.end()) {
    found->second.active = true;
    return;
  }
  uc_hook hook = 0;
  if (uc_hook_add(e_.uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(onBreakpointCode), this, address,
                  address) != UC_ERR_OK) {
    throw Fault("unicorn: cannot add the code hook of a breakpoint");
  }
  d.breakpoints.emplace(address, DebugState::Breakpoint{hook, true});
  flushTranslations();  // the code is translated again, with the hook
}

void DebugAgent::removeBreakpoint(uint32_t address) {
  DebugState& d = *this;
  if (const auto found = d.breakpoints.find(address & ~1u); found != d.breakpoints.end()) {
    found->second.active = false;
  }
}

bool DebugAgent::addWatchpoint(uint32_t address, uint32_t length, WatchKind kind) {
  if (length == 0 || !inWindow(address, length, kSramBase, kSramSize)) {
    return false;
  }
  DebugState& d = *this;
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
  if (uc_hook_add(e_.uc_, &hook, type, reinterpret_cast<void*>(onDebugMemory), this,
                  std::max(address, kSramBase + 7u) - 7u, address + length - 1u) != UC_ERR_OK) {
    throw Fault("unicorn: cannot add the memory hook of a watchpoint");
  }
  d.watches.push_back(DebugState::Watch{address, length, kind, hook, true});
  flushTranslations();  // every load or store takes the slow path that calls memory hooks
  updateCodeHook();
  return true;
}

void DebugAgent::removeWatchpoint(uint32_t address, uint32_t length, WatchKind kind) {
  for (DebugState::Watch& w : watches) {
    if (w.address == address && w.length == length && w.kind == kind) {
      w.active = false;
    }
  }
}

void DebugAgent::clearDebugPoints() {
  DebugState& d = *this;
  if (d.breakpoints.empty() && d.watches.empty()) {
    return;
  }
  for (const auto& [address, breakpoint] : d.breakpoints) {
    uc_hook_del(e_.uc_, breakpoint.hook);
  }
  for (const DebugState::Watch& w : d.watches) {
    uc_hook_del(e_.uc_, w.hook);
  }
  d.breakpoints.clear();
  d.watches.clear();
  d.deferredStop = false;
  updateCodeHook();
  flushTranslations();  // full speed again
}

bool DebugAgent::block(uint64_t address, uint32_t size) {
  DebugState& d = *this;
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
      const Block& beyond = e_.decode(d.continueTo, end - d.continueTo);
      e_.masksKnown_ = e_.masksKnown_ && !beyond.writesMasks;
      e_.controlKnown_ = e_.controlKnown_ && !beyond.writesControl;
      const uint64_t cycles = e_.account(beyond);
      if (e_.timeModel_ == Emulator::Timing::Instructions) {
        e_.advanceClock(cycles);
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
    } else if (e_.chip_.now() >= d.nextPoll) {
      d.nextPoll = e_.chip_.now() + Debugger::kPollCycles;
      if (d.debugger->poll()) {
        d.stop = DebugStop{StopCause::kHaltRequest, at};
        halt = true;
      }
    }
    if (halt) {
      d.deferredStop = false;
      d.haltRequested = false;
      d.stopPending = true;
      uc_emu_stop(e_.uc_);
      return true;
    }
  }
  d.blockStart = at;
  d.blockEnd = at + size;
  // Only a stop inside the block needs its starting IT state (not 0 only after a block that ended inside
  // an IT block at a page boundary).
  d.blockIt = d.stepping || !d.breakpoints.empty() ? itState(e_.reg(UC_ARM_REG_XPSR)) : 0;
  return false;
}

bool DebugAgent::haltPending() const {
  return stopPending;
}

// Between runs of unicorn: the debugger has the core until it says how the run goes on.
void DebugAgent::serveHalt() {
  DebugState& d = *this;
  d.stopPending = false;
  // A stop from the block hook leaves a stale PC when code hooks exist; the stop knows where the core is.
  e_.setReg(UC_ARM_REG_PC, d.stop.pc | 1u);
  const Resume how = d.debugger != nullptr ? d.debugger->halted(d.stop) : Resume::kContinue;
  if (how == Resume::kKill) {
    setStepping(false);
    e_.stopRun("the debugger ended the run");
  }
  if (how == Resume::kReset) {
    throw ResetRequest();
  }
  setStepping(how == Resume::kStep && d.debugger != nullptr);
  d.resumeAt = e_.pc();
  d.resumeSkip = true;
  if (d.continuing && d.resumeAt != d.continueFrom) {
    d.continuing = false;
  }
}

void DebugAgent::setStepping(bool stepping) {
  DebugState::stepping = stepping;
  updateCodeHook();
}

// A debugger takes its watchpoints out at every stop and puts them back at every resume: the hook stays
// while they are out, and goes at the resume that puts none back.
void DebugAgent::updateCodeHook() {
  DebugState& d = *this;
  const bool watching =
      std::any_of(d.watches.begin(), d.watches.end(), [](const DebugState::Watch& w) { return w.active; });
  const bool needed = d.stepping || watching;
  if (needed && !d.stepHookInstalled) {
    if (uc_hook_add(e_.uc_, &d.stepHook, UC_HOOK_CODE, reinterpret_cast<void*>(onDebugCode), this, 1, 0) !=
        UC_ERR_OK) {
      throw Fault("unicorn: cannot add the code hook of a step");
    }
    d.stepHookInstalled = true;
    flushTranslations();
  } else if (!needed && d.stepHookInstalled) {
    uc_hook_del(e_.uc_, d.stepHook);
    d.stepHookInstalled = false;
    flushTranslations();  // full speed again
  }
}

void DebugAgent::onDebugCode(uc_struct*, uint64_t address, uint32_t, void* self) {
  static_cast<DebugAgent*>(self)->debugCode(static_cast<uint32_t>(address));
}

// While a step's hook sees every instruction, the breakpoints' hooks leave theirs to it: one call for each
// instruction executed.
void DebugAgent::onBreakpointCode(uc_struct*, uint64_t address, uint32_t, void* self) {
  DebugAgent& e = *static_cast<DebugAgent*>(self);
  if (!e.stepHookInstalled) {
    e.debugCode(static_cast<uint32_t>(address));
  }
}

void DebugAgent::onDebugMemory(uc_struct*, int type, uint64_t address, int size, int64_t, void* self) {
  static_cast<DebugAgent*>(self)->debugMemory(type == UC_MEM_WRITE, static_cast<uint32_t>(address), size);
}

void DebugAgent::debugCode(uint32_t address) {
  DebugState& d = *this;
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
  uc_emu_stop(e_.uc_);
}

void DebugAgent::debugMemory(bool write, uint32_t address, int size) {
  DebugState& d = *this;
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
bool DebugAgent::insideItBlock(uint32_t address) const {
  const DebugState& d = *this;
  if (address < d.blockStart || address >= d.blockEnd) {
    return true;
  }
  const uint8_t* code = e_.host(d.blockStart, d.blockEnd - d.blockStart);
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
