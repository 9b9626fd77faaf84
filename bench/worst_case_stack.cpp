// The image's worst-case stack: linecar_fw on the emulated Cortex-M4 with every source of interrupts busy
// (the camera's frames, the accelerometer sampled at 400 Hz, both receiver channels pulsing, the push-button,
// console commands on UART1) for a span of model time, each context's own deepest stack use measured (from
// the stack pointer before its exception frame to the deepest word it wrote), and the deepest nesting the
// interrupt priorities allow composed from them: thread mode, then for each preemption priority level from
// the least to the most urgent the level's deepest handler, each preempting the one before at that one's
// deepest point, plus the word that may 8-align each exception frame.
//   bench_worst_case_stack IMAGE [model seconds, default 3]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "emu/elf_image.h"
#include "emu/emulator.h"
#include "sim/board/car_board.h"
#include "sim/board/push_button.h"
#include "sim/board/rc_receiver.h"
#include "sim/chip/chip.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_worst_case_stack IMAGE [model seconds]\n");
    return 64;
  }
  const double seconds = argc > 2 ? std::atof(argv[2]) : 3.0;
  try {
    const emu::ElfImage image = emu::ElfImage::load(argv[1]);
    chip::Chip chip;
    board::CarBoard board(chip);
    // A straight lane: dark borders at pixels 30 and 95.
    board.camera().setScene(
        [](int pixel) { return (pixel >= 29 && pixel <= 31) || (pixel >= 94 && pixel <= 96) ? 0.07 : 0.7; });
    board::RcReceiver receiver(chip);
    board::PushButton button(chip);
    button.pressBetween(chip::kBusHz / 20, chip::kBusHz / 10);
    emu::Emulator emulator(chip, image);
    emulator.measureStackPerContext();
    emulator.run(chip::kBusHz / 20);
    receiver.steering().setPulses(72'000, 888'000);  // 1.5 ms in 20 ms
    receiver.drive().setPulses(86'400, 873'600);     // 1.8 ms in 20 ms
    const uint64_t end = static_cast<uint64_t>(seconds * static_cast<double>(chip::kBusHz));
    for (int slice = 0; chip.now() < end; ++slice) {
      board.host().send(slice % 2 == 0 ? "1" : "0");  // the console switches the telemetry image
      emulator.run(std::min<uint64_t>(chip::kBusHz / 4, end - chip.now()));
    }

    std::printf("model time %.2f s, %llu frames; deepest nesting seen %d, stack high-water mark %u bytes\n\n",
                static_cast<double>(chip.now()) / static_cast<double>(chip::kBusHz),
                static_cast<unsigned long long>(board.camera().frames()), emulator.maxNesting(),
                emulator.stackHighWater());
    std::printf("%-22s %8s %10s\n", "context", "level", "own bytes");
    // The deepest handler of each preemption level; a level's handlers never preempt each other.
    std::map<int, emu::StackUse, std::greater<>> levels;
    uint32_t chain = 0;
    for (const emu::StackUse& u : emulator.stackUse()) {
      // The firmware's levels 0..15: the upper four bits of the priority register.
      const int priority =
          u.exception == 0 ? chip::kThreadPriority : chip.nvic().priority(u.exception - 16) >> 4;
      std::printf("%-22s %8s %10u\n", u.name.c_str(),
                  u.exception == 0 ? "-" : std::to_string(priority).c_str(), u.bytes);
      if (u.exception == 0) {
        chain += u.bytes;
      } else if (levels[priority].bytes < u.bytes) {
        levels[priority] = u;
      }
    }
    std::printf("\nworst case: thread mode");
    for (const auto& [priority, u] : levels) {
      std::printf(" <- %s (%d)", u.name.c_str(), priority);
      chain += u.bytes + 4;  // 4: the realignment word its frame may need
    }
    std::printf("\n            %u bytes of the %u-byte stack (%.0f %%), %u bytes left\n", chain,
                emulator.stackSize(), 100.0 * chain / emulator.stackSize(),
                chain <= emulator.stackSize() ? emulator.stackSize() - chain : 0);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_worst_case_stack: %s\n", e.what());
    return 1;
  }
}
