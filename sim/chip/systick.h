// SysTick: the core's 24-bit down counter on the processor clock (CLKSOURCE 1; core clock = bus clock).
// It reloads from LOAD after reaching 0 (a period of LOAD + 1 cycles) and sets COUNTFLAG, which a read of
// CTRL clears. Writing VAL clears the counter and COUNTFLAG. Its exception (TICKINT) and the external
// reference clock (CLKSOURCE 0) are not modelled.
#ifndef LINECAR_SIM_CHIP_SYSTICK_H
#define LINECAR_SIM_CHIP_SYSTICK_H

#include "clock.h"
#include "peripheral.h"
#include "systick_regs.h"

namespace linecar::chip {

class SysTickModel : public Peripheral {
 public:
  explicit SysTickModel(Clock& clock);
  uint32_t read(uint32_t offset, unsigned size) override;
  void write(uint32_t offset, uint32_t value, unsigned size) override;
  uint32_t peek(uint32_t offset) override;
  uint32_t current() const;

 private:
  bool enabled() const { return (ctrl_ & systick_regs::kEnable) != 0; }
  // Brings the counter and COUNTFLAG up to the current time.
  void settle() const;
  Clock& clock_;
  uint32_t ctrl_ = systick_regs::kClksource;
  uint32_t load_ = 0;
  mutable uint32_t val_ = 0;
  mutable uint64_t since_ = 0;  // time at which val_ was taken
  mutable bool countFlag_ = false;
};

}  // namespace linecar::chip

#endif
