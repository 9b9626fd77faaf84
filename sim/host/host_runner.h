// The host build of the firmware against the chip model: SystemInit, then main, on a fresh HostRig.
#ifndef LINECAR_SIM_HOST_HOST_RUNNER_H
#define LINECAR_SIM_HOST_HOST_RUNNER_H

#include "sim/host/firmware_runner.h"
#include "sim/host/rig.h"

namespace linecar::sim {

// How the host build's own code takes model time. Accesses: none; each register access costs the host
// core's 4 bus cycles (the rule the scripted-scene lockstep shares with the image, and that the host-model
// tests time by). ImageCycles: besides, each firmware function's return charges its mean own cycles in the
// image (sim/host/image_cycles.h), so frames last about as long as the image's.
enum class HostTime { Accesses, ImageCycles };

class HostRunner : public FirmwareRunner {
 public:
  explicit HostRunner(HostTime time = HostTime::Accesses) : time_(time) {}
  chip::Chip& chip() override { return rig_.chip(); }
  chip::HostCpu& cpu() { return rig_.cpu(); }
  void run(uint64_t cycles) override;
  void endRun() override;
  FirmwareView view() const override;
  const char* name() const override { return "host build"; }

 private:
  HostRig rig_;
  HostTime time_;
};

}  // namespace linecar::sim

#endif
