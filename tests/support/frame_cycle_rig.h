// A car whose frame cycle runs: the host rig, the line camera where the board has it, and the part of
// the board bring-up the frame cycle needs (camera and indicator pins, PIT channel 2 at 857, the camera
// ADC, the motor and servo pins and timers, UART1 on PTE0/PTE1 at 115200 bit/s for the telemetry,
// priorities 1), done as the firmware's bring-up does it, with interrupts masked.
#ifndef LINECAR_TESTS_SUPPORT_FRAME_CYCLE_RIG_H
#define LINECAR_TESTS_SUPPORT_FRAME_CYCLE_RIG_H

#include <array>
#include <functional>

#include "sim/board/line_camera.h"
#include "sim/host/rig.h"

namespace linecar::test {

class FrameCycleRig {
 public:
  FrameCycleRig();

  sim::HostRig& rig() { return rig_; }
  chip::Chip& chip() { return rig_.chip(); }
  board::LineCamera& camera() { return camera_; }

  // Camera samples as ADC codes: sample n of the frame gets code codes(n) (sample 0 is always taken with
  // the sensor's output low, so codes(0) is not used).
  void setSampleCodes(std::function<int(int sample)> codes);
  // Runs until the next frame's processing tick has returned.
  void runFrame();
  // Runs until the frame counter has reached `count` (1..271) in the running or the next frame. The tick
  // after the long processing tick is pending when it returns and runs at once, so 261 is passed, not seen:
  // the run then stops at 262.
  void runToCount(int count);

 private:
  void step();
  sim::HostRig rig_;
  board::LineCamera camera_;
};

}  // namespace linecar::test

#endif
