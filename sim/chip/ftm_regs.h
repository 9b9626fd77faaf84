// FTM0 and FTM1 register layout: where the blocks sit, offsets from a block's base and the bits the model
// acts on, with the reference manual's names. The model states these itself rather than taking the
// firmware's platform header, so an error in that header shows up as a test failure.
#ifndef LINECAR_SIM_CHIP_FTM_REGS_H
#define LINECAR_SIM_CHIP_FTM_REGS_H

#include <cstdint>

namespace linecar::chip::ftm_regs {

constexpr uint32_t kFtm0Base = 0x40038000u, kFtm1Base = 0x40039000u;
constexpr uint32_t kSize = 0x9C;

constexpr uint32_t kSc = 0x00, kCnt = 0x04, kMod = 0x08, kCntin = 0x4C, kStatus = 0x50, kMode = 0x54,
                   kSwoctrl = 0x94, kPwmload = 0x98;
// Channel n: CnSC at kC0sc + kChannelStride * n, CnV 4 bytes after it; the eight slots end at CNTIN.
constexpr uint32_t kC0sc = 0x0C, kChannelStride = 8;
constexpr uint32_t cnsc(unsigned n) {
  return kC0sc + kChannelStride * n;
}
constexpr uint32_t cnv(unsigned n) {
  return cnsc(n) + 4;
}

// SC: CLKS in bits 4..3, PS in bits 2..0
constexpr uint32_t kTof = 0x80, kToie = 0x40, kCpwms = 0x20, kClksShift = 3, kClks = 0x3, kPs = 0x7;
constexpr uint32_t kScWritable = 0x1F;  // CPWMS is refused; TOF and TOIE are not stored
// CnSC
constexpr uint32_t kChf = 0x80, kMsb = 0x20, kElsb = 0x08;
constexpr uint32_t kEdgePwmHighTrue = kMsb | kElsb;
// MODE
constexpr uint32_t kWpdis = 0x04;
// PWMLOAD
constexpr uint32_t kLdok = 0x200, kChSel = 0xFF;

}  // namespace linecar::chip::ftm_regs

#endif
