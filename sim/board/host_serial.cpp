#include "sim/board/host_serial.h"

#include <algorithm>
#include <cmath>

namespace board {

HostSerial::HostSerial(chip::Chip& chip, double bitsPerSecond)
    : chip_(chip),
      bitsPerSecond_(bitsPerSecond),
      characterCycles_(static_cast<uint64_t>(std::llround(10.0 * chip::kBusHz / bitsPerSecond))) {
  chip_.uart(kUart).onTransmit([this](const chip::SerialByte& b) { received_.push_back(b); });
}

std::vector<uint8_t> HostSerial::receivedBytes() const {
  std::vector<uint8_t> bytes;
  bytes.reserve(received_.size());
  for (const chip::SerialByte& b : received_) {
    bytes.push_back(b.value);
  }
  return bytes;
}

void HostSerial::send(std::string_view bytes) {
  uint64_t start = std::max(lineFreeAt_, chip_.now());
  for (const char c : bytes) {
    start += characterCycles_;
    chip_.uart(kUart).receive(static_cast<uint8_t>(c), start, bitsPerSecond_);
  }
  lineFreeAt_ = start;
}

}  // namespace board
