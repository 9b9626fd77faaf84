#include "sim/host/simulated_car.h"

#include "sim/chip/host_cpu.h"

// Firmware headers after the system headers.
#include "Project_Settings/Startup_Code/system_MK20D5.h"
#include "Sources/main.h"

// The firmware's main; on the host main.h gives it another symbol.
static int (*const firmwareMain)(void) = main;
#undef main

namespace linecar::sim {
namespace {

constexpr double kGravity = 9.81;

uint64_t cyclesOf(double seconds) {
  return static_cast<uint64_t>(seconds * static_cast<double>(chip::kBusHz));
}

}  // namespace

SimulatedCar::SimulatedCar(const std::string& track)
    : camera_(rig_.chip(), chip::Pin{chip::Port::A, 2}, chip::Pin{chip::Port::A, 12}, 3),
      serial_(rig_.chip()),
      accelerometer_(rig_.chip()),
      button_(rig_.chip()),
      loop_(rig_.chip(), camera_, world::Track::named(track)),
      press_([this] {
        button_.press();
        rig_.chip().clock().schedule(release_, rig_.chip().now() + releaseAfter_);
      }),
      release_([this] { button_.release(); }) {
  // The board's accelerometer feels the car's body: X along the heading, Y to the left, Z gravity.
  accelerometer_.setSource([this](uint64_t) {
    const world::Car& car = loop_.car();
    return board::Acceleration{car.longitudinalAcceleration() / kGravity,
                               car.lateralAcceleration() / kGravity, 1.0};
  });
  // SI rises at count 0 of each frame: the frame before it has been processed by then.
  rig_.chip().onPinChange(chip::Pin{chip::Port::A, 12}, [this](chip::Pin, bool level) {
    if (!level || camera_.frames() == 0) {
      return;
    }
    ++frames_;
    if (onFrame_) {
      onFrame_(frames_);
    }
    if (stopping_) {
      throw chip::RunEnded();
    }
  });
}

void SimulatedCar::pressButtonAt(double seconds, double holdSeconds) {
  releaseAfter_ = cyclesOf(holdSeconds);
  rig_.chip().clock().schedule(press_, cyclesOf(seconds));
}

void SimulatedCar::stop() {
  stopping_ = true;
}

int SimulatedCar::run(double seconds) {
  stopping_ = false;
  rig_.run(
      [] {
        SystemInit();
        firmwareMain();
      },
      cyclesOf(seconds));
  return frames_;
}

}  // namespace linecar::sim
