// Camera acquisition: the ADC set-up, the conversion start, the conversion-complete handler, the mean.
#include <gtest/gtest.h>

#include <vector>

#include "MK20D5.h"
#include "Sources/modules/cam.h"
#include "sim/host/rig.h"

namespace {

using linecar::host::HostRig;

// Drives the ADC routines and the conversion-complete handler by hand and checks registers, sample
// storage and brightness. A handler test sets the input level, starts a conversion, idles until it
// has finished and calls the handler, which stores the result at index pixel and advances it. The
// mean tests bypass the converter and fill cam directly.
constexpr uint32_t kSc1a = 0x4003B000u;

class CamAcquisition : public ::testing::Test {
 protected:
  void SetUp() override {
    SIM->SCGC6 |= SIM_SCGC6_ADC0_MASK;
    ADC0->CFG1 = 0x40;  // the camera's conversion clock and mode, as InitADC sets them
    ADC0->CFG2 = 0x04;
    // The input is read through the fixture, so a test chooses its sample by assigning level
    // before it starts a conversion.
    rig.chip().attachAnalog(3, [this] { return level; });
  }
  HostRig rig;
  double level = 0.0;
};

TEST_F(CamAcquisition, InitAdcWritesTheSetUpInOrderAndEnablesInterrupt22) {
  rig.chip().startTrace();
  InitADC();
  std::vector<std::pair<uint32_t, uint32_t>> writes;
  for (const linecar::chip::Access& a : rig.chip().trace()) {
    if (a.write) {
      writes.emplace_back(a.address, a.value);
    }
  }
  const std::vector<std::pair<uint32_t, uint32_t>> expected{{0x4004803Cu, 0x40000001u | SIM_SCGC6_ADC0_MASK},
                                                            {0x4003B008u, 0x40},
                                                            {0x4003B00Cu, 0x04},
                                                            {0x4003B024u, 0x80},
                                                            {kSc1a, 0x40},
                                                            {0xE000E100u, 1u << 22}};
  EXPECT_EQ(writes, expected);
  EXPECT_TRUE(rig.chip().nvic().enabled(22));
}

TEST_F(CamAcquisition, StartAdc0ReplacesOnlyTheChannelField) {
  ADC0->SC1[0] = 0x45;
  rig.idleFor(100);
  ASSERT_EQ(ADC0->SC1[0], 0xC5u) << "a finished conversion on input 5";
  rig.chip().startTrace();
  StartADC0(3);
  const auto& trace = rig.chip().trace();
  // One read and one write: 0xC5 loses its five channel bits, which leaves 0xC0, and channel 3 is
  // put in.
  ASSERT_EQ(trace.size(), 2u);
  EXPECT_FALSE(trace[0].write);
  EXPECT_EQ(trace[1].value, 0xC3u) << "the read-only COCO bit is written back; it has no effect";
  EXPECT_EQ(ADC0->SC1[0], 0x43u) << "a new conversion runs";
}

TEST_F(CamAcquisition, HandlerStoresEachSampleInTheLineAndTheRingRow) {
  cam_buffer_pos = 7;
  pixel = 5;
  // Half a code above 100, so a rounding error in the level cannot tip the 8-bit result to a
  // neighbouring code.
  level = 100.5 / 256;
  ADC0->SC1[0] = 0x43;
  rig.idleFor(100);
  ADC0_IRQHandler();
  EXPECT_EQ(cam[5], 100);
  EXPECT_EQ(cam_buffer[7][5], 100);
  EXPECT_EQ(pixel, 6u);
  // Reading the result register clears COCO, so a clear flag shows that the handler took the
  // result.
  EXPECT_EQ(ADC0->SC1[0] & ADC_SC1_COCO_MASK, 0u);
}

TEST_F(CamAcquisition, HandlerWithoutCocoDoesNothing) {
  pixel = 5;
  ADC0_IRQHandler();
  EXPECT_EQ(pixel, 5u);
  EXPECT_EQ(cam[5], 0);
}

TEST_F(CamAcquisition, ResultAfterTheFrameIsLeftUnreadAndStoredAtIndexZeroOnTheNextEntry) {
  // 128 is one past the last sample: the first entry only resets the index, and the flag it leaves
  // set lets the second entry store the result.
  pixel = 128;
  level = 50.5 / 256;
  ADC0->SC1[0] = 0x43;
  rig.idleFor(100);
  ADC0_IRQHandler();
  EXPECT_EQ(pixel, 0u);
  EXPECT_NE(ADC0->SC1[0] & ADC_SC1_COCO_MASK, 0u) << "R[0] not read";
  ADC0_IRQHandler();
  EXPECT_EQ(cam[0], 50);
  EXPECT_EQ(pixel, 1u);
}

TEST_F(CamAcquisition, MeanIsRoundedDownAndOnlyAMeanAbove200IsTooBright) {
  struct Case {
    int base;
    int extra;  // added to cam[0]
    unsigned mean;
    char brightness;
  };
  for (const Case& c : {Case{200, 0, 200, -1}, Case{200, 127, 200, -1}, Case{200, 128, 201, 1},
                        Case{201, 0, 201, 1}, Case{0, 255, 1, -1}, Case{255, 0, 255, 1}}) {
    for (int& v : cam) {
      v = c.base;
    }
    // 200 * 128 + 127 = 25727 still truncates to a mean of 200; one more reaches 201, the first
    // mean that counts as too bright.
    cam[0] += c.extra;
    EXPECT_EQ(average(), c.mean) << c.base << " + " << c.extra;
    EXPECT_EQ(checkBrightness(), c.brightness) << c.base << " + " << c.extra;
  }
}

TEST_F(CamAcquisition, MeanOfEverySumOf128SamplesIsTheSumOver128InDoubleTruncated) {
  // Every sum that 128 samples of 0..255 can make, spread as evenly as it goes: sum % 128 samples of
  // sum / 128 + 1 first, the others sum / 128.
  for (unsigned sum = 0; sum <= 128u * 255u; ++sum) {
    for (unsigned i = 0; i < 128; ++i) {
      // For sum 300 the first 44 entries are 3 and the other 84 are 2: 132 + 168 = 300.
      cam[i] = static_cast<int>(sum / 128 + (i < sum % 128 ? 1 : 0));
    }
    ASSERT_EQ(average(), static_cast<unsigned>(static_cast<double>(sum) / 128.0)) << "sum " << sum;
  }
}

}  // namespace
