// The processing tick's cost on the firmware image: runs linecar_fw on the emulated Cortex-M4 and, for a
// number of frames, counts the instructions of the PIT2 entry at count 260 (exposure control, telemetry
// build, line extraction, steering decision, servo and motor output) as the handler's own, so a port C
// entry that preempts it is not counted. The serial port's waits are left out: uart_putchar polls TDRE for
// the 13.6 ms of a frame, a time set by the baud rate, not by the code. Three scenes: a flat floor (no
// edges) and a straight lane with dark borders at pixels 30 and 95, both with the car standing (wanted speeds
// 0), and the car driving the oval in the closed loop after a press of the button, which adds the motor
// output's soft-double compensation (its function list holds the encoder's port C entries too).
//   bench_processing_tick_on_image IMAGE [--frames N]
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>

#include "emu/elf_image.h"
#include "emu/emulator.h"
#include "emu/figures.h"
#include "sim/board/car_board.h"
#include "sim/board/push_button.h"
#include "sim/world/closed_loop.h"
#include "tools/cli/cli.h"

namespace {

struct Scene {
  const char* name;
  board::LineCamera::Scene brightness;  // none: the car on the oval
};

uint64_t handlerInstructions(const emu::Emulator& emulator, const std::string& name) {
  for (const emu::HandlerFigures& h : emulator.handlers()) {
    if (h.name == name) {
      return h.instructions;
    }
  }
  return 0;
}

std::map<std::string, uint64_t> ownInstructions(const emu::Emulator& emulator) {
  std::map<std::string, uint64_t> byName;
  for (const emu::FunctionFigures& f : emulator.functions()) {
    byName[f.name] = f.instructions;
  }
  return byName;
}

void measure(const emu::ElfImage& image, const Scene& scene, int frames) {
  chip::Chip chip;
  board::CarBoard board(chip);
  board::PushButton button(chip);
  std::unique_ptr<world::ClosedLoop> loop;
  if (scene.brightness) {
    board.camera().setScene(scene.brightness);
  } else {
    loop = std::make_unique<world::ClosedLoop>(chip, board.camera(), world::Track::named("oval"));
  }
  emu::Emulator emulator(chip, image);
  const uint32_t tick = image.symbol("PIT2_IRQHandler").address;
  const uint64_t second = chip::kBusHz;
  emulator.run(second / 10);  // bring-up and the first frames, while the exposure settles
  if (loop) {
    button.press();  // sets the car going: the motor output then computes its compensation
    emulator.run(second / 20);
    button.release();
  }

  uint64_t total = 0;
  uint64_t most = 0;
  std::map<std::string, uint64_t> perFunction;
  for (int frame = 0; frame < frames; ++frame) {
    do {
      emulator.run(1);  // off the block start where the last runTo stopped
      if (!emulator.runTo(tick, second)) {
        throw std::runtime_error("no PIT2 tick within a second of model time");
      }
    } while (emulator.read<int>("counter") != 260);
    const uint64_t before = handlerInstructions(emulator, "PIT2_IRQHandler");
    const std::map<std::string, uint64_t> functionsBefore = ownInstructions(emulator);
    // Entered at count 260; the next entry is count 261, tail-chained as the channel expired meanwhile.
    emulator.run(1);
    if (!emulator.runTo(tick, second)) {
      throw std::runtime_error("the processing tick did not end within a second of model time");
    }
    std::map<std::string, uint64_t> functionsAfter = ownInstructions(emulator);
    uint64_t waits = 0;
    for (auto& [name, instructions] : functionsAfter) {
      const auto was = functionsBefore.find(name);
      const uint64_t delta = instructions - (was == functionsBefore.end() ? 0 : was->second);
      if (name == "uart_putchar") {
        waits = delta;
      } else if (delta != 0) {
        perFunction[name] += delta;
      }
    }
    const uint64_t instructions = handlerInstructions(emulator, "PIT2_IRQHandler") - before - waits;
    total += instructions;
    most = std::max(most, instructions);
  }

  fmt::print(
      "{}: processing tick without uart_putchar, over {} frames: {:.1f} instructions on average, "
      "at most {}\n",
      scene.name, frames, static_cast<double>(total) / frames, most);
  std::multimap<uint64_t, std::string, std::greater<>> ranked;
  for (const auto& [name, instructions] : perFunction) {
    ranked.emplace(instructions, name);
  }
  for (const auto& [instructions, name] : ranked) {
    fmt::print("  {:<44} {:9.1f} per frame\n", emu::readable(name).substr(0, 44),
               static_cast<double>(instructions) / frames);
  }
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Counts the instructions of the firmware image's processing tick, per frame and per function."};
  linecar::cli::style(app);
  std::string imagePath;
  int frames = 20;
  app.add_option("image", imagePath, "the firmware ELF (linecar_fw)")->required()->check(CLI::ExistingFile);
  app.add_option("--frames", frames, "frames to measure")->check(linecar::cli::between(1, 1000));
  if (const std::optional<int> status = linecar::cli::parse(app, argc, argv)) {
    return *status;
  }
  try {
    const emu::ElfImage image = emu::ElfImage::load(imagePath);
    const Scene scenes[] = {
        {"flat floor", [](int) { return 0.7; }},
        {"straight lane",
         [](int pixel) { return (pixel >= 29 && pixel <= 31) || (pixel >= 94 && pixel <= 96) ? 0.07 : 0.7; }},
        {"oval, closed loop", nullptr},
    };
    for (const Scene& scene : scenes) {
      measure(image, scene, frames);
    }
    return 0;
  } catch (const std::exception& e) {
    fmt::print(stderr, "bench_processing_tick_on_image: {}\n", e.what());
    return 1;
  }
}
