// ADC0 model: conversion time and result, COCO and its interrupt line, calibration and its abort.
#include <gtest/gtest.h>

#include "sim/chip/chip.h"

namespace {

constexpr uint32_t kAdc = 0x4003B000u;
constexpr uint32_t kSc1a = kAdc + 0x00, kCfg1 = kAdc + 0x08, kCfg2 = kAdc + 0x0C, kRa = kAdc + 0x10;
constexpr uint32_t kSc3 = kAdc + 0x24, kClp0 = kAdc + 0x4C, kClms = kAdc + 0x58;

class AdcModel : public ::testing::Test {
 protected:
  void SetUp() override {
    chip.write(0x4004803Cu, 0x08000000u, 4);  // ADC0 gate
    chip.write(kCfg1, 0x00, 4);               // 8-bit, bus clock / 1, short sample
    chip.write(kCfg2, 0x04, 4);               // high-speed sequence
  }
  chip::Chip chip;
  double input = 0.0;
};

TEST_F(AdcModel, EightBitConversionOnTheBusClockTakes27Cycles) {
  // 3 ADCK + 5 bus of set-up, 17 ADCK base, 2 ADCK high-speed adder.
  chip.attachAnalog(3, [this] { return input; });
  input = 0.5;
  chip.write(kSc1a, 0x43, 4);
  chip.clock().advance(26);
  EXPECT_EQ(chip.read(kSc1a, 4) & 0x80u, 0u);
  chip.clock().advance(1);
  EXPECT_EQ(chip.read(kSc1a, 4), 0xC3u);
  EXPECT_EQ(chip.read(kRa, 4), 128u);
  EXPECT_EQ(chip.read(kSc1a, 4) & 0x80u, 0u) << "reading R[0] clears COCO";
}

TEST_F(AdcModel, ResultScalesToTheResolutionAndSaturates) {
  chip.attachAnalog(3, [this] { return input; });
  struct Case {
    uint32_t cfg1;
    double input;
    uint32_t code;
  };
  for (const Case& c : {Case{0x00, 0.0, 0}, Case{0x00, 200.5 / 256, 200}, Case{0x00, 1.0, 255},
                        Case{0x00, 1.7, 255}, Case{0x04, 0.25, 1024}, Case{0x0C, 1.0, 65535}}) {
    chip.write(kCfg1, c.cfg1, 4);
    input = c.input;
    chip.write(kSc1a, 0x03, 4);
    chip.clock().advance(chip.adc0().conversionCycles());
    EXPECT_EQ(chip.read(kRa, 4), c.code) << "cfg1 " << c.cfg1 << " input " << c.input;
  }
}

TEST_F(AdcModel, CompletionRaisesTheLineWhileAienAndCocoAreSet) {
  chip.write(0xE000E100u, 1u << 22, 4);  // NVIC enable IRQ 22
  chip.write(kSc1a, 0x03, 4);            // AIEN clear
  chip.clock().advance(27);
  EXPECT_FALSE(chip.nvic().pending(22));
  chip.write(kSc1a, 0x43, 4);
  chip.clock().advance(27);
  EXPECT_TRUE(chip.nvic().pending(22));
  chip.nvic().activate(22);
  chip.nvic().deactivate(22);
  EXPECT_TRUE(chip.nvic().pending(22)) << "result not read: the line is still high";
  chip.nvic().activate(22);
  chip.read(kRa, 4);
  chip.nvic().deactivate(22);
  EXPECT_FALSE(chip.nvic().pending(22));
}

TEST_F(AdcModel, NewTriggerAbortsTheRunningConversion) {
  chip.attachAnalog(3, [this] { return input; });
  input = 0.25;
  chip.write(kSc1a, 0x03, 4);
  chip.clock().advance(20);
  input = 0.75;
  chip.write(kSc1a, 0x03, 4);
  chip.clock().advance(26);
  EXPECT_EQ(chip.read(kSc1a, 4) & 0x80u, 0u);
  chip.clock().advance(1);
  EXPECT_EQ(chip.read(kRa, 4), 192u);
  EXPECT_EQ(chip.adc0().conversionsStarted(), 2u);
}

TEST_F(AdcModel, CalibrationEndsWithCocoAndLoadsTheCalibrationValues) {
  chip.adc0().setCalibrationResults({{1, 2, 3, 4, 5, 6, 7}, {8, 9, 10, 11, 12, 13, 14}, 0x10});
  chip.write(kSc3, 0x80 | 0x07, 4);
  EXPECT_EQ(chip.read(kSc3, 4) & 0x80u, 0x80u);
  chip.clock().advance(chip::AdcModel::kCalibrationAdck);
  EXPECT_EQ(chip.read(kSc1a, 4) & 0x80u, 0x80u);
  EXPECT_EQ(chip.read(kSc3, 4), 0x07u) << "CAL clear, CALF clear, averaging kept";
  EXPECT_EQ(chip.read(kClp0, 4), 7u);
  EXPECT_EQ(chip.read(kClms, 4), 9u);
}

TEST_F(AdcModel, CalibrationFailsWhenToldOrWhenARegisterIsWrittenMeanwhile) {
  chip.adc0().failNextCalibration();
  chip.write(kSc3, 0x80, 4);
  chip.clock().advance(chip::AdcModel::kCalibrationAdck);
  EXPECT_EQ(chip.read(kSc3, 4) & 0xC0u, 0x40u);

  chip.write(kSc3, 0x40, 4);  // CALF is write-1-to-clear
  EXPECT_EQ(chip.read(kSc3, 4) & 0x40u, 0u);
  chip.write(kSc3, 0x80, 4);
  chip.write(kSc1a, 0x40, 4);  // as the camera's set-up does right after starting it
  EXPECT_EQ(chip.read(kSc3, 4) & 0xC0u, 0x40u) << "aborted: CAL clear, CALF set";
  chip.clock().advance(27);
  EXPECT_EQ(chip.read(kSc1a, 4) & 0x80u, 0x80u) << "the SC1 write still starts its conversion";
}

}  // namespace
