// WDOG: the watchdog's register protection, as the clock start-up meets it.
//
// Out of reset the watchdog is on (STCTRLH 0x01D3, WDOGEN set) and its configuration registers are
// locked. Writing 0xC520 then 0xD928 to UNLOCK (16-bit writes, the second within 20 bus cycles of the
// first) opens them for kUpdateWindowCycles (256 bus cycles, the chip's WCT), provided ALLOWUPDATE is set.
// A wrong unlock sequence, or a write of a configuration register while locked, resets the chip; the model
// has no reset and fails loudly instead. The time-out itself (TOVAL), refresh (REFRESH sequence), window
// mode and the interrupt are not modelled: the model never bites.
#ifndef LINECAR_SIM_CHIP_WDOG_H
#define LINECAR_SIM_CHIP_WDOG_H

#include <array>
#include <cstdint>

#include "clock.h"
#include "peripheral.h"
#include "wdog_regs.h"

namespace linecar::chip {

class WdogModel : public Peripheral {
 public:
  static constexpr uint64_t kUnlockGapCycles = 20;
  static constexpr uint64_t kUpdateWindowCycles = 256;

  explicit WdogModel(Clock& clock) : Peripheral("WDOG"), clock_(clock) {}
  uint32_t read(uint32_t offset, unsigned size) override;
  void write(uint32_t offset, uint32_t value, unsigned size) override;
  unsigned registerWidth() const override { return 2; }

  // Test side.
  uint16_t stctrlh() const { return regs_[wdog_regs::kStctrlh / 2]; }
  bool enabled() const { return (stctrlh() & wdog_regs::kWdogen) != 0; }
  bool unlocked() const;

 private:
  Clock& clock_;
  // STCTRLH, STCTRLL, TOVALH, TOVALL, WINH, WINL, REFRESH, UNLOCK, TMROUTH, TMROUTL, RSTCNT, PRESC.
  std::array<uint16_t, 12> regs_{0x01D3, 0x0001, 0x004C, 0x4B4C, 0x0000, 0x0010,
                                 0xB480, 0xD928, 0x0000, 0x0000, 0x0000, 0x0400};
  uint64_t firstKeyTime_ = 0;
  bool firstKeySeen_ = false;
  uint64_t unlockedAt_ = 0;
  bool everUnlocked_ = false;
};

}  // namespace linecar::chip

#endif
