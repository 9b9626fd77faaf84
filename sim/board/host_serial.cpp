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

std::vector<uint8_t> byteValues(std::span<const chip::SerialByte> bytes) {
  std::vector<uint8_t> values;
  values.reserve(bytes.size());
  for (const chip::SerialByte& b : bytes) {
    values.push_back(b.value);
  }
  return values;
}

std::vector<uint8_t> HostSerial::receivedBytes() const {
  return byteValues(received_);
}

void HostSerial::send(std::string_view bytes) {
  uint64_t start = std::max(lineFreeAt_, chip_.now());
  for (const char c : bytes) {
    start += characterCycles_;
    chip_.uart(kUart).receive(static_cast<uint8_t>(c), start, bitsPerSecond_);
  }
  lineFreeAt_ = start;
}

std::span<const chip::SerialByte> TelemetryCut::take() {
  const std::vector<chip::SerialByte>& received = host_.received();
  const size_t from = std::min(taken_, received.size());  // clearReceived() dropped what was taken
  taken_ = received.size();
  return std::span<const chip::SerialByte>(received).subspan(from);
}

}  // namespace board
