// The host build of the firmware against the chip model, on a fresh HostRig.
#ifndef LINECAR_SIM_HOST_HOST_RUNNER_H
#define LINECAR_SIM_HOST_HOST_RUNNER_H

#include "sim/host/firmware_runner.h"
#include "sim/host/rig.h"

namespace linecar::sim {

class HostRunner : public FirmwareRunner {
 public:
  // Where the run starts. Main: SystemInit, then main, as the simulated car has always started the host
  // build. ResetHandler: the reset vector (masks and clears every NVIC line first, then SystemInit and
  // main), as the image starts, for runs that compare the two builds event for event.
  enum class Start { Main, ResetHandler };

  explicit HostRunner(Start start = Start::Main) : start_(start) {}

  chip::Chip& chip() override { return rig_.chip(); }
  void run(uint64_t cycles) override;
  void endRun() override;
  FirmwareView view() const override;
  const char* name() const override { return "host build"; }

 private:
  Start start_;
  HostRig rig_;
};

}  // namespace linecar::sim

#endif
