// linecar-sim: the car on a track, on the host. The firmware starts as from reset (SystemInit, then main)
// against the chip model, with the camera, servo, motors and wheel encoder closed through the world; the
// program prints what each camera frame gave.
#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <string>

#include "sim/host/simulated_car.h"
#include "sim/world/track.h"

// Firmware headers after the system headers.
#include "Sources/modules/cam.h"
#include "Sources/modules/port.h"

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
  std::string record;     // file for the raw telemetry bytes of UART1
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
  app.add_option("--record", options.record, "write the telemetry bytes the car sends to this file");
  CLI11_PARSE(app, argc, argv);

  linecar::sim::SimulatedCar car(options.track);
  car.pressButtonAt(options.goAfter);
  const world::ClosedLoop& loop = car.loop();

  std::printf("track %s, %d frame(s)\n", options.track.c_str(), options.frames);
  car.onFrame([&](int frame) {
    const unsigned newest = (lpos + HIST - 1) % HIST;
    const world::Pose pose = loop.car().pose();
    std::printf(
        "frame %3d  t %8.2f ms  lines R %3d C %3d L %3d  state %-5s segment %d goTo %2d  servo %7.1f us  "
        "motors L %+.2f R %+.2f  odometry %4u  car x %6.3f y %6.3f heading %6.1f deg\n",
        frame, static_cast<double>(car.chip().now()) * 1e3 / static_cast<double>(chip::kBusHz), right[newest],
        center[newest], left[newest], stateName(stat), segment, goTo, loop.servo().pulseSeconds() * 1e6,
        loop.motors().drive(board::MotorDriver::Motor::Left),
        loop.motors().drive(board::MotorDriver::Motor::Right), odometryL, pose.position.x, pose.position.y,
        pose.heading * 180.0 / std::numbers::pi);
    if (frame >= options.frames) {
      car.stop();
    }
  });

  // A frame lasts well under 100 ms of model time; the budget only guards against a firmware that stalls.
  const double budget = (options.frames + 2) * 0.1;
  const int frames = car.run(budget);
  if (!options.record.empty()) {
    const std::vector<uint8_t> bytes = car.serial().receivedBytes();
    std::ofstream out(options.record, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      std::fprintf(stderr, "linecar-sim: cannot write %s\n", options.record.c_str());
      return 1;
    }
    std::printf("%zu telemetry bytes written to %s\n", bytes.size(), options.record.c_str());
  }
  if (frames < options.frames) {
    std::fprintf(stderr, "linecar-sim: only %d of %d frames within %.1f s of model time\n", frames,
                 options.frames, budget);
    return 1;
  }
  return 0;
}
