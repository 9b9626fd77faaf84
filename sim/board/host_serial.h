// The host computer at the other end of UART1's line: it collects every byte the car transmits, with its
// timing, and sends command bytes back at its own bit rate, 8N1, one after the other.
#ifndef LINECAR_SIM_BOARD_HOST_SERIAL_H
#define LINECAR_SIM_BOARD_HOST_SERIAL_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "sim/board/car_wiring.h"
#include "sim/chip/chip.h"

namespace linecar::board {

class HostSerial {
 public:
  static constexpr int kUart = kCarWiring.hostUart;
  static constexpr double kDefaultBitsPerSecond = 115200.0;

  explicit HostSerial(chip::Chip& chip, double bitsPerSecond = kDefaultBitsPerSecond,
                      size_t keptBytes = kKeptBytes);

  // A long run keeps the latest bytes, not its whole history: once twice `keptBytes` have gathered, the
  // older half goes (telemetry comes at about 7,400 bytes a model second, 24 bytes each kept: the default
  // holds 140 model seconds at least).
  static constexpr size_t kKeptBytes = size_t{1} << 20;

  // The bytes kept: every byte received since the start or clearReceived() while fewer than 2 * keptBytes
  // came, else the latest keptBytes at least.
  const std::vector<chip::SerialByte>& received() const { return received_; }
  std::vector<uint8_t> receivedBytes() const;
  // Bytes received since the start, those no longer kept and those cleared counted too: received()[0] is
  // byte number receivedTotal() - received().size().
  uint64_t receivedTotal() const { return gone_ + received_.size(); }
  // The kept bytes from byte number `from` on (from the oldest kept when `from` is no longer kept).
  std::span<const chip::SerialByte> receivedFrom(uint64_t from) const;
  void clearReceived() {
    gone_ += received_.size();
    received_.clear();
  }

  // Sends the bytes back to back, the first starting now or when the previous send ends.
  void send(std::string_view bytes);
  // Bus cycles of one 10-bit character at the host's rate.
  uint64_t characterCycles() const { return characterCycles_; }

 private:
  // A byte came with the kept bytes' room full: the older half goes, or, the first time, the room for all
  // that is kept (2 * keptBytes) is taken.
  void makeRoom();

  chip::Chip& chip_;
  double bitsPerSecond_;
  uint64_t characterCycles_;
  uint64_t lineFreeAt_ = 0;
  size_t kept_;
  std::vector<chip::SerialByte> received_;
  uint64_t gone_ = 0;  // bytes received before received_[0]
};

// The values of received bytes, without their times.
std::vector<uint8_t> byteValues(std::span<const chip::SerialByte> bytes);

// The bytes the host received, cut at the moments take() is called: taken at each camera frame's end, the
// pieces are the frames' telemetry.
class TelemetryCut {
 public:
  explicit TelemetryCut(const HostSerial& host) : host_(host) {}
  // The bytes received since the last take (all of them at the first), with their times; valid until the
  // host receives another byte.
  std::span<const chip::SerialByte> take();

 private:
  const HostSerial& host_;
  uint64_t taken_ = 0;  // byte number, as HostSerial::receivedTotal() counts
};

}  // namespace linecar::board

#endif
