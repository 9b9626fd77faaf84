// Speed of the image emulator: linecar_fw on the emulated Cortex-M4 with the board's devices, driving a track
// in the closed loop (the push-button pressed at 50 ms), for a span of model time in one run, against the
// wall time it takes: MIPS, model cycles per wall second and the real-time ratio.
//   bench_emulator_speed IMAGE [track, default straight] [model seconds, default 10]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "emu/elf_image.h"
#include "emu/emulator.h"
#include "sim/board/car_board.h"
#include "sim/board/push_button.h"
#include "sim/chip/chip.h"
#include "sim/world/closed_loop.h"
#include "sim/world/track.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_emulator_speed IMAGE [track] [model seconds]\n");
    return 64;
  }
  const std::string track = argc > 2 ? argv[2] : "straight";
  const double modelSeconds = argc > 3 ? std::atof(argv[3]) : 10.0;
  try {
    const emu::ElfImage image = emu::ElfImage::load(argv[1]);
    chip::Chip chip;
    board::CarBoard board(chip);
    world::ClosedLoop loop(chip, board.camera(), world::Track::named(track));
    board::PushButton button(chip);
    button.pressBetween(chip::kBusHz / 20, chip::kBusHz / 10);
    emu::Emulator emulator(chip, image);
    const auto start = std::chrono::steady_clock::now();
    emulator.run(static_cast<uint64_t>(modelSeconds * static_cast<double>(chip::kBusHz)));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double model = static_cast<double>(chip.now()) / static_cast<double>(chip::kBusHz);
    std::printf("track %s, model time %.2f s, %llu camera frames, %.2f m driven\n", track.c_str(), model,
                static_cast<unsigned long long>(board.camera().frames()), loop.car().distance());
    std::printf("%llu instructions, %llu cycles executed, %llu skipped\n",
                static_cast<unsigned long long>(emulator.instructions()),
                static_cast<unsigned long long>(emulator.executedCycles()),
                static_cast<unsigned long long>(emulator.skippedCycles()));
    std::printf("wall time %.3f s: %.1f MIPS, %.2f x real time\n", wall,
                static_cast<double>(emulator.instructions()) / wall / 1e6, model / wall);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_emulator_speed: %s\n", e.what());
    return 1;
  }
}
