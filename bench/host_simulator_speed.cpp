// Speed of the host simulator: the whole car (firmware from reset, chip model, devices, world) on a track
// for a span of model time, against the wall-clock time it takes, with a digest of what the firmware sent.
// Each track runs in a car of its own, one after the other; by default the oval and the default track.
// Then, when Debian's valgrind is installed, the same run again under callgrind: host instructions per model
// second of the run (the car's construction and the program's start not counted), a figure that does not
// depend on the machine's load.
//   bench_host_simulator_speed [--seconds S] [--track NAME...] [--no-callgrind]
#include <unistd.h>
#include <valgrind/callgrind.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "sim/host/simulated_car.h"
#include "sim/world/track.h"
#include "tools/cli/cli.h"

namespace {

void drive(const std::string& track, double modelSeconds) {
  linecar::host::SimulatedCar car(track);
  car.pressButtonAt(0.05);
  // Under callgrind (the re-run below) the count covers the run alone.
  CALLGRIND_ZERO_STATS;
  const auto start = std::chrono::steady_clock::now();
  const int frames = car.run(modelSeconds);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  CALLGRIND_DUMP_STATS_AT("run");
  // FNV-1a over each byte and the model cycle its start bit began: a speed-up that changes what the firmware
  // sends, or when, shows here.
  if (car.serial().receivedTotal() != car.serial().received().size()) {
    std::fprintf(stderr, "the run sent more bytes than the host end keeps: the digest needs fewer seconds\n");
    std::exit(1);
  }
  uint64_t digest = 0xCBF29CE484222325u;
  for (const linecar::chip::SerialByte& byte : car.serial().received()) {
    for (const uint64_t part : {uint64_t{byte.value}, byte.start}) {
      digest = (digest ^ part) * 0x100000001B3u;
    }
  }
  std::printf("%s, model time %.2f s, %d camera frames, %zu telemetry bytes, digest %016llx\n", track.c_str(),
              modelSeconds, frames, car.serial().received().size(), static_cast<unsigned long long>(digest));
  std::printf("wall time %.3f s: %.2f x real time, %.0f frames per wall second\n", wall, modelSeconds / wall,
              frames / wall);
}

// This program on one track under callgrind: the instructions of its run, from the profile's first dump.
std::optional<double> instructionsOfRun(const std::string& track, double modelSeconds) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("bench_host_simulator_speed." + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string out = (dir / "callgrind.out").string();
  const std::string command = "valgrind --tool=callgrind --callgrind-out-file=" + out + " " +
                              std::filesystem::read_symlink("/proc/self/exe").string() +
                              " --no-callgrind --seconds " + std::to_string(modelSeconds) + " --track " +
                              track + " >/dev/null 2>&1";
  std::optional<double> instructions;
  if (std::system(command.c_str()) == 0) {
    std::ifstream dump(out + ".1");
    std::string line;
    while (std::getline(dump, line)) {
      if (line.rfind("summary: ", 0) == 0) {
        instructions = std::stod(line.substr(9));
      }
    }
  }
  std::filesystem::remove_all(dir);
  return instructions;
}

bool valgrindInstalled() {
  return std::system("valgrind --version >/dev/null 2>&1") == 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Runs the host simulator on tracks and prints how much faster than real time it runs."};
  linecar::cli::style(app);
  double modelSeconds = 10.0;
  std::vector<std::string> tracks{"oval", "race"};
  // The digest is over every byte the run sent, which the host end keeps for about 140 model seconds.
  app.add_option("--seconds", modelSeconds, "model time to run")->check(linecar::cli::between(0.1, 120));
  app.add_option("--track", tracks, "tracks to drive, one run each (race: the default track)")
      ->check(CLI::IsMember(linecar::world::Track::names()));
  bool noCallgrind = false;
  app.add_flag("--no-callgrind", noCallgrind,
               "no second run under callgrind (host instructions per model second)");
  if (const std::optional<int> status = linecar::cli::parse(app, argc, argv)) {
    return *status;
  }
  const bool callgrind = !noCallgrind && RUNNING_ON_VALGRIND == 0 && valgrindInstalled();
  for (const std::string& track : tracks) {
    drive(track, modelSeconds);
    if (callgrind) {
      if (const std::optional<double> instructions = instructionsOfRun(track, modelSeconds)) {
        std::printf("callgrind: %.1f M host instructions per model second (%.1f M in the run)\n",
                    *instructions / modelSeconds / 1e6, *instructions / 1e6);
      } else {
        std::printf("callgrind: the run under valgrind failed\n");
      }
    }
  }
  return 0;
}
