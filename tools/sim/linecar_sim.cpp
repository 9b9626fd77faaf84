// linecar-sim: the car on a track, on the host. The firmware starts as from reset (SystemInit, then main)
// against the chip model, with the camera, servo, motors and wheel encoder closed through the world; the
// program prints what each camera frame gave.
#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <string>

#include "sim/board/line_camera.h"
#include "sim/board/push_button.h"
#include "sim/host/rig.h"
#include "sim/world/closed_loop.h"
#include "sim/world/track.h"

// Firmware headers after the system headers.
#include "MK20D5.h"
#include "Project_Settings/Startup_Code/system_MK20D5.h"
#include "Sources/main.h"
#include "Sources/modules/cam.h"
#include "Sources/modules/drive.h"
#include "Sources/modules/port.h"

// The firmware's main; on the host main.h gives it another symbol, and this program's own main follows.
static int (*const firmwareMain)(void) = main;
#undef main

namespace {

const char* stateName(int s) {
  switch (s) {
    case LIR:
      return "LIR";
    case LIC:
      return "LIC";
    case LIL:
      return "LIL";
    case LILR:
      return "LILR";
    case LILC:
      return "LILC";
    case LIRC:
      return "LIRC";
    case CROSS:
      return "CROSS";
    default:
      return "NAN";
  }
}

struct Options {
  int frames = 1;
  std::string track = "straight";
  double goAfter = 0.05;  // s: the push-button sets the car going
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  CLI::App app{"Runs the linecar firmware on the host against the chip model, on a simulated track."};
  app.add_option("--frames", options.frames, "camera frames to run")->check(CLI::PositiveNumber);
  app.add_option("--track", options.track, "track: straight, oval, corner, crossing")
      ->check(CLI::IsMember(world::Track::names()));
  app.add_option("--go-after", options.goAfter, "seconds after reset at which the push-button is pressed")
      ->check(CLI::NonNegativeNumber);
  CLI11_PARSE(app, argc, argv);

  linecar::sim::HostRig rig;
  chip::Chip& chip = rig.chip();
  board::LineCamera camera(chip, chip::Pin{chip::Port::A, 2}, chip::Pin{chip::Port::A, 12}, 3);
  world::ClosedLoop loop(chip, camera, world::Track::named(options.track));

  // The push-button sets the car going; it is held for 50 ms.
  board::PushButton button(chip);
  const auto press = static_cast<uint64_t>(options.goAfter * static_cast<double>(chip::kBusHz));
  chip::Event pressed([&] { button.press(); });
  chip::Event released([&] { button.release(); });
  chip.clock().schedule(pressed, press);
  chip.clock().schedule(released, press + chip::kBusHz / 20);

  std::printf("track %s, %d frame(s)\n", options.track.c_str(), options.frames);
  int printed = 0;
  // SI rises at count 0 of each frame: the frame before it has been processed by then.
  chip.onPinChange(chip::Pin{chip::Port::A, 12}, [&](chip::Pin, bool level) {
    if (!level || camera.frames() == 0) {
      return;
    }
    const unsigned newest = (lpos + HIST - 1) % HIST;
    const world::Pose pose = loop.car().pose();
    std::printf(
        "frame %3d  t %8.2f ms  lines R %3d C %3d L %3d  state %-5s segment %d goTo %2d  servo %7.1f us  "
        "motors L %+.2f R %+.2f  odometry %4u  car x %6.3f y %6.3f heading %6.1f deg\n",
        printed + 1, static_cast<double>(chip.now()) * 1e3 / static_cast<double>(chip::kBusHz), right[newest],
        center[newest], left[newest], stateName(stat), segment, goTo, loop.servo().pulseSeconds() * 1e6,
        loop.motors().drive(board::MotorDriver::Motor::Left),
        loop.motors().drive(board::MotorDriver::Motor::Right), odometryL, pose.position.x, pose.position.y,
        pose.heading * 180.0 / std::numbers::pi);
    if (++printed >= options.frames) {
      throw chip::RunEnded();
    }
  });

  // A frame lasts well under 100 ms of model time; the budget only guards against a firmware that stalls.
  const uint64_t budget = static_cast<uint64_t>(options.frames + 2) * chip::kBusHz / 10;
  rig.run(
      [] {
        SystemInit();
        firmwareMain();
      },
      budget);
  if (printed < options.frames) {
    std::fprintf(stderr, "linecar-sim: only %d of %d frames within %.1f s of model time\n", printed,
                 options.frames, static_cast<double>(budget) / static_cast<double>(chip::kBusHz));
    return 1;
  }
  return 0;
}
