/*
 * Simulates the system mode controller as byte registers for a chip that stays in RUN. Writes that
 * ask for another run or stop mode throw before they are stored, which keeps PMCTRL consistent
 * with the constant PMSTAT.
 */
#include "smc.h"

#include "smc_regs.h"

namespace linecar::chip {

using namespace smc_regs;

uint32_t SmcModel::read(uint32_t offset, unsigned size) {
  requireSize(offset, size, 1, false);
  switch (offset) {
    case kPmprot:
      return pmprot_;
    case kPmctrl:
      return pmctrl_;
    case kVllsctrl:
      return vllsctrl_;
    case kPmstat:
      return kPmstatRun;
    default:
      noRegister(offset, size, false);
  }
}

void SmcModel::write(uint32_t offset, uint32_t value, unsigned size) {
  requireSize(offset, size, 1, true);
  const auto byte = static_cast<uint8_t>(value);
  switch (offset) {
    case kPmprot:
      ++pmprotWrites_;
      // The first write locks PMPROT, even if it is 0: 0xFF stores 0x2A, and a later 0x00 changes
      // nothing but the count.
      if (!pmprotWritten_) {
        pmprot_ = static_cast<uint8_t>(byte & (kAvlp | kAlls | kAvlls));
        pmprotWritten_ = true;
      }
      return;
    case kPmctrl:
      if ((byte & (kRunm | kStopm)) != 0) {
        throw NotModelled("SMC: low-power run and stop modes (PMCTRL RUNM, STOPM) are not modelled");
      }
      pmctrl_ = byte;
      return;
    case kVllsctrl:
      vllsctrl_ = static_cast<uint8_t>(byte & kVllsm);
      return;
    default:
      noRegister(offset, size, true);  // PMSTAT is read-only
  }
}

}  // namespace linecar::chip
