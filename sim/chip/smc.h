// SMC: the system mode controller. PMPROT takes one write after reset (later writes are ignored, as on the
// chip); PMCTRL and VLLSCTRL are stored; PMSTAT reports RUN. Entering a low-power mode (a PMCTRL run or
// stop mode other than normal) is not modelled and fails loudly.
#ifndef LINECAR_SIM_CHIP_SMC_H
#define LINECAR_SIM_CHIP_SMC_H

#include <cstdint>

#include "peripheral.h"

namespace linecar::chip {

class SmcModel : public Peripheral {
 public:
  SmcModel() : Peripheral("SMC") {}
  uint32_t read(uint32_t offset, unsigned size) override;
  void write(uint32_t offset, uint32_t value, unsigned size) override;
  unsigned registerWidth() const override { return 1; }

  // Test side.
  uint8_t pmprot() const { return pmprot_; }
  unsigned pmprotWrites() const { return pmprotWrites_; }

 private:
  uint8_t pmprot_ = 0;
  bool pmprotWritten_ = false;
  unsigned pmprotWrites_ = 0;
  uint8_t pmctrl_ = 0;
  uint8_t vllsctrl_ = 0x03;
};

}  // namespace linecar::chip

#endif
