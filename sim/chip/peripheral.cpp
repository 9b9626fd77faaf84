#include "peripheral.h"

#include <cstdio>

namespace chip {

void Peripheral::noRegister(uint32_t offset, unsigned size, bool write) const {
  char text[160];
  std::snprintf(text, sizeof text, "%s of %u byte(s) at 0x%08X (%s+0x%X): no such register in the model",
                write ? "write" : "read", size, base_ + offset, name_.c_str(), offset);
  throw BusFault(base_ + offset, text);
}

}  // namespace chip
