// SIM: system integration module. The model keeps the clock gates that decide which peripherals the bus
// reaches, the clock dividers and the option registers as storage, and the identification registers.
#ifndef LINECAR_SIM_CHIP_SYSTEM_INTEGRATION_H
#define LINECAR_SIM_CHIP_SYSTEM_INTEGRATION_H

#include <cstdint>

#include "peripheral.h"
#include "system_integration_regs.h"

namespace linecar::chip {

std::string gateName(ClockGate gate);

class SystemIntegrationModel : public Peripheral {
 public:
  SystemIntegrationModel();
  uint32_t read(uint32_t offset, unsigned size) override;
  void write(uint32_t offset, uint32_t value, unsigned size) override;

  // The SCGC register that holds a gate (4..7), nullptr for a block without one.
  const uint32_t* gateRegister(ClockGate gate) const {
    switch (gate.scgc) {
      case 4:
        return &scgc4_;
      case 5:
        return &scgc5_;
      case 6:
        return &scgc6_;
      case 7:
        return &scgc7_;
      default:
        return nullptr;
    }
  }
  bool gateOpen(ClockGate gate) const {
    switch (gate.scgc) {
      case 4:
        return (scgc4_ & gate.mask) != 0;
      case 5:
        return (scgc5_ & gate.mask) != 0;
      case 6:
        return (scgc6_ & gate.mask) != 0;
      case 7:
        return (scgc7_ & gate.mask) != 0;
      default:
        return true;
    }
  }
  uint32_t clkdiv1() const { return clkdiv1_; }

 private:
  uint32_t sopt1_ = 0x80000000u;
  uint32_t sopt1cfg_ = 0;
  uint32_t sopt2_ = 0;
  uint32_t sopt4_ = 0;
  uint32_t sopt5_ = 0;
  uint32_t sopt7_ = 0;
  uint32_t scgc4_ = 0xF0100030u;
  uint32_t scgc5_ = 0x00040182u;
  uint32_t scgc6_ = 0x40000001u;
  uint32_t scgc7_ = 0x00000006u;
  uint32_t clkdiv1_ = 0x00010000u;
  uint32_t clkdiv2_ = 0;
  uint32_t fcfg1_ = 0x0F000F00u;
};

}  // namespace linecar::chip

#endif
