// ADC0 model: conversion time and result, the conversion clock's limits, COCO and its interrupt line,
// calibration and its abort.
#include <gtest/gtest.h>

#include "sim/chip/adc_regs.h"
#include "sim/chip/chip.h"
#include "sim/chip/nvic_regs.h"
#include "sim/chip/system_integration_regs.h"

namespace {

namespace adc = linecar::chip::adc_regs;
namespace system_integration = linecar::chip::system_integration_regs;

constexpr uint32_t kSc1a = adc::kBase + adc::kSc1a, kCfg1 = adc::kBase + adc::kCfg1,
                   kCfg2 = adc::kBase + adc::kCfg2, kRa = adc::kBase + adc::kRa;
constexpr uint32_t kSc3 = adc::kBase + adc::kSc3, kClp0 = adc::kBase + adc::kClp0,
                   kClms = adc::kBase + adc::kClms;
constexpr uint32_t kScgc6 = system_integration::kBase + system_integration::kScgc6;
constexpr uint32_t kIser0 = linecar::chip::nvic_regs::kBase + linecar::chip::nvic_regs::kIser;

class Adc0 : public ::testing::Test {
 protected:
  void SetUp() override {
    chip.write(kScgc6, system_integration::kAdc0Gate.mask, 4);
    chip.write(kCfg1, 0x40, 4);  // 8-bit, bus clock / 4 (12 MHz), short sample
    chip.write(kCfg2, 0x04, 4);  // high-speed sequence
  }
  // Bus cycles of `adck` conversion clock cycles.
  uint64_t busCycles(uint64_t adck) { return adck * linecar::chip::kBusHz / chip.adc0().conversionClockHz(); }
  linecar::chip::Chip chip;
  double input = 0.0;
};

TEST_F(Adc0, EightBitConversionOnTheBusClockDividedByFourTakes93Cycles) {
  // 3 ADCK + 5 bus of set-up, 17 ADCK base, 2 ADCK high-speed adder: 22 x 4 + 5.
  chip.attachAnalog(3, [this] { return input; });
  input = 0.5;
  EXPECT_EQ(chip.adc0().conversionCycles(), 93u);
  chip.write(kSc1a, 0x43, 4);
  chip.clock().advance(92);
  EXPECT_EQ(chip.read(kSc1a, 4) & 0x80u, 0u);
  chip.clock().advance(1);
  EXPECT_EQ(chip.read(kSc1a, 4), 0xC3u);
  EXPECT_EQ(chip.read(kRa, 4), 128u);
  EXPECT_EQ(chip.read(kSc1a, 4) & 0x80u, 0u) << "reading R[0] clears COCO";
}

// One model through a row of settings: each conversion ends when its own settings say, whatever the
// conversion before it took.
TEST_F(Adc0, EveryChangeOfTheSettingsRetimesTheNextConversion) {
  struct Case {
    uint32_t cfg1, sc3;
    uint64_t cycles;  // 5 bus + ADIV 4 x (3 + averages x (base + long sample + 2 high-speed)) ADCK
  };
  const Case cases[] = {
      {0x40, 0x00, 93},   // 8-bit: 17 base
      {0x4C, 0x00, 125},  // 16-bit: 25 base
      {0x50, 0x00, 173},  // 8-bit, long sample: 20 more
      {0x40, 0x04, 321},  // 8-bit, four samples averaged
      {0x40, 0x00, 93},   // back again
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "CFG1 0x" << std::hex << c.cfg1 << " SC3 0x" << c.sc3);
    chip.write(kCfg1, c.cfg1, 4);
    chip.write(kSc3, c.sc3, 4);
    chip.write(kSc1a, 0x03, 4);
    chip.clock().advance(c.cycles - 1);
    EXPECT_EQ(chip.read(kSc1a, 4) & 0x80u, 0u);
    chip.clock().advance(1);
    EXPECT_EQ(chip.read(kSc1a, 4) & 0x80u, 0x80u);
  }
}

