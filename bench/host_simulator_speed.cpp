// Speed of the host simulator: the whole car (firmware from reset, chip model, devices, world) on the oval
// track for a span of model time, against the wall-clock time it takes.
//   ./build/host/bench/bench_host_simulator_speed [model seconds, default 10]
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "sim/host/simulated_car.h"

int main(int argc, char** argv) {
  const double modelSeconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  linecar::sim::SimulatedCar car("oval");
  car.pressButtonAt(0.05);
  const auto start = std::chrono::steady_clock::now();
  const int frames = car.run(modelSeconds);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("model time %.2f s, %d camera frames, %zu telemetry bytes\n", modelSeconds, frames,
              car.serial().received().size());
  std::printf("wall time %.3f s: %.2f x real time, %.0f frames per wall second\n", wall, modelSeconds / wall,
              frames / wall);
  return 0;
}
