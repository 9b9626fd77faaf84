// What runs the firmware of a simulated car: the host build against the chip model, or the linecar_fw image
// in the emulator. Both start from reset and reach the same chip model, so the board's devices, the world and
// the operator around it are the same whichever one runs.
#ifndef LINECAR_SIM_HOST_FIRMWARE_RUNNER_H
#define LINECAR_SIM_HOST_FIRMWARE_RUNNER_H

#include <cstdint>

#include "sim/chip/chip.h"

namespace linecar::sim {

// The firmware's variables that carry the steering decision and the drive, under the firmware's own names,
// as a runner reads them (it never writes them). A file that includes the firmware's cam.h on the host
// sees `stat` renamed by its macro; such a file names this field after an #undef stat.
struct FirmwareView {
  int32_t segment = 0;   // 0 normal driving, 1 turn segment, 8 crossing segment
  int32_t stat = 0;      // track state of the last classified frame
  int32_t logSteer = 0;  // the last steering command given to the servo, -127 (left) .. 127 (right)
  int32_t goTo = 0;      // the side a turn goes to: -1 left, 1 right (0 before any)
  // Encoder edges since the steering decision last reset the count (to 0 or 24, at segment boundaries):
  // not the encoder's total.
  uint32_t odometryL = 0;
  uint32_t velocity = 0;  // encoder edges per second, as the motor compensation measures them
  int32_t odoNowL = 0, odoNowR = 0, startPos = 0, endPos = 0;
  int32_t wantedSpeedL = 0, wantedSpeedR = 0;
  bool operator==(const FirmwareView&) const = default;
};

// The track state's name as the firmware's sources spell it: LIR, LIC, LIL, LILR, LILC, LIRC, CROSS, NAN.
const char* trackStateName(int stat);

class FirmwareRunner {
 public:
  virtual ~FirmwareRunner() = default;

  virtual chip::Chip& chip() = 0;
  // Runs the firmware from reset for at most `cycles` bus cycles of model time, or until a callback of the
  // run (a device, the world, the operator) calls endRun(). A runner runs once.
  virtual void run(uint64_t cycles) = 0;
  // Called from inside run(): the run ends as soon as it can (the host build at once, the image at the
  // start of its next block of instructions).
  virtual void endRun() = 0;
  virtual FirmwareView view() const = 0;
  // What the firmware is: "host build" or the image's path.
  virtual const char* name() const = 0;
};

}  // namespace linecar::sim

#endif
