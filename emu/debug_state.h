// The emulator's debugging state: breakpoints, watchpoints, the step in progress, the stop to serve, and
// what the block and code hooks need to stop between two instructions without changing the run.
#ifndef LINECAR_EMU_DEBUG_STATE_H
#define LINECAR_EMU_DEBUG_STATE_H

#include <unicorn/unicorn.h>

#include <cstdint>
#include <map>
#include <vector>

#include "emu/debug.h"

namespace linecar::emu {

struct DebugState {
  // A debugger removes its breakpoints and watchpoints at every stop and puts them back at every resume:
  // a removed one keeps its hook, inactive, so putting it back needs no new translation of the code.
  struct Breakpoint {
    uc_hook hook;
    bool active;
  };
  struct Watch {
    uint32_t address;
    uint32_t length;
    WatchKind kind;
    uc_hook hook;
    bool active;
  };

  Debugger* debugger = nullptr;
  bool translated = true;  // blocks ran since the last flush of the translations
  uint64_t nextPoll = 0;
  bool haltRequested = false;

  std::map<uint32_t, Breakpoint> breakpoints;
  std::vector<Watch> watches;
  bool stepping = false;
  bool stepHookInstalled = false;
  uc_hook stepHook = 0;

  // A stop that has to wait for the next block start: a watched access (the store completes first) or a
  // breakpoint inside an IT block.
  bool deferredStop = false;
  DebugStop deferred;

  // The translation block that runs, and the IT state at its start: unicorn keeps the IT state of the
  // instructions inside a block to itself, so a stop inside one is only safe where this decodes it as 0.
  uint32_t blockStart = 0;
  uint32_t blockEnd = 0;
  uint8_t blockIt = 0;

  // A stop inside a block leaves the rest of it counted already (a block's instructions are counted when it
  // starts): the resumed run's blocks up to continueTo are that rest, neither counted again nor a place
  // where an interrupt is taken.
  bool continuing = false;
  uint32_t continueFrom = 0;
  uint32_t continueTo = 0;

  // The instruction the core resumes at executes before any breakpoint there stops it again.
  bool resumeSkip = false;
  uint32_t resumeAt = 0;

  bool stopPending = false;
  DebugStop stop;
};

}  // namespace linecar::emu

#endif
