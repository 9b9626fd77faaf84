// A fresh car on the host: the chip model, the host core, and the firmware's globals at their reset values,
// with the firmware's register accesses routed to this chip. One rig exists at a time.
#ifndef LINECAR_SIM_HOST_RIG_H
#define LINECAR_SIM_HOST_RIG_H

#include <cstdint>
#include <functional>

#include "platform/host_bus.h"
#include "sim/chip/chip.h"
#include "sim/chip/host_cpu.h"

namespace linecar::host {

class HostRig : private linecar::host::Bus {
 public:
  HostRig();
  ~HostRig() override;
  HostRig(const HostRig&) = delete;
  HostRig& operator=(const HostRig&) = delete;

  chip::Chip& chip() { return chip_; }
  chip::HostCpu& cpu() { return cpu_; }

  // Runs firmware code that may never return (main, a busy-wait) for at most `cycles` bus cycles of model
  // time. True if it returned by itself.
  bool run(const std::function<void()>& code, uint64_t cycles);
  // Lets time pass in thread mode, taking interrupts as they come.
  void idleFor(uint64_t cycles) { cpu_.idleFor(cycles); }

 private:
  uint32_t read(uint32_t address, unsigned size) override;
  // A read after the charge that a time rule left.
  [[gnu::noinline]] uint32_t readBlock(uint32_t address, unsigned size);
  void write(uint32_t address, uint32_t value, unsigned size) override;
  void setPrimask(bool masked) override { cpu_.setPrimask(masked); }
  uint32_t pollAgain(uint32_t most) override { return cpu_.pollAgain(most); }

  chip::Chip chip_;
  chip::HostCpu cpu_{chip_};
};

}  // namespace linecar::host

#endif
