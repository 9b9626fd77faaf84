// Writes the host build's time rule table from the image: the image drives the race course in the emulator
// (the same world and operator as linecar-sim), and each function's own cycles per call as the cycle model
// counts them (clones summed with their function, by functionKey()) are written out less what the host core
// already charges for that function's code: its register accesses per call, measured on the host build's
// run of the same course. The waits both forms stand in for are in neither figure.
//   linecar-image-cycles IMAGE OUT [--seconds S]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>

#include "sim/host/host_runner.h"
#include "sim/host/image_cycles.h"
#include "sim/host/image_runner.h"
#include "sim/host/simulated_car.h"
#include "sim/world/track.h"
#include "tools/cli/cli.h"

int main(int argc, char** argv) {
  CLI::App app{"Writes each firmware function's mean own cycles per call on the image, for the host build."};
  linecar::cli::style(app);
  std::string image, out;
  double seconds = 3.0;
  app.add_option("image", image, "the linecar_fw ELF")->required();
  app.add_option("out", out, "the table to write")->required();
  app.add_option("--seconds", seconds, "model time of the run")->check(linecar::cli::between(0.5, 600));
  if (const std::optional<int> status = linecar::cli::parse(app, argc, argv)) {
    return *status;
  }
  world::WorldConfig config;
  config.track = world::Track::named("race");
  std::map<std::string, std::pair<uint64_t, uint64_t>> sums;  // calls, cycles
  {
    auto runner = std::make_unique<linecar::sim::ImageRunner>(image);
    emu::Emulator& emulator = runner->emulator();
    linecar::sim::SimulatedCar car(std::move(runner), config);
    car.pressButtonAt(0.05);
    car.run(seconds);
    for (const emu::FunctionFigures& f : emulator.functions()) {
      if (f.name != "(no symbol)") {
        auto& [calls, cycles] = sums[linecar::sim::functionKey(f.name.c_str())];
        calls += f.calls;
        cycles += f.cycles;
      }
    }
  }
  std::map<std::string, std::pair<uint64_t, uint64_t>> host;  // returns, access cycles
  {
    auto runner = std::make_unique<linecar::sim::HostRunner>(linecar::sim::HostTime::Accesses);
    linecar::sim::HostRunner& hostRunner = *runner;
    linecar::sim::SimulatedCar car(std::move(runner), config);
    const linecar::sim::HostAccessCycles accesses(car.chip(), hostRunner.cpu());
    car.pressButtonAt(0.05);
    car.run(seconds);
    host = accesses.byFunction();
  }
  linecar::sim::ImageCycleTable table;
  for (const auto& [key, sum] : sums) {
    if (sum.first == 0) {
      continue;
    }
    double perCall = static_cast<double>(sum.second) / static_cast<double>(sum.first);
    const auto h = host.find(key);
    if (h != host.end() && h->second.first != 0) {
      perCall -= static_cast<double>(h->second.second) / static_cast<double>(h->second.first);
    }
    table.cycles[key] = static_cast<uint32_t>(std::lround(std::max(0.0, perCall)));
  }
  std::ofstream file(out);
  linecar::sim::writeImageCycles(file, table);
  if (!file) {
    std::fprintf(stderr, "linecar-image-cycles: cannot write %s\n", out.c_str());
    return 1;
  }
  return 0;
}
