// The car's telemetry frame as the host sees it: 157 bytes, BOF at offset 0 and DEOF at 156, separators at
// fixed offsets, CRC-16/CCITT-FALSE over offsets 1..152 sent high byte first at 154. No byte is escaped.
#ifndef LINECAR_TOOLS_TELEMETRY_FRAME_H
#define LINECAR_TOOLS_TELEMETRY_FRAME_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace linecar::telemetry {

inline constexpr std::size_t kFrameSize = 157;
inline constexpr std::size_t kPixels = 128;
inline constexpr uint8_t kBof = 0x1E;
inline constexpr uint8_t kDeof = 0x1F;
inline constexpr uint8_t kEop = 0x2F;
inline constexpr std::array<std::size_t, 6> kSeparatorOffsets{129, 133, 140, 145, 149, 152};

struct Frame {
  uint64_t offset = 0;  // position of its BOF in the stream
  uint8_t counter = 0;
  uint16_t resultx = 0, resulty = 0, resultz = 0;  // as sent: see acceleration()
  uint16_t odometryL = 0, odometryR = 0;           // the low 16 bits the car sends
  int8_t steer = 0;
  uint16_t crc = 0;
  std::array<uint8_t, kPixels> image{};  // raw camera line or edge mask, pixel 0 (the car's right) first
};

// An accelerometer field as the signed value it is: the car sends the upper byte of the axis's
// two's-complement reading without sign extension (0..255 in a 16-bit field); 1/16 g a unit at its +-8 g
// range.
inline int acceleration(uint16_t field) {
  return static_cast<int8_t>(field & 0xFFu);
}

// CRC-16/CCITT-FALSE: polynomial 0x1021, initial 0xFFFF, no reflection, no final XOR.
uint16_t crc16(std::span<const uint8_t> bytes);

// BOF, the six separators and DEOF where a frame has them (the bytes that `bytes` holds of it).
bool markersHold(std::span<const uint8_t> bytes);
// A complete frame whose markers and CRC hold.
bool isIntact(std::span<const uint8_t, kFrameSize> bytes);
Frame parseFrame(std::span<const uint8_t, kFrameSize> bytes, uint64_t offset);
// The 157 bytes of a frame with these fields, CRC computed.
std::array<uint8_t, kFrameSize> encodeFrame(const Frame& frame);

}  // namespace linecar::telemetry

#endif
