// The emulator's side of a debugger's requests: its registers and memory as a probe reaches them, the memory
// map, flash programming and the restart; breakpoints, steps and watchpoints are the debug agent's
// (debug_agent.h), which this hands them to.
#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "emu/debug_agent.h"
#include "emu/emulator.h"

namespace linecar::emu {
namespace {

constexpr uint32_t kFlagBits = 0xF80F0000u;  // N Z C V Q and GE[3:0]
constexpr uint32_t kIpsrBits = 0x1FFu;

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

DebugAgent& Emulator::debugAgent() {
  if (!debug_) {
    debug_ = std::make_unique<DebugAgent>(*this);
    attention_.debugger = true;
    debug_->translated = account_.instructions() > 0 || account_.skippedCycles() > 0;
  }
  return *debug_;
}

void Emulator::attachDebugger(Debugger* debugger) {
  debugAgent().attach(debugger);
}

void Emulator::requestHalt() {
  debugAgent().requestHalt();
}

void Emulator::addBreakpoint(uint32_t address) {
  debugAgent().addBreakpoint(address);
}

void Emulator::removeBreakpoint(uint32_t address) {
  debugAgent().removeBreakpoint(address);
}

bool Emulator::addWatchpoint(uint32_t address, uint32_t length, WatchKind kind) {
  return debugAgent().addWatchpoint(address, length, kind);
}

void Emulator::removeWatchpoint(uint32_t address, uint32_t length, WatchKind kind) {
  debugAgent().removeWatchpoint(address, length, kind);
}

void Emulator::clearDebugPoints() {
  debugAgent().clearDebugPoints();
}

uint32_t Emulator::coreRegister(CoreRegister r) const {
  const uint32_t value = reg(unicornId(r));
  return r == CoreRegister::kPc ? value & ~1u : value;
}

void Emulator::setCoreRegister(CoreRegister r, uint32_t value) {
  DebugAgent& d = debugAgent();
  threadRegistersKnown_ = false;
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
      masksKnown_ = false;
      controlKnown_ = false;
      attention_.interruptLook = true;  // PRIMASK and BASEPRI decide what may be taken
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
  attention_.interruptLook = true;  // an NVIC or peripheral write may make an interrupt takeable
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
  vectors_.fill(0);
  debugAgent().translated = true;
  debugAgent().flushTranslations();
  return true;
}

void Emulator::restartFromVectors() {
  setReg(UC_ARM_REG_MSP, memoryWord(0));
  setReg(UC_ARM_REG_PC, memoryWord(4) | 1u);
  masksKnown_ = false;
  controlKnown_ = false;
  threadRegistersKnown_ = false;
}

// ---- hooks ----------------------------------------------------------------------------------------------

}  // namespace linecar::emu
