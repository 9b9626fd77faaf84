// The frame cycle through the chip model: camera clocking, 128 samples per frame into the line and the
// raw-frame ring, exposure control, the line extraction chain and the indicator outputs, frame by frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "MK20D5.h"
#include "Sources/drivers/pit/pit.h"
#include "Sources/modules/cam.h"
#include "tests/support/frame_cycle_rig.h"

namespace {

using chip::Pin;
using chip::Port;
using linecar::test::FrameCycleRig;

const Pin kPtb2{Port::B, 2};
const Pin kPtb3{Port::B, 3};

std::vector<int> setIndexes(const int* line) {
  std::vector<int> out;
  for (int i = 0; i < 128; ++i) {
    if (line[i] == 255) {
      out.push_back(i);
    } else {
      EXPECT_EQ(line[i], 0) << "mask entries are 0 or 255, index " << i;
    }
  }
  return out;
}

std::vector<int> shifted(std::vector<int> v, int by) {
  for (int& i : v) {
    i += by;
  }
  return v;
}

// Two dark lines (code 40) at samples 30..35 and 90..95 on a floor of code 180.
int twoLines(int sample) {
  return (sample >= 30 && sample <= 35) || (sample >= 90 && sample <= 95) ? 40 : 180;
}

TEST(FrameCycle, ConsecutiveFramesCarryTheLinesThroughEveryStage) {
  FrameCycleRig car;
  car.setSampleCodes(twoLines);
  const std::vector<int> edges{28, 29, 30, 31, 34, 35, 36, 37, 88, 89, 90, 91, 94, 95, 96, 97};
  const std::vector<int> linePixels{30, 31, 34, 35, 90, 91, 94, 95};
  // Mean 166 < 200: every frame lengthens the period, until it passes 1333.
  const std::vector<uint32_t> ldval{942, 1036, 1139, 1252, 1377, 1377, 1377};

  for (int frame = 0; frame < 7; ++frame) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    car.runFrame();
    // The stray conversion that the ADC set-up starts is stored first, so the first frame lands one index
    // up; the second frame start realigns it.
    const int shift = frame == 0 ? 1 : 0;
    EXPECT_EQ(setIndexes(edgeCam), shifted(edges, shift));
    EXPECT_EQ(setIndexes(cam), shifted(linePixels, shift));
    const unsigned slot = (static_cast<unsigned>(frame)) % HIST;
    EXPECT_EQ(lpos, (slot + 1) % HIST);
    EXPECT_EQ(right[slot], 35 + shift);
    EXPECT_EQ(center[slot], 0);
    EXPECT_EQ(left[slot], 90 + shift);
    EXPECT_EQ(PIT->CHANNEL[2].LDVAL, ldval[frame]);
    EXPECT_TRUE(car.chip().pinLevel(kPtb2));
    EXPECT_TRUE(car.chip().pinLevel(kPtb3));
    EXPECT_EQ(pixel, frame == 0 ? 1u : 128u) << "the first frame's last sample wrapped to index 0";
  }
  EXPECT_EQ(car.chip().gpio(Port::A).pdorWrites() + car.chip().gpio(Port::B).pdorWrites(), 0u)
      << "outputs change only through PSOR and PCOR";
}

TEST(FrameCycle, EachFrameRaisesClk136TimesAndSamples128Pixels) {
  FrameCycleRig car;
  car.setSampleCodes([](int sample) { return sample; });
  std::vector<uint64_t> rises;
  int siHighAtRise = 0;
  car.chip().onPinChange({Port::A, 2}, [&](Pin, bool level) {
    if (level) {
      rises.push_back(car.chip().now());
      siHighAtRise += car.chip().pinLevel({Port::A, 12}) ? 1 : 0;
    }
  });
  car.runFrame();
  car.runFrame();
  rises.clear();
  siHighAtRise = 0;
  car.chip().startTrace();
  const uint64_t conversions = car.chip().adc0().conversionsStarted();
  const uint32_t period = PIT->CHANNEL[2].LDVAL + 1;  // in force from the next reload on
  car.runFrame();  // from the processing tick of one frame to that of the next

  int clkHighWrites = 0;
  for (const chip::Access& a : car.chip().trace()) {
    clkHighWrites += (a.write && a.address == 0x400FF004u && (a.value & 0x4u)) ? 1 : 0;
  }
  EXPECT_EQ(clkHighWrites, 136) << "one CLK-high write on every even count";
  // Counts 270 and 0 are consecutive even ticks: the write of count 0 finds CLK high already, so the pin
  // rises 135 times a frame.
  EXPECT_EQ(rises.size(), 135u);
  EXPECT_EQ(car.camera().clocksPerFrame(), 135);
  EXPECT_EQ(siHighAtRise, 1) << "only the rising edge of count 2 finds SI high";
  EXPECT_EQ(car.chip().adc0().conversionsStarted() - conversions, 128u);
  // rises[5] is count 2 of the new frame; counts 4..260 follow two tick periods apart, each tick
  // LDVAL + 1 bus cycles.
  for (size_t i = 6; i <= 134; ++i) {
    EXPECT_EQ(rises[i] - rises[i - 1], 2u * period) << "edge " << i;
  }
  // Sample n is sensor pixel n - 1 (sample 0 is taken before the SI edge, with the output low); the row of
  // the frame holds the raw samples.
  const unsigned row = (cam_buffer_pos + BUFFERSIZE - 1) % BUFFERSIZE;
  for (int n = 0; n < 128; ++n) {
    EXPECT_EQ(cam_buffer[row][n], n) << n;
  }
}

