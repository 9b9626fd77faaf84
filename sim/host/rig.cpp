#include "sim/host/rig.h"

#include <stdexcept>

#include "Project_Settings/Startup_Code/startup_MK20D5.h"
#include "sim/host/firmware_state.h"

// The host build has no linker-placed stack; the vector table's first word points here.
extern "C" {
char __StackTop[1];
}

namespace linecar::host {
namespace {

bool g_rigExists = false;

}  // namespace

HostRig::HostRig() {
  if (g_rigExists) {
    throw std::logic_error("only one HostRig may exist at a time: the firmware's globals are shared");
  }
  g_rigExists = true;
  restoreFirmwareState();
  cpu_.setVectorTable(vector_table, Default_Handler);
  linecar::host::installBus(this);
}

HostRig::~HostRig() {
  linecar::host::installBus(nullptr);
  g_rigExists = false;
}

uint32_t HostRig::read(uint32_t address, unsigned size) {
  // The wait loops' status registers, most of the reads, on a path of their own that calls nothing
  // between events; every other read goes to its block, after the charge that a time rule left (readBlock).
  uint32_t value = 0;
  if (cpu_.pendingCharge() == 0) {
    if (chip_.readStatus(address, size, value)) {
      return cpu_.afterStatusRead(address, value);
    }
    return cpu_.afterRead(chip_.readOther(address, size));
  }
  return readBlock(address, size);
}

uint32_t HostRig::readBlock(uint32_t address, unsigned size) {
  cpu_.beforeAccess();
  // Any register, a status register too: readOther reads it through its block as read() would.
  return cpu_.afterRead(chip_.readOther(address, size));
}

void HostRig::write(uint32_t address, uint32_t value, unsigned size) {
  cpu_.beforeAccess();
  chip_.write(address, value, size);
  cpu_.afterWrite();
}

bool HostRig::run(const std::function<void()>& code, uint64_t cycles) {
  cpu_.setDeadline(chip_.now() + cycles);
  try {
    code();
  } catch (const chip::RunEnded&) {
    cpu_.clearDeadline();
    return false;
  }
  cpu_.clearDeadline();
  return true;
}

}  // namespace linecar::host
