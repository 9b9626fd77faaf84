/*
 * Stores the clock gate, divider and option registers and answers reads of the identification
 * registers with fixed values. A write to an SCGC register takes effect for gateOpen()
 * immediately, since both use the same member. Values are stored whole, without masking reserved
 * bits, so a read gives back exactly what was written.
 */
#include "system_integration.h"

namespace linecar::chip {

using namespace system_integration_regs;

// Names a gate by the position of the lowest set bit in its mask: kPitGate, {6, 1u << 23}, gives
// "SIM_SCGC6 bit 23". An empty mask ends the search at 32, which also keeps the shift below the
// width of the type.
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
    case kSopt1:
      return sopt1_;
    case kSopt1cfg:
      return sopt1cfg_;
    case kSopt2:
      return sopt2_;
    case kSopt4:
      return sopt4_;
    case kSopt5:
      return sopt5_;
    case kSopt7:
      return sopt7_;
    case kSdid:
      return 0x00000100u;  // K20 family, 64-pin package
    case kScgc4:
      return scgc4_;
    case kScgc5:
      return scgc5_;
    case kScgc6:
      return scgc6_;
    case kScgc7:
      return scgc7_;
    case kClkdiv1:
      return clkdiv1_;
    case kClkdiv2:
      return clkdiv2_;
    case kFcfg1:
      return fcfg1_;
    case kFcfg2:
      return 0x7F7F0000u;
    case kUidh:
    case kUidmh:
    case kUidml:
    case kUidl:
      // Adding the offset makes the four words differ: UIDH at 0x1054 reads 0x4C431054, UIDL at
      // 0x1060 reads 0x4C431060.
      return 0x4C430000u + offset;  // a fixed unique identifier
    default:
      noRegister(offset, size, false);
  }
}

void SystemIntegrationModel::write(uint32_t offset, uint32_t value, unsigned size) {
  requireSize(offset, size, 4, true);
  switch (offset) {
    case kSopt1:
      sopt1_ = value;
      return;
    case kSopt1cfg:
      sopt1cfg_ = value;
      return;
    case kSopt2:
      sopt2_ = value;
      return;
    case kSopt4:
      sopt4_ = value;
      return;
    case kSopt5:
      sopt5_ = value;
      return;
    case kSopt7:
      sopt7_ = value;
      return;
    case kScgc4:
      scgc4_ = value;
      return;
    case kScgc5:
      scgc5_ = value;
      return;
    case kScgc6:
      scgc6_ = value;
      return;
    case kScgc7:
      scgc7_ = value;
      return;
    case kClkdiv1:
      clkdiv1_ = value;
      return;
    case kClkdiv2:
      clkdiv2_ = value;
      return;
    case kFcfg1:
      fcfg1_ = value;
      return;
    default:
      noRegister(offset, size, true);  // SDID, FCFG2 and UID are read-only
  }
}

}  // namespace linecar::chip
