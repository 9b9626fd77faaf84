// The line positions found on the host are the car's own: the firmware runs on a simulated track, its
// telemetry is decoded, and each frame's positions equal what the firmware recorded in its rings for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "sim/board/host_serial.h"
#include "sim/host/simulated_car.h"
#include "tests/support/frame_cycle_rig.h"
#include "tools/telemetry/decoder.h"
#include "tools/telemetry/line_positions.h"

// After the system headers: the host build renames one firmware global.
#include "Sources/modules/cam.h"

namespace {

using linecar::telemetry::Frame;
using linecar::telemetry::LinePositions;

struct Recorded {
  std::vector<Frame> frames;
  std::vector<LinePositions> firmware;  // from the rings, one per processed frame
};

Recorded record(const char* track, int frames) {
  linecar::host::SimulatedCar car(track);
  car.pressButtonAt(0.05);
  Recorded r;
  car.onFrame([&](int frame) {
    const unsigned slot = (lpos + HIST - 1) % HIST;  // the slot the frame just processed wrote
    r.firmware.push_back({right[slot], center[slot], left[slot], true});
    if (frame >= frames) {
      car.stop();
    }
  });
  car.run(frames * 0.1);
  linecar::telemetry::Decoder decoder;
  decoder.feed(car.serial().receivedBytes(), [&](const Frame& f) { r.frames.push_back(f); });
  return r;
}

class LinePositionsOnATrack : public testing::TestWithParam<const char*> {};

TEST_P(LinePositionsOnATrack, EqualTheFirmwaresOwnForEveryFrame) {
  const Recorded r = record(GetParam(), 400);
  ASSERT_EQ(r.frames.size(), 400u);
  ASSERT_EQ(r.firmware.size(), 400u);
  std::set<int> rights, lefts;
  for (std::size_t i = 0; i < r.frames.size(); ++i) {
    ASSERT_FALSE(linecar::telemetry::looksLikeEdgeMask(r.frames[i])) << "frame " << i << " is a raw line";
    const LinePositions host = linecar::telemetry::linePositions(r.frames[i], false);
    const LinePositions& car = r.firmware[i];
    EXPECT_TRUE(host.known);
    EXPECT_EQ(host.right, car.right) << "frame " << i;
    EXPECT_EQ(host.centre, car.centre) << "frame " << i;
    EXPECT_EQ(host.left, car.left) << "frame " << i;
    rights.insert(car.right);
    lefts.insert(car.left);
  }
  EXPECT_FALSE(rights.count(0) == rights.size()) << "the right border line is seen";
  EXPECT_FALSE(lefts.count(0) == lefts.size()) << "the left border line is seen";
  EXPECT_GT(rights.size() + lefts.size(), 3u) << "the positions move as the car drives";
}

INSTANTIATE_TEST_SUITE_P(Tracks, LinePositionsOnATrack,
                         testing::Values("straight", "oval", "corner", "crossing"));

// A floor of uneven brightness with a few dark bars of any width and depth, and sensor noise: lines with
// gaps and lone pixels that the tracks never show, for the mask filter and the window edges.
std::array<int, 128> randomScene(std::mt19937& rng) {
  const auto uniform = [&rng](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(rng);
  };
  std::array<int, 128> codes{};
  const int base = uniform(120, 230);
  const int slope = uniform(-40, 40);
  for (int i = 0; i < 128; ++i) {
    codes[i] = base + slope * (i - 64) / 64;
  }
  for (int bars = uniform(1, 4); bars > 0; --bars) {
    const int at = uniform(0, 127);
    const int width = uniform(1, 8);
    const int level = uniform(0, 140);
    for (int i = at; i < std::min(at + width, 128); ++i) {
      codes[i] = level;
    }
  }
  const int noise = uniform(0, 30);
  for (int& c : codes) {
    c = std::clamp(c + uniform(-noise, noise), 0, 255);
  }
  return codes;
}

// The chip model's frame cycle with random camera lines: each telemetry frame against the rings of the
// processing tick that sent it.
TEST(LinePositions, EqualTheFirmwaresOwnOnRandomLines) {
  constexpr int kFrames = 300;
  linecar::test::FrameCycleRig car;
  linecar::board::HostSerial host(car.chip());
  std::mt19937 rng(20261221);
  std::array<int, 128> scene{};
  car.setSampleCodes([&scene](int sample) { return sample >= 0 && sample < 128 ? scene[sample] : 0; });
  std::vector<LinePositions> firmware;
  for (int n = 0; n < kFrames; ++n) {
    scene = randomScene(rng);
    car.runFrame();
    const unsigned slot = (lpos + HIST - 1) % HIST;
    firmware.push_back({right[slot], center[slot], left[slot], true});
  }
  car.runToCount(10);  // the last frame's bytes leave the transmitter
  std::vector<Frame> frames;
  linecar::telemetry::Decoder decoder;
  decoder.feed(host.receivedBytes(), [&](const Frame& f) { frames.push_back(f); });
  ASSERT_EQ(frames.size(), static_cast<std::size_t>(kFrames));
  int centres = 0;
  for (int n = 1; n < kFrames; ++n) {  // frame 0 goes out before the first line is sampled
    const LinePositions found = linecar::telemetry::linePositions(frames[n], false);
    ASSERT_EQ(found.right, firmware[n].right) << "frame " << n;
    ASSERT_EQ(found.centre, firmware[n].centre) << "frame " << n;
    ASSERT_EQ(found.left, firmware[n].left) << "frame " << n;
    centres += found.centre != 0;
  }
  EXPECT_GT(centres, 10) << "lines in the centre window too";
}

Frame frameWith(std::initializer_list<std::pair<int, uint8_t>> runs) {
  Frame f;
  f.image.fill(200);
  for (const auto& [from, level] : runs) {
    std::fill(f.image.begin() + from, f.image.begin() + std::min(from + 4, 128), level);
  }
  return f;
}

TEST(LinePositions, AreUnknownForAnEdgeMaskAndZeroWhereAWindowHoldsNoLine) {
  const Frame lines = frameWith({{30, 20}, {100, 20}});
  const LinePositions raw = linecar::telemetry::linePositions(lines, false);
  EXPECT_TRUE(raw.known);
  EXPECT_GT(raw.right, 25);
  EXPECT_LT(raw.right, 36);
  EXPECT_EQ(raw.centre, 0);
  EXPECT_GT(raw.left, 95);
  EXPECT_LT(raw.left, 106);
  const LinePositions mask = linecar::telemetry::linePositions(lines, true);
  EXPECT_FALSE(mask.known);
  EXPECT_EQ(mask.right + mask.centre + mask.left, 0);
}

TEST(LinePositions, LeaveTheFirmwareStateAsItWas) {
  std::fill(std::begin(cam), std::end(cam), 7);
  std::fill(std::begin(right), std::end(right), 3);
  lpos = 4;
  linecar::telemetry::linePositions(frameWith({{30, 20}}), false);
  EXPECT_TRUE(std::all_of(std::begin(cam), std::end(cam), [](int v) { return v == 7; }));
  EXPECT_TRUE(std::all_of(std::begin(right), std::end(right), [](int v) { return v == 3; }));
  EXPECT_EQ(lpos, 4u);
}

TEST(LooksLikeEdgeMask, OnlyForZeroAnd255WithTheKernelsUnreachedEndsZero) {
  Frame mask;
  mask.image[40] = mask.image[41] = 255;
  EXPECT_TRUE(linecar::telemetry::looksLikeEdgeMask(mask));
  Frame end = mask;
  end.image[126] = 255;
  EXPECT_FALSE(linecar::telemetry::looksLikeEdgeMask(end)) << "the kernel never reaches pixel 126";
  EXPECT_FALSE(linecar::telemetry::looksLikeEdgeMask(frameWith({{30, 20}})));
}

}  // namespace
