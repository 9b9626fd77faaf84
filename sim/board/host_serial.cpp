/*
 * Collects the bytes the UART transmits and feeds command bytes back to it at the host's pace.
 * Stored bytes are addressed by a running number, gone_ plus the index, so TelemetryCut keeps its
 * place when older bytes are dropped.
 */
#include "sim/board/host_serial.h"

#include <algorithm>
#include <cmath>

namespace linecar::board {

// kept_ is at least 1: with 0, makeRoom() would drop nothing and the buffer would grow without
// end.
HostSerial::HostSerial(chip::Chip& chip, double bitsPerSecond, size_t keptBytes)
    : chip_(chip),
      bitsPerSecond_(bitsPerSecond),
      characterCycles_(static_cast<uint64_t>(std::llround(10.0 * chip::kBusHz / bitsPerSecond))),
      kept_(std::max<size_t>(keptBytes, 1)) {
  chip_.uart(kUart).onTransmit([this](const chip::SerialByte& b) {
    if (received_.size() == received_.capacity() || received_.size() >= 2 * kept_) {
      makeRoom();
    }
    received_.push_back(b);
  });
}

void HostSerial::makeRoom() {
  if (received_.size() >= 2 * kept_) {
    received_.erase(received_.begin(), received_.begin() + static_cast<std::ptrdiff_t>(kept_));
    gone_ += kept_;
  } else {
    // Room for all that is kept at once: the pages are the system's to commit as the bytes come, and the
    // bytes are never copied to grow (callgrind counts each byte of such a copy).
    received_.reserve(2 * kept_);
  }
}

// With gone_ 100 and 50 bytes held, from 120 skips 20, from 90 skips none and from 200 gives an
// empty span.
std::span<const chip::SerialByte> HostSerial::receivedFrom(uint64_t from) const {
  const uint64_t skip = from > gone_ ? std::min<uint64_t>(from - gone_, received_.size()) : 0;
  return std::span<const chip::SerialByte>(received_).subspan(static_cast<size_t>(skip));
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

// Each byte is handed over with the time its character ends. lineFreeAt_ queues a send behind one
// still on the line.
void HostSerial::send(std::string_view bytes) {
  uint64_t start = std::max(lineFreeAt_, chip_.now());
  for (const char c : bytes) {
    start += characterCycles_;
    chip_.uart(kUart).receive(static_cast<uint8_t>(c), start, bitsPerSecond_);
  }
  lineFreeAt_ = start;
}

std::span<const chip::SerialByte> TelemetryCut::take() {
  const std::span<const chip::SerialByte> since = host_.receivedFrom(taken_);
  taken_ = host_.receivedTotal();
  return since;
}

}  // namespace linecar::board
