/*
 * Joins a firmware runner, the board, the world and the operator on one chip model, the runner's,
 * whose clock moves only while the runner runs. Each rising SI edge after the first readout counts
 * a frame, calls the frame callback and carries out a requested stop.
 */
#include "sim/host/simulated_car.h"

#include <stdexcept>
#include <string>

#include "sim/host/host_runner.h"

namespace linecar::sim {
namespace {

constexpr double kGravity = 9.81;

static_assert(SimulatedCar::kMaxSeconds * static_cast<double>(chip::kBusHz) <
                  static_cast<double>(chip::kNever) / 2,
              "the latest time leaves as much of the clock's range again for what is scheduled after it");

uint64_t cyclesOf(double seconds) {
  // Written as a negated range so that NaN, which fails both comparisons, is refused too. 0.05 s
  // at 48 MHz gives 2,400,000 cycles; a fraction of a cycle is dropped.
  if (!(seconds >= 0 && seconds <= SimulatedCar::kMaxSeconds)) {
    throw std::invalid_argument(
        std::to_string(seconds) +
        " s of model time: beyond what a run reaches (0 .. SimulatedCar::kMaxSeconds)");
  }
  return static_cast<uint64_t>(seconds * static_cast<double>(chip::kBusHz));
}

}  // namespace

// runner_ must stay the first member: chip() goes through it, and every later member attaches to
// that chip as it is built.
SimulatedCar::SimulatedCar(std::unique_ptr<FirmwareRunner> runner, const world::WorldConfig& world)
    : runner_(std::move(runner)),
      board_(chip()),
      button_(chip(), board::kCarWiring.button),
      receiver_(chip(), board::kCarWiring.rcSteering, board::kCarWiring.rcDrive),
      loop_(chip(), board_.camera(), world),
      operator_(chip(), button_, receiver_, board_.host(), loop_.motors()) {
  // The board's accelerometer feels the car's body: X along the heading, Y to the left, Z gravity.
  board_.accelerometer().setSource([this](uint64_t) {
    const world::Car& car = loop_.car();
    return board::Acceleration{car.longitudinalAcceleration() / kGravity,
                               car.lateralAcceleration() / kGravity, 1.0};
  });
  // SI rises at count 0 of each frame: the frame before it has been processed by then.
  chip().onPinChange(board::kCarWiring.camera.si, [this](chip::Pin, bool level) {
    if (!level || board_.camera().frames() == 0) {
      return;
    }
    ++frames_;
    if (onFrame_) {
      onFrame_(frames_);
    }
    // Tested after the callback, so a stop() made there ends the run at this same pulse.
    if (stopping_) {
      runner_->endRun();
    }
  });
}

namespace {

world::WorldConfig onTrack(const std::string& name) {
  world::WorldConfig config;
  config.track = world::Track::named(name);
  return config;
}

}  // namespace

SimulatedCar::SimulatedCar(const std::string& track)
    : SimulatedCar(std::make_unique<HostRunner>(), onTrack(track)) {}

void SimulatedCar::at(double seconds, std::function<void()> action) {
  // The vector holds pointers so that an event the clock refers to keeps its address when more are
  // added.
  actions_.push_back(std::make_unique<chip::Event>(std::move(action)));
  chip().clock().schedule(*actions_.back(), cyclesOf(seconds));
}

int SimulatedCar::run(double seconds) {
  // Drops a stop() made before the run; frames_ is not reset, so the result counts every frame
  // since construction.
  stopping_ = false;
  runner_->run(cyclesOf(seconds));
  return frames_;
}

double SimulatedCar::seconds() const {
  return static_cast<double>(runner_->chip().now()) / static_cast<double>(chip::kBusHz);
}

}  // namespace linecar::sim
