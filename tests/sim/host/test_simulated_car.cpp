// The whole car on a track: it starts from reset, the push-button sets it going, it stays in its lane, and
// two runs of the same track give the same telemetry bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "sim/host/simulated_car.h"

namespace {

using linecar::sim::SimulatedCar;

struct Drive {
  std::vector<uint8_t> telemetry;
  double x, y;
  uint64_t edges;
};

Drive drive(const char* track, int frames) {
  SimulatedCar car(track);
  car.pressButtonAt(0.05);
  double worstOffset = 0.0;
  car.onFrame([&](int frame) {
    worstOffset = std::fmax(worstOffset, std::fabs(car.loop().car().pose().position.y));
    if (frame >= frames) {
      car.stop();
    }
  });
  EXPECT_EQ(car.run(frames * 0.1), frames);
  if (std::string(track) == "straight") {
    EXPECT_LT(worstOffset, 0.05) << "the car keeps to the middle of the 0.44 m lane";
  }
  const world::Pose pose = car.loop().car().pose();
  return Drive{car.serial().receivedBytes(), pose.position.x, pose.position.y, car.loop().encoderEdges()};
}

TEST(SimulatedCar, ButtonSetsTheCarGoingAndItKeepsToItsLane) {
  const Drive run = drive("straight", 100);
  EXPECT_GT(run.x, 2.0) << "100 frames of about 20 ms at over 1 m/s";
  EXPECT_GT(run.edges, 150u);
  ASSERT_EQ(run.telemetry.size(), 100u * 157u) << "one telemetry frame per camera frame";
  for (size_t f = 0; f < 100; ++f) {
    EXPECT_EQ(run.telemetry[f * 157], 0x1E);
    EXPECT_EQ(run.telemetry[f * 157 + 156], 0x1F);
    EXPECT_EQ(run.telemetry[f * 157 + 153], static_cast<uint8_t>(f)) << "frame counter";
  }
}

TEST(SimulatedCar, SameTrackAndFirmwareGiveTheSameTelemetryBitForBit) {
  const Drive first = drive("oval", 60);
  const Drive second = drive("oval", 60);
  EXPECT_EQ(first.telemetry, second.telemetry);
  EXPECT_EQ(first.x, second.x);
  EXPECT_EQ(first.y, second.y);
}

}  // namespace
