// SysTick register layout: where the block sits in the system control space, offsets from its base and the
// bits the model acts on, with the architecture manual's names. The model states these itself rather than
// taking the firmware's platform header, so an error in that header shows up as a test failure.
#ifndef LINECAR_SIM_CHIP_SYSTICK_REGS_H
#define LINECAR_SIM_CHIP_SYSTICK_REGS_H

#include <cstdint>

namespace linecar::chip::systick_regs {

constexpr uint32_t kBase = 0xE000E010u;
constexpr uint32_t kSize = 0x10;

constexpr uint32_t kCtrl = 0x0, kLoad = 0x4, kVal = 0x8, kCalib = 0xC;

// CTRL
constexpr uint32_t kCountflag = 0x10000, kClksource = 0x4, kTickint = 0x2, kEnable = 0x1;
// LOAD: 24 bits
constexpr uint32_t kReload = 0xFFFFFF;
// CALIB
constexpr uint32_t kNoref = 0x80000000u;

}  // namespace linecar::chip::systick_regs

#endif
