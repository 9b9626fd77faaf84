// The board's devices played by a script instead of a world: the camera shows each frame's scripted view
// whatever the integration time, the encoder, button, receiver and host link act at the start of each frame
// (the SI pulse), the accelerometer replays its table sample by sample. After each frame's processing the
// board records what the firmware put on its outputs, so that two runs can be compared frame by frame.
#ifndef LINECAR_SIM_SCENE_SCRIPTED_BOARD_H
#define LINECAR_SIM_SCENE_SCRIPTED_BOARD_H

#include <cstdint>
#include <functional>
#include <vector>

#include "sim/board/car_board.h"
#include "sim/board/push_button.h"
#include "sim/board/rc_receiver.h"
#include "sim/board/wheel_encoder.h"
#include "sim/chip/chip.h"
#include "sim/scene/scene_script.h"

namespace scene {

// The firmware's outputs after one frame's processing, read at the next frame's SI pulse.
struct FrameOutputs {
  uint32_t servoCompare = 0;   // FTM1 channel 1 CnV
  uint32_t motorCompare1 = 0;  // FTM0 channel 1 CnV (PTA4 / PTC2)
  uint32_t motorCompare2 = 0;  // FTM0 channel 2 CnV (PTA5 / PTC3)
  uint32_t motorMux = 0;       // MUX fields of PTA4, PTA5, PTC2, PTC3, four bits each
  uint32_t outputLevels = 0;   // PTB2, PTB3, PTD2, PTD3 as bits 0..3
  uint32_t ptdChanges = 0;     // level changes of PTD2 and PTD3 during the frame (the stop pulses)
  bool operator==(const FrameOutputs&) const = default;
};

class ScriptedBoard {
 public:
  ScriptedBoard(chip::Chip& chip, const Script& script);

  board::HostSerial& host() { return board_.host(); }
  // Frames whose processing is complete (their outputs are recorded).
  int framesDone() const { return static_cast<int>(outputs_.size()); }
  const std::vector<FrameOutputs>& outputs() const { return outputs_; }
  // Called after each recorded frame with the number of frames done.
  void onFrameDone(std::function<void(int)> callback) { onFrameDone_ = std::move(callback); }

 private:
  void frameStart();
  FrameOutputs readOutputs();
  static void train(board::RcChannel& channel, const Pulses& pulses);

  chip::Chip& chip_;
  const Script& script_;
  board::CarBoard board_;
  board::PushButton button_;
  board::WheelEncoder encoder_;
  board::RcReceiver receiver_;
  chip::Event release_;
  int siPulses_ = 0;
  size_t sample_ = 0;
  uint32_t ptdChanges_ = 0;
  std::vector<FrameOutputs> outputs_;
  std::function<void(int)> onFrameDone_;
};

}  // namespace scene

#endif
