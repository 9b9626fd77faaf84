#include "peripheral.h"

#include <cstdio>

namespace linecar::chip {

void Peripheral::noRegister(uint32_t offset, unsigned size, bool write) const {
  char text[160];
  std::snprintf(text, sizeof text, "%s of %u byte(s) at 0x%08X (%s+0x%X): no such register in the model",
                write ? "write" : "read", size, base_ + offset, name_.c_str(), offset);
  throw BusFault(base_ + offset, text);
}

// Blocks whose reads have side effects say so in their own peek; for the others a read is a peek.
uint32_t Peripheral::peek(uint32_t offset) {
  try {
    return read(offset, registerWidth());
  } catch (const NotModelled&) {
    return 0;  // the registers the models leave out are 0 after reset, unless the block's peek says otherwise
  } catch (const BusFault&) {
    return 0;
  }
}

}  // namespace linecar::chip
