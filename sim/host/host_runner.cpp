#include "sim/host/host_runner.h"

#include <optional>

#include "sim/chip/host_cpu.h"
#include "sim/host/image_cycles.h"

// Firmware headers after the system headers.
#include "Project_Settings/Startup_Code/startup_MK20D5.h"
#include "Project_Settings/Startup_Code/system_MK20D5.h"
#include "Sources/main.h"
#include "Sources/modules/cam.h"
#include "Sources/modules/drive.h"
#include "Sources/modules/logger.h"
#include "Sources/modules/port.h"

// The firmware's main; on the host main.h gives it another symbol.
static int (*const firmwareMain)(void) = main;
#undef main

namespace linecar::sim {

void HostRunner::run(uint64_t cycles) {
  std::optional<ImageCycleRule> rule;
  if (time_ == HostTime::ImageCycles) {
    rule.emplace(rig_.cpu(), builtImageCycles());
  }
  if (start_ == Start::ResetHandler) {
    rig_.run([] { Reset_Handler(); }, cycles);
    return;
  }
  rig_.run(
      [] {
        SystemInit();
        firmwareMain();
      },
      cycles);
}

void HostRunner::endRun() {
  // Unwinds out of the firmware, from inside the register access that led here, to run().
  throw chip::RunEnded();
}

FirmwareView HostRunner::view() const {
  // In the order of FirmwareView's fields (cam.h renames stat on the host, so they are not named here).
  return FirmwareView{segment, stat,    logSteer, goTo,   odometryL,    velocity,
                      odoNowL, odoNowR, startPos, endPos, wantedSpeedL, wantedSpeedR};
}

}  // namespace linecar::sim
