#include "system_integration.h"

namespace chip {

std::string gateName(ClockGate gate) {
  unsigned bit = 0;
  while (bit < 32 && !((gate.mask >> bit) & 1u)) {
    ++bit;
  }
  return "SIM_SCGC" + std::to_string(gate.scgc) + " bit " + std::to_string(bit);
}

SystemIntegrationModel::SystemIntegrationModel() : Peripheral("SIM") {}

uint32_t SystemIntegrationModel::read(uint32_t offset, unsigned size) {
  requireSize(offset, size, 4, false);
  switch (offset) {
    case 0x0000:
      return sopt1_;
    case 0x0004:
      return sopt1cfg_;
    case 0x1004:
      return sopt2_;
    case 0x100C:
      return sopt4_;
    case 0x1010:
      return sopt5_;
    case 0x1018:
      return sopt7_;
    case 0x1024:
      return 0x00000100u;  // SDID: K20 family, 64-pin package
    case 0x1034:
      return scgc4_;
    case 0x1038:
      return scgc5_;
    case 0x103C:
      return scgc6_;
    case 0x1040:
      return scgc7_;
    case 0x1044:
      return clkdiv1_;
    case 0x1048:
      return clkdiv2_;
    case 0x104C:
      return fcfg1_;
    case 0x1050:
      return 0x7F7F0000u;  // FCFG2
    case 0x1054:
    case 0x1058:
    case 0x105C:
    case 0x1060:
      return 0x4C430000u + offset;  // a fixed unique identifier
    default:
      noRegister(offset, size, false);
  }
}

void SystemIntegrationModel::write(uint32_t offset, uint32_t value, unsigned size) {
  requireSize(offset, size, 4, true);
  switch (offset) {
    case 0x0000:
      sopt1_ = value;
      return;
    case 0x0004:
      sopt1cfg_ = value;
      return;
    case 0x1004:
      sopt2_ = value;
      return;
    case 0x100C:
      sopt4_ = value;
      return;
    case 0x1010:
      sopt5_ = value;
      return;
    case 0x1018:
      sopt7_ = value;
      return;
    case 0x1034:
      scgc4_ = value;
      return;
    case 0x1038:
      scgc5_ = value;
      return;
    case 0x103C:
      scgc6_ = value;
      return;
    case 0x1040:
      scgc7_ = value;
      return;
    case 0x1044:
      clkdiv1_ = value;
      return;
    case 0x1048:
      clkdiv2_ = value;
      return;
    case 0x104C:
      fcfg1_ = value;
      return;
    default:
      noRegister(offset, size, true);  // SDID, FCFG2 and UID are read-only
  }
}

}  // namespace chip
