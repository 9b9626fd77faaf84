// PIT register layout: where the block sits, offsets from its base and the bits the model acts on, with
// the reference manual's names. The model states these itself rather than taking the firmware's platform
// header, so an error in that header shows up as a test failure.
#ifndef LINECAR_SIM_CHIP_PIT_REGS_H
#define LINECAR_SIM_CHIP_PIT_REGS_H

#include <cstdint>

namespace linecar::chip::pit_regs {

constexpr uint32_t kBase = 0x40037000u;
constexpr uint32_t kSize = 0x140;
constexpr int kChannels = 4;

constexpr uint32_t kMcr = 0x000;
// Channel n's registers at kChannel0 + kChannelStride * n.
constexpr uint32_t kChannel0 = 0x100, kChannelStride = 0x10;
constexpr uint32_t kLdval = 0x0, kCval = 0x4, kTctrl = 0x8, kTflg = 0xC;
constexpr uint32_t channel(int n, uint32_t reg) {
  return kChannel0 + kChannelStride * static_cast<uint32_t>(n) + reg;
}

// MCR
constexpr uint32_t kMdis = 0x2, kFrz = 0x1;
// TCTRLn
constexpr uint32_t kChn = 0x4, kTie = 0x2, kTen = 0x1;
// TFLGn
constexpr uint32_t kTif = 0x1;

}  // namespace linecar::chip::pit_regs

#endif