TEST_F(Adc0, ResultScalesToTheResolutionAndSaturates) {
  chip.attachAnalog(3, [this] { return input; });
  struct Case {
    uint32_t cfg1;
    double input;
    uint32_t code;
  };
  for (const Case& c : {Case{0x40, 0.0, 0}, Case{0x40, 200.5 / 256, 200}, Case{0x40, 1.0, 255},
                        Case{0x40, 1.7, 255}, Case{0x44, 0.25, 1024}, Case{0x4C, 1.0, 65535}}) {
    chip.write(kCfg1, c.cfg1, 4);
    input = c.input;
    chip.write(kSc1a, 0x03, 4);
    chip.clock().advance(chip.adc0().conversionCycles());
    EXPECT_EQ(chip.read(kRa, 4), c.code) << "cfg1 " << c.cfg1 << " input " << c.input;
  }
}

// ADCK is the bus clock (ADICLK 0) or half of it (1), divided by ADIV: the data sheet's 18 MHz at most in
// the 8- to 13-bit modes and 12 MHz in the 16-bit mode hold with ADHSC set and ADLPC clear.
TEST_F(Adc0, AConversionClockBeyondItsLimitStopsTheRun) {
  enum class Outcome { Converts, OutsideRatings, NotModelled };
  struct Case {
    uint32_t cfg1, cfg2;
    uint64_t adckHz;
    Outcome outcome;
  };
  const Case cases[] = {
      {0x00, 0x04, 48'000'000, Outcome::OutsideRatings},  // 8-bit on the bus clock undivided
      {0x20, 0x04, 24'000'000, Outcome::OutsideRatings},  // / 2
      {0x01, 0x04, 24'000'000, Outcome::OutsideRatings},  // bus / 2
      {0x40, 0x04, 12'000'000, Outcome::Converts},        // / 4
      {0x21, 0x04, 12'000'000, Outcome::Converts},        // bus / 2, / 2
      {0x48, 0x04, 12'000'000, Outcome::Converts},        // 10-bit
      {0x4C, 0x04, 12'000'000, Outcome::Converts},        // 16-bit at its limit
      {0x2C, 0x04, 24'000'000, Outcome::OutsideRatings},  // 16-bit beyond it
      {0x61, 0x04, 3'000'000, Outcome::Converts},         // bus / 2, / 8
      {0xC0, 0x04, 12'000'000, Outcome::NotModelled},     // ADLPC: a lower limit
      {0x40, 0x00, 12'000'000, Outcome::NotModelled},     // ADHSC clear: a lower limit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "CFG1 0x" << std::hex << c.cfg1 << " CFG2 0x" << c.cfg2);
    chip.write(kCfg1, c.cfg1, 4);
    chip.write(kCfg2, c.cfg2, 4);
    EXPECT_EQ(chip.adc0().conversionClockHz(), c.adckHz);
    const uint64_t started = chip.adc0().conversionsStarted();
    switch (c.outcome) {
      case Outcome::Converts:
        chip.write(kSc1a, 0x03, 4);
        chip.clock().advance(chip.adc0().conversionCycles());
        EXPECT_EQ(chip.read(kSc1a, 4) & 0x80u, 0x80u);
        break;
      case Outcome::OutsideRatings:
        EXPECT_THROW(chip.write(kSc1a, 0x03, 4), linecar::chip::OutsideRatings);
        break;
      case Outcome::NotModelled:
        EXPECT_THROW(chip.write(kSc1a, 0x03, 4), linecar::chip::NotModelled);
        break;
    }
    EXPECT_EQ(chip.adc0().conversionsStarted() - started, c.outcome == Outcome::Converts ? 1u : 0u);
  }
  chip.write(kCfg1, 0x00, 4);
  chip.write(kCfg2, 0x04, 4);
  try {
    chip.write(kSc1a, 0x03, 4);
  } catch (const linecar::chip::OutsideRatings& e) {
    EXPECT_STREQ(
        e.what(),
        "ADC0: a 8-bit conversion on a 48000 kHz conversion clock, outside the 1000 .. 18000 kHz the "
        "data sheet allows (CFG1 ADIV and ADICLK divide the bus clock)");
  }
  EXPECT_NO_THROW(chip.write(kSc1a, 0x1F, 4)) << "ADCH 11111 disables the module: no conversion";
}

