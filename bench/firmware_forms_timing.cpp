// The two firmware forms at the margins of their timing: the camera frame period and the delay from the SI
// pulse that starts a frame to the firmware's write of the servo's new compare value (FTM1 C1V), for the
// host build under both of its time rules (accesses: its code between register accesses takes no model
// time; image cycles: each function's return charges its mean own cycles in the image) and for the image in
// the emulator (its own cycle model), on the same track, world and operator.
//   bench_firmware_forms_timing IMAGE [--track NAME] [--seconds S]
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "sim/host/host_runner.h"
#include "sim/host/image_runner.h"
#include "sim/host/simulated_car.h"
#include "sim/world/track.h"
#include "tools/cli/cli.h"

namespace {

constexpr uint32_t kFtm1C1v = 0x40039018u;

struct Spread {
  double mean = 0, least = 0, most = 0;
};

Spread spread(const std::vector<double>& values) {
  Spread s;
  if (values.empty()) {
    return s;
  }
  s.least = *std::min_element(values.begin(), values.end());
  s.most = *std::max_element(values.begin(), values.end());
  for (const double v : values) {
    s.mean += v / static_cast<double>(values.size());
  }
  return s;
}

void measure(const char* form, std::unique_ptr<linecar::sim::FirmwareRunner> runner, const std::string& track,
             double seconds) {
  world::WorldConfig config;
  config.track = world::Track::named(track);
  linecar::sim::SimulatedCar car(std::move(runner), config);
  car.pressButtonAt(0.05);
  std::vector<uint64_t> si;
  car.onFrame([&](int) { si.push_back(car.chip().now()); });
  car.chip().startTrace();
  car.run(seconds);
  std::vector<uint64_t> servo;
  for (const chip::Access& a : car.chip().trace()) {
    if (a.write && a.address == kFtm1C1v) {
      servo.push_back(a.time);
    }
  }
  constexpr double kMs = 1e3 / static_cast<double>(chip::kBusHz);
  std::vector<double> periods, delays;
  for (std::size_t k = 1; k < si.size(); ++k) {
    periods.push_back(static_cast<double>(si[k] - si[k - 1]) * kMs);
  }
  // The first servo write after each SI pulse and before the next one.
  for (std::size_t k = 0; k + 1 < si.size(); ++k) {
    const auto w = std::upper_bound(servo.begin(), servo.end(), si[k]);
    if (w != servo.end() && *w < si[k + 1]) {
      delays.push_back(static_cast<double>(*w - si[k]) * kMs);
    }
  }
  const Spread p = spread(periods), d = spread(delays);
  std::printf("%-28s %5zu frames: period %.3f ms (%.3f .. %.3f), SI -> servo %.3f ms (%.3f .. %.3f) in %zu\n",
              form, si.size(), p.mean, p.least, p.most, d.mean, d.least, d.most, delays.size());
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Prints the camera frame period and the delay from SI to the servo's new compare value in both "
      "firmware forms."};
  linecar::cli::style(app);
  std::string image;
  std::string track = "race";
  double seconds = 5.0;
  app.add_option("image", image, "the linecar_fw ELF")->required();
  app.add_option("--track", track, "track to drive")->check(CLI::IsMember(world::Track::names()));
  app.add_option("--seconds", seconds, "model time of each run")->check(linecar::cli::between(0.5, 600));
  if (const std::optional<int> status = linecar::cli::parse(app, argc, argv)) {
    return *status;
  }
  std::printf("%s, %.1f s of model time each\n", track.c_str(), seconds);
  using linecar::sim::HostTime;
  measure("host build, accesses", std::make_unique<linecar::sim::HostRunner>(HostTime::Accesses), track,
          seconds);
  measure("host build, image cycles", std::make_unique<linecar::sim::HostRunner>(HostTime::ImageCycles),
          track, seconds);
  measure("image (emulator)", std::make_unique<linecar::sim::ImageRunner>(image), track, seconds);
  return 0;
}
