#include "smc.h"

namespace chip {

uint32_t SmcModel::read(uint32_t offset, unsigned size) {
  requireSize(offset, size, 1, false);
  switch (offset) {
    case 0x0:
      return pmprot_;
    case 0x1:
      return pmctrl_;
    case 0x2:
      return vllsctrl_;
    case 0x3:
      return 0x01;  // PMSTAT: RUN
    default:
      noRegister(offset, size, false);
  }
}

void SmcModel::write(uint32_t offset, uint32_t value, unsigned size) {
  requireSize(offset, size, 1, true);
  const auto byte = static_cast<uint8_t>(value);
  switch (offset) {
    case 0x0:
      ++pmprotWrites_;
      if (!pmprotWritten_) {
        pmprot_ = static_cast<uint8_t>(byte & 0x2Au);  // AVLP, ALLS, AVLLS
        pmprotWritten_ = true;
      }
      return;
    case 0x1:
      if ((byte & 0x67u) != 0) {
        throw NotModelled("SMC: low-power run and stop modes (PMCTRL RUNM, STOPM) are not modelled");
      }
      pmctrl_ = byte;
      return;
    case 0x2:
      vllsctrl_ = static_cast<uint8_t>(byte & 0x07u);
      return;
    default:
      noRegister(offset, size, true);  // PMSTAT is read-only
  }
}

}  // namespace chip
