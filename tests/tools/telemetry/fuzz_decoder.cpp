// libFuzzer target for the telemetry decoder. The input is a recipe for a stream (intact frames, garbage,
// bit flips, cuts) so that accepted frames are common, or, with the first byte's top bit clear, the stream
// itself. Checked: no crash; every accepted frame is intact by a bit-by-bit CRC at the offset it reports;
// frames do not overlap; every byte is accounted for; feeding in pieces gives the same result.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tools/telemetry/decoder.h"

namespace {

using linecar::telemetry::Frame;

uint16_t bitwiseCrc(const uint8_t* p, std::size_t n) {
  uint16_t crc = 0xFFFF;
  for (std::size_t i = 0; i < n; ++i) {
    crc = static_cast<uint16_t>(crc ^ (p[i] << 8));
    for (int bit = 0; bit < 8; ++bit) {
      crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
  }
  return crc;
}

void check(bool ok) {
  if (!ok) {
    std::abort();
  }
}

std::vector<uint8_t> build(const uint8_t* data, std::size_t size) {
  std::vector<uint8_t> s;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    const uint8_t op = data[i], arg = data[i + 1];
    switch (op % 4) {
      case 0: {
        Frame f;
        f.counter = arg;
        f.image.fill(static_cast<uint8_t>(op));  // marker values in the image come up too
        f.odometryL = static_cast<uint16_t>(arg * 0x1E1F);
        const auto b = linecar::telemetry::encodeFrame(f);
        s.insert(s.end(), b.begin(), b.end());
        break;
      }
      case 1:
        s.push_back(arg);
        break;
      case 2:
        if (!s.empty()) {
          s[s.size() - 1 - arg % s.size()] ^= static_cast<uint8_t>(1u << (op >> 5));
        }
        break;
      case 3:
        s.resize(s.size() - std::min<std::size_t>(arg % 157, s.size()));
        break;
    }
  }
  return s;
}

struct Result {
  std::vector<Frame> frames;
  linecar::telemetry::Counts counts;
};

Result decode(const std::vector<uint8_t>& s, std::size_t chunk) {
  linecar::telemetry::Decoder d;
  Result r;
  for (std::size_t at = 0; at < s.size(); at += chunk) {
    d.feed(std::span(s).subspan(at, std::min(chunk, s.size() - at)),
           [&](const Frame& f) { r.frames.push_back(f); });
  }
  d.finish();
  r.counts = d.counts();
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const std::vector<uint8_t> stream =
      (data[0] & 0x80) ? build(data + 1, size - 1) : std::vector<uint8_t>(data + 1, data + size);
  const Result whole = decode(stream, stream.size() + 1);
  const Result pieces = decode(stream, data[0] % 37 + 1);

  uint64_t end = 0;
  for (const Frame& f : whole.frames) {
    check(f.offset >= end && f.offset + linecar::telemetry::kFrameSize <= stream.size());
    const uint8_t* p = stream.data() + f.offset;
    check(p[0] == 0x1E && p[156] == 0x1F && bitwiseCrc(p + 1, 152) == ((p[154] << 8) | p[155]));
    check(f.counter == p[153]);
    end = f.offset + linecar::telemetry::kFrameSize;
  }
  const linecar::telemetry::Counts& c = whole.counts;
  check(c.bytes == stream.size());
  check(c.goodFrames == whole.frames.size());
  check(c.goodFrames * linecar::telemetry::kFrameSize + c.skippedBytes + c.cutBytes == c.bytes);
  check(pieces.frames.size() == whole.frames.size());
  for (std::size_t i = 0; i < whole.frames.size(); ++i) {
    check(pieces.frames[i].offset == whole.frames[i].offset);
  }
  check(pieces.counts.skippedBytes == c.skippedBytes && pieces.counts.crcFailures == c.crcFailures &&
        pieces.counts.lostFrames == c.lostFrames && pieces.counts.cutBytes == c.cutBytes);
  return 0;
}
