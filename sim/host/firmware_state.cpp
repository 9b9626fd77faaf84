#include "sim/host/firmware_state.h"

#include <vector>

extern "C" {
extern unsigned char __linecar_fw_state_start[];
extern unsigned char __linecar_fw_state_end[];
}

namespace linecar::host {
namespace {

// Byte loops that AddressSanitizer leaves alone: the block holds the redzones it puts between globals.
__attribute__((no_sanitize("address"))) void copyBytes(volatile unsigned char* to,
                                                       const volatile unsigned char* from, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    to[i] = from[i];
  }
}

std::vector<unsigned char>& resetImage() {
  static std::vector<unsigned char> image = [] {
    std::vector<unsigned char> bytes(firmwareStateBytes());
    copyBytes(bytes.data(), __linecar_fw_state_start, bytes.size());
    return bytes;
  }();
  return image;
}

// Taken before main, before any test has run firmware code.
const bool g_captured = (resetImage(), true);

}  // namespace

std::size_t firmwareStateBytes() {
  return static_cast<std::size_t>(__linecar_fw_state_end - __linecar_fw_state_start);
}

void restoreFirmwareState() {
  const std::vector<unsigned char>& image = resetImage();
  copyBytes(__linecar_fw_state_start, image.data(), image.size());
}

}  // namespace linecar::host
