// ADC0 register layout: where the block sits, offsets from its base and the bits the model acts on, with
// the reference manual's names. The model states these itself rather than taking the firmware's platform
// header, so an error in that header shows up as a test failure.
#ifndef LINECAR_SIM_CHIP_ADC_REGS_H
#define LINECAR_SIM_CHIP_ADC_REGS_H

#include <cstdint>

namespace linecar::chip::adc_regs {

constexpr uint32_t kBase = 0x4003B000u;
constexpr uint32_t kSize = 0x70;

constexpr uint32_t kSc1a = 0x00, kSc1b = 0x04, kCfg1 = 0x08, kCfg2 = 0x0C, kRa = 0x10, kRb = 0x14,
                   kCv1 = 0x18, kCv2 = 0x1C, kSc2 = 0x20, kSc3 = 0x24, kOfs = 0x28, kPg = 0x2C, kMg = 0x30;
// The calibration results, seven words each: CLPD, CLPS, CLP4 .. CLP0 and CLMD, CLMS, CLM4 .. CLM0.
constexpr uint32_t kClpd = 0x34, kClps = 0x38, kClp0 = 0x4C, kClmd = 0x54, kClms = 0x58, kClm0 = 0x6C;

// SC1n
constexpr uint32_t kCoco = 0x80, kAien = 0x40, kDiff = 0x20, kAdch = 0x1F;
constexpr uint32_t kAdchDisabled = 0x1F;  // ADCH 11111: module disabled
// CFG1: ADIV in bits 6..5, MODE in bits 3..2
constexpr uint32_t kAdlpc = 0x80, kAdivShift = 5, kAdlsmp = 0x10, kModeShift = 2, kAdiclk = 0x3;
// CFG2
constexpr uint32_t kAdhsc = 0x04, kAdlsts = 0x3;
// SC2
constexpr uint32_t kAdact = 0x80, kAdtrg = 0x40, kAcfe = 0x20, kAcfgt = 0x10;
// SC3
constexpr uint32_t kCal = 0x80, kCalf = 0x40, kAdco = 0x08, kAvge = 0x04, kAvgs = 0x3;

}  // namespace linecar::chip::adc_regs

#endif
