// Finds the car's telemetry frames in a byte stream that may hold garbage, cut frames and corrupted bytes.
//
// Frames are found by their fixed length: a candidate starts at a BOF byte and is accepted when its six
// separators, its DEOF and its CRC hold. Marker values inside the image (a pixel of 30 is a BOF byte) only
// make candidates that fail, after which the hunt goes on one byte further. Every byte of the stream ends up
// in exactly one place: an accepted frame, the bytes skipped while hunting, or a frame cut off at the end.
#ifndef LINECAR_TOOLS_TELEMETRY_DECODER_H
#define LINECAR_TOOLS_TELEMETRY_DECODER_H

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "tools/telemetry/frame.h"

namespace linecar::telemetry {

struct Counts {
  uint64_t bytes = 0;         // fed so far
  uint64_t goodFrames = 0;    // accepted: markers and CRC hold
  uint64_t crcFailures = 0;   // candidates whose markers held but whose CRC did not
  uint64_t skippedBytes = 0;  // passed over while hunting for a frame
  uint64_t lostFrames = 0;    // missing from the counter sequence of the accepted frames (modulo 256)
  uint64_t cutBytes = 0;      // of a frame that the end of the input cut off (set by finish)
};

class Decoder {
 public:
  using Sink = std::function<void(const Frame&)>;

  // Decodes what `bytes` completes; every accepted frame goes to `sink`, in stream order.
  void feed(std::span<const uint8_t> bytes, const Sink& sink);
  // The input has ended: the bytes still held are a cut frame (when they begin like one) or skipped.
  // Returns the number of bytes of the cut frame, 0 if there is none.
  uint64_t finish();
  const Counts& counts() const { return counts_; }

 private:
  void skip(std::size_t n);
  void accept(const uint8_t* bytes, const Sink& sink);

  std::vector<uint8_t> held_;
  std::size_t head_ = 0;  // first byte of held_ not yet placed
  uint64_t headOffset_ = 0;
  std::optional<uint8_t> lastCounter_;
  Counts counts_;
};

}  // namespace linecar::telemetry

#endif
