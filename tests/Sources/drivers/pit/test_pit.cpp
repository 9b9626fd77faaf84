// The frame cycle through the chip model: camera clocking, 128 samples per frame into the line and the
// raw-frame ring, exposure control, the line extraction chain and the indicator outputs, frame by frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <set>
#include <utility>
#include <vector>

#include "MK20D5.h"
#include "Sources/Freedom.h"
#include "Sources/drivers/i2c/hal_i2c.h"
#include "Sources/drivers/pit/pit.h"
#include "Sources/modules/cam.h"
#include "Sources/modules/port.h"
#include "sim/board/car_wiring.h"
#include "tests/support/frame_cycle_rig.h"
#include "tests/support/i2c_register_file.h"
#include "tests/support/sensing_rig.h"

namespace {

using chip::Pin;
using chip::Port;

constexpr Pin kClk = board::kCarWiring.camera.clk;
constexpr Pin kSi = board::kCarWiring.camera.si;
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
  car.chip().onPinChange(kClk, [&](Pin, bool level) {
    if (level) {
      rises.push_back(car.chip().now());
      siHighAtRise += car.chip().pinLevel(kSi) ? 1 : 0;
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

// One exposure step from a period on or next to a bound (500 and 1333 at 48 MHz): a bound that is off by
// one, or compared with >= instead of >, moves one of these.
TEST(FrameCycle, ExposureStepsOnAndNextToEachBound) {
  struct Case {
    int code;  // of every sample: 230 is too bright, 100 too dark
    uint32_t from, to;
  };
  const Case cases[] = {
      {230, 500, 500},   {230, 501, 450},   {230, 499, 499},   {230, 1333, 1199},
      {100, 1333, 1333}, {100, 1332, 1465}, {100, 1334, 1334}, {100, 500, 550},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "code " << c.code << " from " << c.from);
    FrameCycleRig car;
    car.setSampleCodes([&](int) { return c.code; });
    PIT->CHANNEL[2].LDVAL = c.from;
    car.runFrame();
    EXPECT_EQ(PIT->CHANNEL[2].LDVAL, c.to);
  }
}

// At the shortest tick the exposure reaches (LDVAL 450, a tick every 451 bus cycles; a bright line keeps it
// there), each conversion started on an even count has completed and been stored when the next tick
// lowers CLK: a conversion takes 93 bus cycles at the camera's 12 MHz conversion clock.
TEST(FrameCycle, EachConversionIsStoredBeforeTheNextTickAtTheShortestPeriod) {
  FrameCycleRig car;
  car.setSampleCodes([](int) { return 230; });
  PIT->CHANNEL[2].LDVAL = 450;
  car.runFrame();
  ASSERT_EQ(PIT->CHANNEL[2].LDVAL, 450u);
  EXPECT_EQ(car.chip().adc0().conversionCycles(), 93u);
  int ticksChecked = 0;
  car.chip().onPinChange(kClk, [&](Pin, bool level) {
    if (!level && counter <= 255) {  // the odd count after the conversion of sample counter / 2
      EXPECT_EQ(pixel, static_cast<unsigned>(counter + 1) / 2) << "count " << counter;
      EXPECT_EQ(car.chip().read(0x4003B020u, 4) & 0x80u, 0u) << "ADACT: a conversion at count " << counter;
      ++ticksChecked;
    }
  });
  car.runFrame();
  car.runFrame();
  EXPECT_EQ(ticksChecked, 2 * 128);
}

TEST(FrameCycle, IndicatorsFollowGoToOnTheProcessingTickOnly) {
  struct Case {
    char goTo;
    bool ptb3, ptb2;
  };
  FrameCycleRig car;
  // A centre line only: the steering decision classifies every frame as LIC, which leaves goTo as set.
  car.setSampleCodes([](int sample) { return sample >= 60 && sample <= 65 ? 40 : 180; });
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
  EXPECT_TRUE(car.chip().pinLevel(kSi)) << "count 0 raised SI";
  car.runToCount(271);
  const uint64_t conversions = car.chip().adc0().conversionsStarted();
  car.runToCount(1);  // the tick that finds 271 is handled as count 0 of the next frame
  EXPECT_EQ(pixel, 0u);
  EXPECT_EQ(car.chip().adc0().conversionsStarted() - conversions, 1u);
  EXPECT_TRUE(car.chip().pinLevel(kSi));
}

// --- Velocity window (channel 0) and accelerometer sampling (channel 1) ---

using board::Acceleration;
using board::Mma8451;
using linecar::test::SensingRig;

constexpr int kPit0 = 30, kPit1 = 31;

// The first two accesses of a timer handler: TFLG = 1, then TCTRL read back.
void expectAcknowledgeFirst(const std::vector<chip::Access>& trace, uint32_t channelBase) {
  ASSERT_GE(trace.size(), 2u);
  EXPECT_TRUE(trace[0].write);
  EXPECT_EQ(trace[0].address, channelBase + 0xC);
  EXPECT_EQ(trace[0].value, 1u);
  EXPECT_FALSE(trace[1].write);
  EXPECT_EQ(trace[1].address, channelBase + 0x8);
}

TEST(VelocityWindow, TenTimesTheEdgesOfTheWindowThenARestart) {
  SensingRig car;
  car.runHandlers(kPit0, 1);
  velocityCounter = 37;  // the encoder edges of one window
  car.chip().startTrace();
  car.runHandlers(kPit0, 1);
  EXPECT_EQ(velocity, 370u);
  EXPECT_EQ(velocityCounter, 0u);
  // The trace starts in the idle loop: the handler's accesses are the first ones on PIT channel 0.
  std::vector<chip::Access> pit0;
  for (const chip::Access& a : car.chip().trace()) {
    if (a.address >= 0x40037100u && a.address < 0x40037110u) {
      pit0.push_back(a);
    }
  }
  expectAcknowledgeFirst(pit0, 0x40037100u);
  car.runHandlers(kPit0, 1);
  EXPECT_EQ(velocity, 0u) << "a window without edges";
}

TEST(AccelerometerSampling, ThreeSamplesFromResetRunTheSums) {
  SensingRig car;
  // X 2/16 g: MSB 2 at +-8 g; Y -1 g: MSB 0xF0; Z 1165/1024 g: MSB 0x12.
  car.accelerometer().setSource([](uint64_t) { return Acceleration{2.0 / 16, -1.0, 1165.0 / 1024}; });
  const int vs[] = {-2, -4, -6};
  const int ds[] = {-2, -6, -12};
  const unsigned odometry[] = {4294967294u, 4294967290u, 4294967284u};
  for (int n = 0; n < 3; ++n) {
    SCOPED_TRACE(n);
    car.runHandlers(kPit1, 1);
    EXPECT_EQ(resultx, 2);
    EXPECT_EQ(resulty, 240) << "the MSB without sign extension";
    EXPECT_EQ(resultz, 0x12);
    EXPECT_EQ(v, vs[n]);
    EXPECT_EQ(d, ds[n]);
    EXPECT_EQ(odometryR, odometry[n]);
  }
}

TEST(AccelerometerSampling, TheSumsWrapInTwosComplement) {
  struct Case {
    int v, d;
    int vAfter, dAfter;
  };
  const int kMin = std::numeric_limits<int>::min(), kMax = std::numeric_limits<int>::max();
  for (const Case& c : {Case{kMin + 1, 0, kMax, kMax}, Case{0, kMin + 1, -2, kMax}}) {
    SensingRig car;
    car.accelerometer().setSource([](uint64_t) { return Acceleration{2.0 / 16, 0, 0}; });
    v = c.v;
    d = c.d;
    car.runHandlers(kPit1, 1);
    EXPECT_EQ(v, c.vAfter);
    EXPECT_EQ(d, c.dAfter);
    EXPECT_EQ(odometryR, static_cast<unsigned>(c.dAfter));
  }
}

TEST(AccelerometerSampling, OneSampleIsSevenSingleRegisterReadsInOrder) {
  SensingRig car;
  car.runHandlers(kPit1, 1);
  car.chip().i2c0().bus().clearLog();
  car.chip().startTrace();
  car.runHandlers(kPit1, 1);
  // STATUS reports the new data; which overwrite flags it shows depends on where the device's 1.25 ms
  // samples fell in the last handler.
  const std::vector<chip::I2cBusEvent>& log = car.chip().i2c0().bus().log();
  ASSERT_GE(log.size(), 6u);
  const uint8_t status = log[5].byte;  // S @3A w00 Sr @3B r
  EXPECT_EQ(status & 0x0F, 0x0F);
  char statusText[8];
  std::snprintf(statusText, sizeof statusText, "%02X", status);
  std::string expected;
  for (const char* reg : {"00", "01", "02", "03", "04", "05", "06"}) {
    expected += std::string(expected.empty() ? "" : " ") + "S @3A+ w" + reg + "+ Sr @3B+ r";
    expected += (reg == std::string("00") ? std::string(statusText) : "00") + "- P";
  }
  EXPECT_EQ(car.chip().i2c0().bus().logText(), expected);
  std::vector<chip::Access> pit1;
  for (const chip::Access& a : car.chip().trace()) {
    if (a.address >= 0x40037110u && a.address < 0x40037120u) {
      pit1.push_back(a);
    }
  }
  expectAcknowledgeFirst(pit1, 0x40037110u);
}

// Register contents at the accelerometer's address, for STATUS values the device would not produce.
using ScriptedRegisters = linecar::test::I2cRegisterFile;

TEST(AccelerometerSampling, AStatusWithoutDataReadyEndsTheSample) {
  struct Case {
    uint8_t status;
    bool sampled;
  };
  for (const Case& c : {Case{0x00, false}, Case{0x10, false}, Case{0xF0, false}, Case{0x01, true},
                        Case{0x08, true}, Case{0xFF, true}}) {
    SCOPED_TRACE(int{c.status});
    ScriptedRegisters device;
    SensingRig car(device);
    device.regs[0x00] = c.status;
    device.regs[0x01] = 0x12;
    device.regs[0x02] = 0x34;
    device.regs[0x03] = 0xF0;
    device.regs[0x05] = 0x7F;
    device.reads = 0;
    car.runHandlers(kPit1, 1);
    EXPECT_EQ(device.reads, c.sampled ? 7 : 1);
    EXPECT_EQ(resultx, c.sampled ? 0x12 : 0);
    EXPECT_EQ(resulty, c.sampled ? 240 : 0);
    EXPECT_EQ(resultz, c.sampled ? 0x7F : 0);
    EXPECT_EQ(v, c.sampled ? -0x12 : 0);
    EXPECT_EQ(odometryR, c.sampled ? static_cast<unsigned>(-0x12) : 0u);
  }
}

TEST(AccelerometerSampling, ATimeOutInAnyOfTheDataReadsChangesNothing) {
  for (int readsBefore = 1; readsBefore <= 6; ++readsBefore) {
    SCOPED_TRACE(readsBefore);
    ScriptedRegisters device;
    SensingRig car(device);
    device.regs[0x00] = 0x0F;
    device.regs[0x01] = 0x12;
    device.regs[0x03] = 0x13;
    device.regs[0x05] = 0x14;
    car.runHandlers(kPit1, 1);
    ASSERT_EQ(v, -0x12);
    device.regs[0x01] = 0x22;
    device.regs[0x03] = 0x23;
    device.regs[0x05] = 0x24;
    device.reads = 0;
    device.holdFrom = readsBefore;
    car.runHandlers(kPit1, 1);
    EXPECT_EQ(device.reads, readsBefore) << "the sample ends at the transaction that timed out";
    EXPECT_EQ(i2c_timeouts, 1u);
    EXPECT_EQ(resultx, 0x12);
    EXPECT_EQ(resulty, 0x13);
    EXPECT_EQ(resultz, 0x14);
    EXPECT_EQ(v, -0x12);
    EXPECT_EQ(d, -0x12);
    EXPECT_EQ(odometryR, static_cast<unsigned>(-0x12));
  }
}

TEST(AccelerometerSampling, AnAbsentDeviceReadsAllOnesAndTheSumsRun) {
  SensingRig car;
  car.accelerometer().setFault(Mma8451::Fault::Absent);
  car.runHandlers(kPit1, 2);
  EXPECT_EQ(resultx, 255);
  EXPECT_EQ(resulty, 255);
  EXPECT_EQ(resultz, 255);
  EXPECT_EQ(v, -510);
  EXPECT_EQ(d, -765);
  EXPECT_EQ(i2c_timeouts, 0u);
}

TEST(AccelerometerSampling, AStuckBusChangesNothingAndSamplingResumesWhenItClears) {
  SensingRig car;
  car.accelerometer().setSource([](uint64_t) { return Acceleration{2.0 / 16, 0, 0}; });
  car.runHandlers(kPit1, 1);
  ASSERT_EQ(v, -2);
  car.accelerometer().setFault(Mma8451::Fault::StuckBus);
  const uint64_t windows = car.rig().cpu().entries(kPit0);
  car.chip().i2c0().bus().clearLog();
  car.runHandlers(kPit1, 50);  // 125 ms
  EXPECT_EQ(i2c_timeouts, 50u) << "one time-out a sample: the first byte ends it";
  EXPECT_EQ(v, -2);
  EXPECT_EQ(d, -2);
  EXPECT_EQ(resultx, 2);
  EXPECT_EQ(odometryR, 4294967294u);
  EXPECT_EQ(car.chip().i2c0().bus().logText().substr(0, 16), "S stall P S stal");
  EXPECT_GE(car.rig().cpu().entries(kPit0), windows + 1) << "the velocity window still closes";

  car.accelerometer().setFault(Mma8451::Fault::None);
  car.runHandlers(kPit1, 1);
  EXPECT_EQ(v, -4);
  EXPECT_EQ(i2c_timeouts, 50u);
}

// pit_init: the reload values from freq_khz (double division for channels 0, 1, 3, integer for channel 2,
// both truncating), the register sequence of each channel, channel 3 loaded but not started.
TEST(PitInit, LoadsTheFourChannelsFromTheClockAndStartsChannelsZeroToTwo) {
  struct Case {
    uint16_t freqKhz;
    std::array<uint32_t, 4> ldval;
  };
  const Case cases[] = {
      {48000, {4800000, 120000, 857, 480000}},
      {47999, {4799900, 119997, 857, 479990}},  // 119997.5 and 857.125 truncated
      {24000, {2400000, 60000, 428, 240000}},   // 428.57 truncated
  };
  for (const Case& c : cases) {
    linecar::sim::HostRig rig;
    freq_khz = c.freqKhz;
    pit_init();
    for (int n = 0; n < 4; ++n) {
      EXPECT_EQ(rig.chip().pit().ldval(n), c.ldval[n]) << "channel " << n << " at " << c.freqKhz << " kHz";
      EXPECT_EQ(rig.chip().pit().running(n), n != 3) << "channel " << n;
      EXPECT_EQ(static_cast<uint32_t>(PIT->CHANNEL[n].TCTRL), n != 3 ? 0x3u : 0x2u) << "channel " << n;
      EXPECT_TRUE(rig.chip().nvic().enabled(30 + n)) << "PIT" << n;
    }
  }
}

TEST(PitInit, EachChannelIsStoppedLoadedAndClearedBeforeItStarts) {
  linecar::sim::HostRig rig;
  freq_khz = 48000;
  rig.chip().startTrace();
  pit_init();
  std::vector<std::pair<uint32_t, uint32_t>> writes;
  for (const chip::Access& a : rig.chip().trace()) {
    if (a.write) {
      writes.emplace_back(a.address, a.value);
    }
  }
  auto ch = [](uint32_t n, uint32_t reg) { return 0x40037100u + 0x10u * n + reg; };
  std::vector<std::pair<uint32_t, uint32_t>> expected{{0x4004803Cu, writes.at(0).second}, {0x40037000u, 0}};
  const uint32_t ldval[4] = {4800000, 120000, 857, 480000};
  for (uint32_t n = 0; n < 4; ++n) {
    expected.insert(expected.end(),
                    {{ch(n, 0x8), 0}, {ch(n, 0x0), ldval[n]}, {ch(n, 0x8), 0x2}, {ch(n, 0xC), 0x1}});
    if (n != 3) {
      expected.push_back({ch(n, 0x8), 0x3});
    }
  }
  expected.insert(
      expected.end(),
      {{0xE000E100u, 1u << 30}, {0xE000E100u, 1u << 31}, {0xE000E104u, 1u << 0}, {0xE000E104u, 1u << 1}});
  EXPECT_EQ(writes, expected);
  EXPECT_NE(writes.at(0).second & 0x00800000u, 0u) << "PIT clock gate";
}

TEST(Pit3Handler, ClearsTheFlagAndReadsTheControlRegisterBack) {
  linecar::sim::HostRig rig;
  rig.chip().write(0x4004803Cu, 0x00800000u, 4);
  rig.chip().write(0x40037000u, 0, 4);
  rig.chip().write(0x40037130u, 99, 4);   // LDVAL
  rig.chip().write(0x40037138u, 0x1, 4);  // TEN without TIE: no interrupt taken
  rig.chip().clock().advance(100);
  ASSERT_EQ(rig.chip().read(0x4003713Cu, 4), 1u);
  rig.chip().startTrace();
  PIT3_IRQHandler();
  EXPECT_EQ(rig.chip().trace().size(), 2u) << "nothing else";
  expectAcknowledgeFirst(rig.chip().trace(), 0x40037130u);
  EXPECT_EQ(rig.chip().read(0x4003713Cu, 4), 0u);
}

}  // namespace
