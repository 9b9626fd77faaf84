// The emulator's debugging side, an observer of its block starts (and, through unicorn's code and memory
// hooks, of the instructions and accesses while a step or a watchpoint needs them): halts, breakpoints,
// single steps and watchpoints, stopping between two instructions without changing the run. Made when a
// debugger first asks for something; without one the block start pays one pointer test.
#ifndef LINECAR_EMU_DEBUG_AGENT_H
#define LINECAR_EMU_DEBUG_AGENT_H

#include <cstdint>

#include "emu/debug.h"
#include "emu/debug_state.h"

struct uc_struct;

namespace linecar::emu {

class Emulator;

class DebugAgent : public DebugState {
 public:
  explicit DebugAgent(Emulator& emulator);

  void attach(Debugger* debugger);
  void requestHalt();
  void addBreakpoint(uint32_t address);
  void removeBreakpoint(uint32_t address);
  bool addWatchpoint(uint32_t address, uint32_t length, WatchKind kind);
  void removeWatchpoint(uint32_t address, uint32_t length, WatchKind kind);
  void clearDebugPoints();
  // The block hook's part: true when it is done with the block (a halt, or the rest of a block stopped
  // inside, counted already).
  bool block(uint64_t address, uint32_t size);
  // A run ended for a stop that serveHalt hands to the debugger.
  bool haltPending() const;
  void serveHalt();
  void flushTranslations();

 private:
  void debugCode(uint32_t address);
  void debugMemory(bool write, uint32_t address, int size);
  bool insideItBlock(uint32_t address) const;
  void setStepping(bool stepping);
  // The code hook that sees every instruction: in place while a step runs or a watchpoint is set.
  void updateCodeHook();
  static void onDebugCode(uc_struct* uc, uint64_t address, uint32_t size, void* self);
  static void onBreakpointCode(uc_struct* uc, uint64_t address, uint32_t size, void* self);
  static void onDebugMemory(uc_struct* uc, int type, uint64_t address, int size, int64_t value, void* self);

  Emulator& e_;
};

}  // namespace linecar::emu

#endif
