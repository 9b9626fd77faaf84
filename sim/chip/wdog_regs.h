// WDOG register layout: where the block sits, offsets from its base (16-bit registers) and the bits the
// model acts on, with the reference manual's names. The model states these itself rather than taking the
// firmware's platform header, so an error in that header shows up as a test failure.
#ifndef LINECAR_SIM_CHIP_WDOG_REGS_H
#define LINECAR_SIM_CHIP_WDOG_REGS_H

#include <cstdint>

namespace linecar::chip::wdog_regs {

constexpr uint32_t kBase = 0x40052000u;
constexpr uint32_t kSize = 0x18;

constexpr uint32_t kStctrlh = 0x00, kStctrll = 0x02, kTovalh = 0x04, kTovall = 0x06, kWinh = 0x08,
                   kWinl = 0x0A, kRefresh = 0x0C, kUnlock = 0x0E, kTmrouth = 0x10, kTmroutl = 0x12,
                   kRstcnt = 0x14, kPresc = 0x16;

// STCTRLH
constexpr uint16_t kWdogen = 0x0001, kAllowUpdate = 0x0010;
constexpr uint16_t kStctrlhWritable = 0x7FFF;  // bit 15 is reserved and reads 0
// UNLOCK: the two keys, in this order
constexpr uint16_t kUnlockKey1 = 0xC520, kUnlockKey2 = 0xD928;

}  // namespace linecar::chip::wdog_regs

#endif
