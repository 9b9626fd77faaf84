// A scripted scene: what the car's inputs do, frame by frame, with no world behind them. The camera sees a
// fixed picture per frame whatever the integration time, and wheel-encoder edges, receiver pulses, console
// bytes, button presses and accelerometer samples come at frame counts and sample counts, not at model times.
// The same script therefore means the same inputs to any build of the firmware that keeps the same frame
// cycle, which is what lets two builds be compared frame for frame.
#ifndef LINECAR_SIM_SCENE_SCENE_SCRIPT_H
#define LINECAR_SIM_SCENE_SCENE_SCRIPT_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/board/mma8451.h"

namespace linecar::scene {

// Where the camera sees dark lines in one frame, by sample index (1..127, the firmware's windows: right
// 1..50, centre 50..77, left 78..127); 0 for no line.
struct View {
  int right = 0;
  int centre = 0;
  int left = 0;
};

// A receiver channel's pulse train from this frame on: high time and period in bus cycles; a period of 0
// holds the channel low (switched off).
struct Pulses {
  uint64_t high = 0;
  uint64_t period = 0;
};

struct FrameEvents {
  View view;
  int encoderEdges = 0;            // level changes during this frame's ticks, before its processing
  bool pressButton = false;        // pressed at the frame's start, released within the frame
  std::string console;             // bytes the host sends at the frame's start
  std::optional<Pulses> drive;     // a new train on the drive channel (PTD4)
  std::optional<Pulses> steering;  // a new train on the steering channel (PTC8)
};

struct Script {
  std::vector<FrameEvents> frames;
  // Accelerometer readings, one per sample the firmware takes, in order; the last repeats.
  std::vector<board::Acceleration> accelerations;
};

// A script of `frames` frames drawn from `seed`: stretches of line views of every kind the steering
// decision tells apart (lane, one border, centre line, none, all three), held for a few to many frames, with
// the encoder running at changing rates so that odometry marks age past their limits, the button pressed
// after the car stopped, the image switched between raw and edges, receiver trains now and then.
Script drawScript(uint64_t seed, int frames);

}  // namespace linecar::scene

#endif
