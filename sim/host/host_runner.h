// The host build of the firmware against the chip model, on a fresh HostRig.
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
  // Where the run starts. Main: SystemInit, then main, as the simulated car has always started the host
  // build. ResetHandler: the reset vector (masks and clears every NVIC line first, then SystemInit and
  // main), as the image starts, for runs that compare the two builds event for event.
  enum class Start { Main, ResetHandler };

  explicit HostRunner(Start start = Start::Main, HostTime time = HostTime::Accesses)
      : start_(start), time_(time) {}
  explicit HostRunner(HostTime time) : HostRunner(Start::Main, time) {}

  chip::Chip& chip() override { return rig_.chip(); }
  chip::HostCpu& cpu() { return rig_.cpu(); }
  void run(uint64_t cycles) override;
  void endRun() override;
  FirmwareView view() const override;
  const char* name() const override { return "host build"; }

 private:
  Start start_;
  HostRig rig_;
  HostTime time_;
};

}  // namespace linecar::sim

#endif
