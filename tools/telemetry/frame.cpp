/*
 * Converts between the 157 wire bytes and a Frame, and decides whether bytes form a frame at all.
 * parseFrame checks nothing itself, so Decoder runs markersHold and isIntact before it.
 * encodeFrame writes the same offsets that parseFrame reads, and a layout change has to reach
 * both.
 */
#include "tools/telemetry/frame.h"

namespace linecar::telemetry {
namespace {

// Entry n is the CRC register after byte n has passed through eight shifts; entry 1 is 0x1021. The
// cast drops the bits shifted above 15.
constexpr std::array<uint16_t, 256> makeTable() {
  std::array<uint16_t, 256> table{};
  for (unsigned n = 0; n < 256; ++n) {
    unsigned crc = n << 8;
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x8000u) ? (crc << 1) ^ 0x1021u : crc << 1;
    }
    table[n] = static_cast<uint16_t>(crc);
  }
  return table;
}
constexpr std::array<uint16_t, 256> kTable = makeTable();

uint16_t be16(const uint8_t* p) {
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

void putBe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

}  // namespace

uint16_t crc16(std::span<const uint8_t> bytes) {
  uint16_t crc = 0xFFFF;
  for (const uint8_t b : bytes) {
    crc = static_cast<uint16_t>(kTable[((crc >> 8) ^ b) & 0xFFu] ^ (crc << 8));
  }
  return crc;
}

bool markersHold(std::span<const uint8_t> bytes) {
  if (bytes.empty() || bytes[0] != kBof) {
    return false;
  }
  for (const std::size_t at : kSeparatorOffsets) {
    // Offsets past the end are not tested, so a 130-byte run is judged on its BOF and the
    // separator at 129; Decoder::finish relies on this for cut frames.
    if (at < bytes.size() && bytes[at] != kEop) {
      return false;
    }
  }
  return bytes.size() < kFrameSize || bytes[kFrameSize - 1] == kDeof;
}

bool isIntact(std::span<const uint8_t, kFrameSize> bytes) {
  return markersHold(bytes) && crc16(bytes.subspan(1, 152)) == be16(&bytes[154]);
}

Frame parseFrame(std::span<const uint8_t, kFrameSize> bytes, uint64_t offset) {
  Frame f;
  f.offset = offset;
  for (std::size_t i = 0; i < kPixels; ++i) {
    f.image[i] = bytes[1 + i];
  }
  f.resultx = be16(&bytes[134]);
  f.resulty = be16(&bytes[136]);
  f.resultz = be16(&bytes[138]);
  f.odometryL = be16(&bytes[141]);
  f.odometryR = be16(&bytes[143]);
  f.steer = static_cast<int8_t>(bytes[148]);
  f.counter = bytes[153];
  f.crc = be16(&bytes[154]);
  return f;
}

std::array<uint8_t, kFrameSize> encodeFrame(const Frame& frame) {
  std::array<uint8_t, kFrameSize> b{};
  b[0] = kBof;
  for (std::size_t i = 0; i < kPixels; ++i) {
    b[1 + i] = frame.image[i];
  }
  for (const std::size_t at : kSeparatorOffsets) {
    b[at] = kEop;
  }
  putBe16(&b[134], frame.resultx);
  putBe16(&b[136], frame.resulty);
  putBe16(&b[138], frame.resultz);
  putBe16(&b[141], frame.odometryL);
  putBe16(&b[143], frame.odometryR);
  b[148] = static_cast<uint8_t>(frame.steer);
  b[153] = frame.counter;
  // Covers offsets 1..152, so image, separators and fields must already be in place. frame.crc is
  // ignored, and the counter at 153 is not covered.
  putBe16(&b[154], crc16(std::span<const uint8_t>(b).subspan(1, 152)));
  b[156] = kDeof;
  return b;
}

}  // namespace linecar::telemetry
