// SMC register layout: where the block sits, offsets from its base and the bits the model acts on, with
// the reference manual's names. The model states these itself rather than taking the firmware's platform
// header, so an error in that header shows up as a test failure.
#ifndef LINECAR_SIM_CHIP_SMC_REGS_H
#define LINECAR_SIM_CHIP_SMC_REGS_H

#include <cstdint>

namespace linecar::chip::smc_regs {

constexpr uint32_t kBase = 0x4007E000u;
constexpr uint32_t kSize = 0x4;

constexpr uint32_t kPmprot = 0x0, kPmctrl = 0x1, kVllsctrl = 0x2, kPmstat = 0x3;

// PMPROT
constexpr uint8_t kAvlp = 0x20, kAlls = 0x08, kAvlls = 0x02;
// PMCTRL: RUNM in bits 6..5, STOPM in bits 2..0
constexpr uint8_t kRunm = 0x60, kStopm = 0x07;
// VLLSCTRL
constexpr uint8_t kVllsm = 0x07;
// PMSTAT
constexpr uint8_t kPmstatRun = 0x01;

}  // namespace linecar::chip::smc_regs

#endif
