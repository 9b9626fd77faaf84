// The pin handlers' cost on the firmware image itself: runs linecar_fw on the emulated Cortex-M4 with the
// receiver's two channels pulsing (1.5 ms high in 20 ms on PTC8, 1.8 ms in 20 ms on PTD4) for one second
// of model time and prints the instructions per entry of PORTC_IRQHandler and PORTD_IRQHandler, and per
// call of the receiver tick, and how the drive channel's command holds up: with both channels rising at the
// same instant (the drive edge then waits behind the steering channel's handler, which port C's priority
// equal to port D's lets finish first), and with the drive train 1.5 ms behind, as an ordinary receiver
// puts out its channels one after the other. Every instruction takes at least
// one cycle on the M4.
//   bench_port_handlers_on_image [build/firmware/linecar_fw]
#include <cstdio>
#include <map>
#include <string>

#include "emu/elf_image.h"
#include "emu/emulator.h"
#include "sim/board/car_board.h"
#include "sim/board/rc_receiver.h"

namespace {

// One second of the receiver on the image, the drive train starting `driveDelay` bus cycles after the
// steering train's (0: both channels rise together; an ordinary receiver puts its channels out one after
// the other, the next starting as the one before ends).
void measure(const emu::ElfImage& image, uint64_t driveDelay, bool handlerFigures) {
  chip::Chip chip;
  board::CarBoard board(chip);
  // A straight track: dark borders at pixels 30 and 95 of a light floor, so the steering decision stays
  // in normal driving and writes no wheel speeds.
  board.camera().setScene(
      [](int pixel) { return (pixel >= 29 && pixel <= 31) || (pixel >= 94 && pixel <= 96) ? 0.07 : 0.7; });
  board::RcReceiver receiver(chip);
  emu::Emulator emulator(chip, image);
  emulator.run(48'000'000 / 20);  // 50 ms: bring-up and the first frames
  receiver.steering().setPulses(72'000, 888'000);
  emulator.run(driveDelay);
  receiver.drive().setPulses(86'400, 873'600);
  // The drive channel's command, looked at every millisecond: 0.0989 gives 119.
  int stopped = 0;
  std::map<int, int> commanded;  // ms at each non-zero speed
  for (int ms = 0; ms < 1000; ++ms) {
    emulator.run(48'000);
    const char speed = emulator.read<char>("wantedSpeedL");
    if (speed == 0) {
      ++stopped;
    } else {
      commanded[speed] += 1;
    }
  }
  for (const emu::HandlerFigures& h : emulator.handlers()) {
    if (handlerFigures && (h.name == "PORTC_IRQHandler" || h.name == "PORTD_IRQHandler")) {
      std::printf("%-18s %6llu entries, %8llu instructions, %6.1f per entry, at most %llu\n", h.name.c_str(),
                  static_cast<unsigned long long>(h.entries), static_cast<unsigned long long>(h.instructions),
                  static_cast<double>(h.instructions) / static_cast<double>(h.entries),
                  static_cast<unsigned long long>(h.maxPerEntry));
    }
  }
  for (const emu::FunctionFigures& f : emulator.functions()) {
    if (handlerFigures && f.name.find("receiverTicks") != std::string::npos) {
      std::printf("receiver tick      %6llu calls,   %8llu instructions, %6.1f per edge\n",
                  static_cast<unsigned long long>(f.calls), static_cast<unsigned long long>(f.instructions),
                  static_cast<double>(f.instructions) / static_cast<double>(f.calls));
    }
  }
  std::printf("drive train %.1f ms after the steering train's:\n",
              static_cast<double>(driveDelay) / 48'000.0);
  std::printf("  receiver edges driven: %llu steering, %llu drive rising edges\n",
              static_cast<unsigned long long>(receiver.steering().risingEdges()),
              static_cast<unsigned long long>(receiver.drive().risingEdges()));
  int held = 0;
  for (const auto& [value, ms] : commanded) {
    held += ms;
  }
  std::printf("  drive channel's wanted speed over 1000 ms: commanded %d ms, 0 for %d ms", held, stopped);
  for (const auto& [value, ms] : commanded) {
    std::printf("%s%d ms at %d", value == commanded.begin()->first ? " (" : ", ", ms, value);
  }
  std::printf("%s; the stick's ratio alone gives 119\n", commanded.empty() ? "" : ")");
}

}  // namespace

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : "build/firmware/linecar_fw";
  try {
    const emu::ElfImage image = emu::ElfImage::load(path);
    measure(image, 0, true);
    measure(image, 72'000, false);  // 1.5 ms: the steering pulse's length
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_port_handlers_on_image: %s\n", e.what());
    return 1;
  }
}
