/*
 * Cuts whole frames out of a stream that arrives in pieces of any size. feed appends to held_ and
 * hunts from head_; skip and accept advance head_ and headOffset_ together, so headOffset_ stays
 * the stream position of held_[head_]. A BOF-led remainder waits for the next feed, or for finish
 * to settle it.
 */
#include "tools/telemetry/decoder.h"

#include <cstring>

namespace linecar::telemetry {

void Decoder::skip(std::size_t n) {
  head_ += n;
  headOffset_ += n;
  counts_.skippedBytes += n;
}

void Decoder::accept(const uint8_t* bytes, const Sink& sink) {
  const Frame frame = parseFrame(std::span<const uint8_t, kFrameSize>(bytes, kFrameSize), headOffset_);
  if (lastCounter_) {
    // The cast wraps modulo 256: after counter 254, counter 1 gives 2 lost frames (255 and 0).
    counts_.lostFrames += static_cast<uint8_t>(frame.counter - *lastCounter_ - 1);
  }
  lastCounter_ = frame.counter;
  ++counts_.goodFrames;
  head_ += kFrameSize;
  headOffset_ += kFrameSize;
  // Called last, so a sink that throws does not get the same frame again.
  sink(frame);
}

void Decoder::feed(std::span<const uint8_t> bytes, const Sink& sink) {
  counts_.bytes += bytes.size();
  if (head_ > 0) {
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }
  held_.insert(held_.end(), bytes.begin(), bytes.end());

  for (;;) {
    const std::size_t available = held_.size() - head_;
    const uint8_t* start = held_.data() + head_;
    const void* bof = std::memchr(start, kBof, available);
    if (bof == nullptr) {
      skip(available);
      break;
    }
    skip(static_cast<std::size_t>(static_cast<const uint8_t*>(bof) - start));
    if (held_.size() - head_ < kFrameSize) {
      break;
    }
    const std::span<const uint8_t, kFrameSize> candidate(held_.data() + head_, kFrameSize);
    if (!markersHold(candidate)) {
      // Only the BOF is given up, since a real frame may start inside the failed candidate.
      skip(1);
    } else if (!isIntact(candidate)) {
      ++counts_.crcFailures;
      skip(1);
    } else {
      accept(candidate.data(), sink);
    }
  }
}

uint64_t Decoder::finish() {
  // Only BOF-led runs shorter than a frame are held; the first whose markers hold so far is the cut frame.
  uint64_t cut = 0;
  while (head_ < held_.size()) {
    const std::span<const uint8_t> rest(held_.data() + head_, held_.size() - head_);
    if (markersHold(rest)) {
      cut = rest.size();
      break;
    }
    skip(1);
  }
  counts_.cutBytes = cut;
  held_.clear();
  head_ = 0;
  headOffset_ += cut;
  return cut;
}

}  // namespace linecar::telemetry
