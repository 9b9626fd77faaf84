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

std::vector<uint8_t> TelemetryCut::take() {
  const std::vector<chip::SerialByte>& received = host_.received();
  taken_ = std::min(taken_, received.size());  // clearReceived() dropped what was taken
  std::vector<uint8_t> bytes;
  bytes.reserve(received.size() - taken_);
  for (size_t i = taken_; i < received.size(); ++i) {
    bytes.push_back(received[i].value);
  }
  taken_ = received.size();
  return bytes;
}

}  // namespace board
