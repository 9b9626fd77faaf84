// The whole car on a track, in both firmware forms (the host build and the image in the emulator) on the same
// devices, world and operator: it starts from reset and the push-button sets it going; it stops at the end
// of a turn and the operator's press restarts it; the receiver's drive stick alone keeps it going; a console
// byte switches the telemetry to the edge mask; the same track, seed and options give the same telemetry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <vector>

#include "sim/host/host_runner.h"
#include "sim/host/image_runner.h"
#include "sim/host/simulated_car.h"
#include "tools/telemetry/decoder.h"

namespace {

using linecar::host::FirmwareRunner;
using linecar::host::SimulatedCar;

constexpr size_t kFrameSize = 157;

enum class Form { Host, Image };

std::unique_ptr<FirmwareRunner> runner(Form form) {
  if (form == Form::Image) {
    return std::make_unique<linecar::host::ImageRunner>(LINECAR_FW_ELF);
  }
  return std::make_unique<linecar::host::HostRunner>();
}

linecar::world::WorldConfig on(const std::string& track, uint64_t seed = 1) {
  linecar::world::WorldConfig config;
  config.track = linecar::world::Track::named(track);
  config.seed = seed;
  return config;
}

bool undriven(SimulatedCar& car) {
  const linecar::world::ClosedLoop& loop = car.loop();
  return loop.motors().drive(linecar::board::MotorDriver::Motor::Left) == 0.0 &&
         loop.motors().drive(linecar::board::MotorDriver::Motor::Right) == 0.0;
}

class BothForms : public ::testing::TestWithParam<Form> {};

TEST_P(BothForms, ButtonSetsTheCarGoingAndItKeepsToItsLane) {
  SimulatedCar car(runner(GetParam()), on("straight"));
  car.pressButtonAt(0.05);
  double worstOffset = 0.0;
  car.onFrame([&](int frame) {
    worstOffset = std::fmax(worstOffset, std::fabs(car.loop().car().pose().position.y));
    if (frame >= 100) {
      car.stop();
    }
  });
  ASSERT_EQ(car.run(10.0), 100);
  EXPECT_LT(worstOffset, 0.05) << "the car keeps to the middle of the lane";
  EXPECT_GT(car.loop().car().pose().position.x, 2.0) << "100 frames of about 20 ms at over 1 m/s";
  const std::vector<uint8_t> telemetry = car.serial().receivedBytes();
  ASSERT_GE(telemetry.size(), 100u * kFrameSize) << "one telemetry frame per camera frame";
  for (size_t f = 0; f < 100; ++f) {
    EXPECT_EQ(telemetry[f * kFrameSize], 0x1E);
    EXPECT_EQ(telemetry[f * kFrameSize + 156], 0x1F);
    EXPECT_EQ(telemetry[f * kFrameSize + 153], static_cast<uint8_t>(f)) << "frame counter";
  }
}

// On `turn_stop` the lane's left border stops and the turn segment fires; its first pass ends with a line in
// the centre window, so the turn ends there. At its end the firmware leaves both wheels at 0, and only the
// operator's press half a second later sets the car going again.
TEST_P(BothForms, StopsAtTheEndOfATurnAndTheOperatorRestartsIt) {
  SimulatedCar car(runner(GetParam()), on("turn_stop"));
  car.pressButtonAt(0.05);
  car.person().restartAfter(0.5);
  double turnEnded = -1, stoppedAt = -1, stoppedDistance = 0, pressedAgainAt = -1, speedAtPress = 1;
  int pressesAtStop = 0;
  car.onFrame([&](int) {
    const double t = car.seconds();
    const int segment = car.firmware().segment;
    if (turnEnded < 0 && segment == 1) {
      turnEnded = 0;  // in the turn
    } else if (turnEnded == 0 && segment != 1) {
      turnEnded = t;
    } else if (turnEnded > 0 && stoppedAt < 0 && undriven(car)) {
      stoppedAt = t;
      pressesAtStop = car.person().presses();
    } else if (stoppedAt > 0 && pressedAgainAt < 0 && car.person().presses() > pressesAtStop) {
      pressedAgainAt = t;
      speedAtPress = car.loop().car().speed();
      stoppedDistance = car.loop().car().distance();
    } else if (pressedAgainAt > 0 && t > pressedAgainAt + 0.5) {
      car.stop();
    }
  });
  car.run(10.0);
  ASSERT_GT(turnEnded, 0) << "a turn segment ran and ended";
  ASSERT_GT(stoppedAt, turnEnded);
  EXPECT_LT(stoppedAt - turnEnded, 0.05) << "the turn's end left both wheels undriven";
  ASSERT_GT(pressedAgainAt, stoppedAt);
  EXPECT_NEAR(pressedAgainAt - stoppedAt, 0.5, 0.05) << "half a second after the wheels stopped being driven";
  EXPECT_LT(std::fabs(speedAtPress), 0.05) << "by then the car stood";
  EXPECT_GT(car.loop().car().distance(), stoppedDistance + 0.2) << "the press set it going again";
}

TEST_P(BothForms, TheReceiversDriveStickAloneKeepsTheCarGoing) {
  const auto distanceWith = [](Form form, double ratio) {
    SimulatedCar car(runner(form), on("oval"));
    if (ratio > 0) {
      car.person().holdDriveStick(ratio);
    }
    car.run(3.0);
    return car.loop().car().distance();
  };
  EXPECT_EQ(distanceWith(GetParam(), 0), 0.0) << "without the button or the stick the car stands";
  EXPECT_GT(distanceWith(GetParam(), 0.09), 2.0) << "the stick at 0.09 drives it forward for 3 s";
}

// logLvl 1 sends the edge mask, whose bytes are 0 or 255 only; the raw line has grey levels in between.
TEST_P(BothForms, AConsoleByteSwitchesTheTelemetryToTheEdgeMask) {
  SimulatedCar car(runner(GetParam()), on("straight"));
  car.person().typeAt(0.5, "1");
  car.run(1.0);
  const std::vector<linecar::chip::SerialByte>& line = car.serial().received();
  const auto maskOnly = [&](size_t frame) {
    for (size_t i = 1; i <= 128; ++i) {
      const uint8_t b = line[frame * kFrameSize + i].value;
      if (b != 0 && b != 255) {
        return false;
      }
    }
    return true;
  };
  const size_t frames = line.size() / kFrameSize;
  ASSERT_GT(frames, 40u);
  size_t firstMask = frames;
  for (size_t f = 0; f < frames; ++f) {
    if (maskOnly(f)) {
      firstMask = std::min(firstMask, f);
    } else {
      EXPECT_LT(line[f * kFrameSize].start, 0.55 * linecar::chip::kBusHz)
          << "a raw line after the command, frame " << f;
    }
  }
  ASSERT_LT(firstMask, frames);
  EXPECT_GT(line[firstMask * kFrameSize].start, 0.5 * linecar::chip::kBusHz)
      << "no edge mask before the command";
}

TEST_P(BothForms, SameTrackSeedAndOptionsGiveTheSameTelemetryBitForBit) {
  const auto telemetry = [](Form form, uint64_t seed) {
    linecar::world::WorldConfig config = on("oval", seed);
    config.optics.noiseSigma = 0.03;
    SimulatedCar car(runner(form), config);
    car.pressButtonAt(0.05);
    car.person().holdSteeringStick(0.075);
    car.person().glitch(2.0, seed);
    car.run(1.5);
    return car.serial().receivedBytes();
  };
  const std::vector<uint8_t> first = telemetry(GetParam(), 5);
  EXPECT_GT(first.size(), 60 * kFrameSize);
  EXPECT_EQ(telemetry(GetParam(), 5), first);
  EXPECT_NE(telemetry(GetParam(), 6), first) << "another seed gives other camera noise";
}

// The accelerometer holds the I2C clock low from 2 s on: its handler waits for ever at its priority, so the
// readings in the telemetry freeze, while the frame cycle, which outranks it, goes on driving the car.
TEST_P(BothForms, AStuckAccelerometerFreezesItsReadingsAndTheCarDrivesOn) {
  SimulatedCar car(runner(GetParam()), on("oval"));
  car.pressButtonAt(0.05);
  car.at(2.0, [&car] { car.accelerometer().setFault(linecar::board::Mma8451::Fault::StuckBus); });
  car.run(5.0);
  std::vector<linecar::telemetry::Frame> frames;
  linecar::telemetry::Decoder decoder;
  decoder.feed(car.serial().receivedBytes(),
               [&](const linecar::telemetry::Frame& f) { frames.push_back(f); });
  const auto readings = [&](double from, double to) {
    std::set<std::array<uint16_t, 3>> seen;
    const size_t perSecond = frames.size() / 5;  // frames come at a steady rate
    for (size_t i = static_cast<size_t>(from * perSecond); i < static_cast<size_t>(to * perSecond); ++i) {
      seen.insert({frames[i].resultx, frames[i].resulty, frames[i].resultz});
    }
    return seen.size();
  };
  ASSERT_GT(frames.size(), 200u) << "frames all the way";
  EXPECT_GT(readings(0.5, 2.0), 3u) << "the readings follow the car through the oval's bends";
  EXPECT_EQ(readings(2.2, 5.0), 1u) << "one reading, the last before the fault";
  EXPECT_GT(car.loop().car().distance(), 5.0);
}

INSTANTIATE_TEST_SUITE_P(Firmware, BothForms, ::testing::Values(Form::Host, Form::Image),
                         [](const auto& info) { return info.param == Form::Host ? "HostBuild" : "Image"; });

}  // namespace