TEST_F(Adc0, CompletionRaisesTheLineWhileAienAndCocoAreSet) {
  chip.write(kIser0, 1u << linecar::chip::nvic_regs::kAdc0Irq, 4);
  chip.write(kSc1a, 0x03, 4);  // AIEN clear
  chip.clock().advance(chip.adc0().conversionCycles());
  EXPECT_FALSE(chip.nvic().pending(22));
  chip.write(kSc1a, 0x43, 4);
  chip.clock().advance(chip.adc0().conversionCycles());
  EXPECT_TRUE(chip.nvic().pending(22));
  chip.nvic().activate(22);
  chip.nvic().deactivate(22);
  EXPECT_TRUE(chip.nvic().pending(22)) << "result not read: the line is still high";
  chip.nvic().activate(22);
  chip.read(kRa, 4);
  chip.nvic().deactivate(22);
  EXPECT_FALSE(chip.nvic().pending(22));
}

TEST_F(Adc0, NewTriggerAbortsTheRunningConversion) {
  chip.attachAnalog(3, [this] { return input; });
  input = 0.25;
  chip.write(kSc1a, 0x03, 4);
  chip.clock().advance(20);
  input = 0.75;
  chip.write(kSc1a, 0x03, 4);
  chip.clock().advance(chip.adc0().conversionCycles() - 1);
  EXPECT_EQ(chip.read(kSc1a, 4) & 0x80u, 0u);
  chip.clock().advance(1);
  EXPECT_EQ(chip.read(kRa, 4), 192u);
  EXPECT_EQ(chip.adc0().conversionsStarted(), 2u);
}

TEST_F(Adc0, CalibrationEndsWithCocoAndLoadsTheCalibrationValues) {
  chip.adc0().setCalibrationResults({{1, 2, 3, 4, 5, 6, 7}, {8, 9, 10, 11, 12, 13, 14}, 0x10});
  chip.write(kSc3, 0x80 | 0x07, 4);
  EXPECT_EQ(chip.read(kSc3, 4) & 0x80u, 0x80u);
  chip.clock().advance(busCycles(linecar::chip::AdcModel::kCalibrationAdck));
  EXPECT_EQ(chip.read(kSc1a, 4) & 0x80u, 0x80u);
  EXPECT_EQ(chip.read(kSc3, 4), 0x07u) << "CAL clear, CALF clear, averaging kept";
  EXPECT_EQ(chip.read(kClp0, 4), 7u);
  EXPECT_EQ(chip.read(kClms, 4), 9u);
}

TEST_F(Adc0, CalibrationFailsWhenToldOrWhenARegisterIsWrittenMeanwhile) {
  chip.adc0().failNextCalibration();
  chip.write(kSc3, 0x80, 4);
  chip.clock().advance(busCycles(linecar::chip::AdcModel::kCalibrationAdck));
  EXPECT_EQ(chip.read(kSc3, 4) & (adc::kCal | adc::kCalf), adc::kCalf);

  chip.write(kSc3, adc::kCalf, 4);  // write 1 to clear
  EXPECT_EQ(chip.read(kSc3, 4) & adc::kCalf, 0u);
  chip.write(kSc3, 0x80, 4);
  chip.write(kSc1a, 0x40, 4);  // as the camera's set-up does right after starting it
  EXPECT_EQ(chip.read(kSc3, 4) & (adc::kCal | adc::kCalf), adc::kCalf) << "aborted: CAL clear, CALF set";
  chip.clock().advance(chip.adc0().conversionCycles());
  EXPECT_EQ(chip.read(kSc1a, 4) & 0x80u, 0x80u) << "the SC1 write still starts its conversion";
}

}  // namespace