TEST(FrameCycle, ExposureFollowsTheMeanWithinItsBounds) {
  struct Case {
    const char* name;
    int (*codes)(int);
    std::vector<uint32_t> ldval;
  };
  const std::vector<Case> cases{
      {"too bright", [](int) { return 230; }, {771, 693, 623, 560, 504, 453, 453}},
      {"too dark", [](int) { return 100; }, {942, 1036, 1139, 1252, 1377, 1377, 1377}},
      // Sample 0 reads 0; 73 samples of 202 and 54 of 201 make a sum of 25600, a mean of exactly 200.
      {"mean exactly 200", [](int n) { return n == 0 ? 0 : (n <= 73 ? 202 : 201); }, {942, 1036, 1139}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameCycleRig car;
    car.setSampleCodes(c.codes);
    for (size_t f = 0; f < c.ldval.size(); ++f) {
      car.runFrame();
      EXPECT_EQ(PIT->CHANNEL[2].LDVAL, c.ldval[f]) << "frame " << f;
    }
  }
}

TEST(FrameCycle, IndicatorsFollowGoToOnTheProcessingTickOnly) {
  struct Case {
    char goTo;
    bool ptb3, ptb2;
  };
  FrameCycleRig car;
  car.setSampleCodes(twoLines);
  for (const Case& c : {Case{-1, false, true}, Case{0, true, true}, Case{1, true, false},
                        Case{5, true, false}, Case{-1, false, true}, Case{-2, true, false}}) {
    car.runToCount(100);
    const bool before3 = car.chip().pinLevel(kPtb3);
    const bool before2 = car.chip().pinLevel(kPtb2);
    goTo = c.goTo;
    car.runToCount(260);  // the tick of count 259 has run, the processing tick not yet
    EXPECT_EQ(car.chip().pinLevel(kPtb3), before3);
    EXPECT_EQ(car.chip().pinLevel(kPtb2), before2);
    car.runToCount(261);
    EXPECT_EQ(car.chip().pinLevel(kPtb3), c.ptb3) << "goTo " << int{c.goTo};
    EXPECT_EQ(car.chip().pinLevel(kPtb2), c.ptb2) << "goTo " << int{c.goTo};
  }
}

TEST(FrameCycle, RawFrameRingFillsOneRowPerFrameAndWrapsAfterTwenty) {
  FrameCycleRig car;
  int frameCode = 0;
  car.setSampleCodes([&](int) { return 10 + frameCode; });
  car.runFrame();
  for (int frame = 1; frame <= 21; ++frame) {
    frameCode = frame;  // the camera takes the scene at the SI edge of the next frame
    const unsigned row = cam_buffer_pos;
    car.runFrame();
    EXPECT_EQ(cam_buffer[row][64], 10 + frame) << "frame " << frame;
    EXPECT_EQ(cam_buffer[row][127], 10 + frame);
    EXPECT_EQ(cam_buffer_pos, (row + 1) % BUFFERSIZE);
  }
}

TEST(FrameCycle, FirstTickIsCountZeroAndCount271NeverActs) {
  FrameCycleRig car;
  car.setSampleCodes(twoLines);
  EXPECT_EQ(counter, 0);
  car.runToCount(1);
  EXPECT_TRUE(car.chip().pinLevel({Port::A, 12})) << "count 0 raised SI";
  car.runToCount(271);
  const uint64_t conversions = car.chip().adc0().conversionsStarted();
  car.runToCount(1);  // the tick that finds 271 is handled as count 0 of the next frame
  EXPECT_EQ(pixel, 0u);
  EXPECT_EQ(car.chip().adc0().conversionsStarted() - conversions, 1u);
  EXPECT_TRUE(car.chip().pinLevel({Port::A, 12}));
}

}  // namespace
