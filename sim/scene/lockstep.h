// The same script run by two builds of the firmware: the host build against the chip model (HostRunner from
// the reset vector), and the linecar_fw image in the emulator (ImageRunner, timed by the host build's rule),
// each with its own chip model and scripted board. A run keeps, per frame, the telemetry bytes the car sent,
// its outputs, and the firmware's view, so that the two can be compared field by field.
#ifndef LINECAR_SIM_SCENE_LOCKSTEP_H
#define LINECAR_SIM_SCENE_LOCKSTEP_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "emu/elf_image.h"
#include "sim/host/firmware_runner.h"
#include "sim/scene/scene_script.h"
#include "sim/scene/scripted_board.h"

namespace scene {

struct FrameRecord {
  uint64_t time = 0;               // model time of the frame's end (the next SI pulse), bus cycles
  std::vector<uint8_t> telemetry;  // the bytes UART1 sent during this frame
  FrameOutputs outputs;
  linecar::sim::FirmwareView state;  // after the frame's processing
};

struct Run {
  std::vector<FrameRecord> frames;
};

// Runs the firmware from reset until `frames` frames are processed (or a model-time budget is spent).
Run runHostBuild(const Script& script, int frames);
Run runImage(const Script& script, const emu::ElfImage& image, int frames);

struct Difference {
  int frame = 0;  // 1 is the first frame processed
  std::string field;
  std::string first, second;
};

// The first frame, and within it the first field, in which the runs differ; a run that ends early differs
// at its first missing frame.
std::optional<Difference> firstDifference(const Run& a, const Run& b);

}  // namespace scene

#endif
