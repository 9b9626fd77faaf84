// The decoder against damaged streams: garbage, a cut frame, a corrupted byte, marker values in the image,
// counter gaps, any chunking, and the end of the input inside a frame.
#include <gtest/gtest.h>

#include <vector>

#include "tools/telemetry/decoder.h"

namespace {

using linecar::telemetry::Counts;
using linecar::telemetry::Decoder;
using linecar::telemetry::Frame;
using Bytes = std::vector<uint8_t>;

// The odometry follows from the counter, so a test can tell that a decoded field belongs to its
// frame: counter 8 gives 80.
Bytes frameBytes(uint8_t counter, uint8_t fill = 100) {
  Frame f;
  f.counter = counter;
  f.odometryL = static_cast<uint16_t>(counter * 10);
  f.image.fill(fill);
  const auto b = linecar::telemetry::encodeFrame(f);
  return Bytes(b.begin(), b.end());
}

// A frame whose image is all marker values: BOF, DEOF and EOP bytes in turn.
Bytes markerFrame(uint8_t counter) {
  // Such an image offers many false frame starts, so a decoder that has lost its place cannot
  // trust a marker byte alone.
  Frame f;
  f.counter = counter;
  const uint8_t markers[] = {0x1E, 0x1F, 0x2F};
  for (std::size_t i = 0; i < 128; ++i) {
    f.image[i] = markers[i % 3];
  }
  const auto b = linecar::telemetry::encodeFrame(f);
  return Bytes(b.begin(), b.end());
}

// Takes the left side by value, so joining pieces into a stream leaves the named pieces unchanged
// for later size checks.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Decoded {
  std::vector<Frame> frames;
  Counts counts;
  // What finish() returned: the bytes of a frame that the input's end left incomplete.
  uint64_t cut;
};

// A chunk of 0 feeds the stream in one call. finish() comes before counts(), so that the counts
// cover the cut tail as well.
Decoded decode(const Bytes& stream, std::size_t chunk = 0) {
  Decoder decoder;
  Decoded out;
  const auto sink = [&](const Frame& f) { out.frames.push_back(f); };
  if (chunk == 0) {
    decoder.feed(stream, sink);
  } else {
    for (std::size_t at = 0; at < stream.size(); at += chunk) {
      decoder.feed(std::span(stream).subspan(at, std::min(chunk, stream.size() - at)), sink);
    }
  }
  out.cut = decoder.finish();
  out.counts = decoder.counts();
  return out;
}

std::vector<int> counters(const Decoded& d) {
  std::vector<int> c;
  for (const Frame& f : d.frames) {
    c.push_back(f.counter);
  }
  return c;
}

// A byte belongs to a good frame, was skipped, or was cut off at the end. In the damaged stream
// below that is 785 + 254 + 0 = 1039.
void expectEveryByteAccountedFor(const Decoded& d) {
  EXPECT_EQ(d.counts.goodFrames * 157 + d.counts.skippedBytes + d.counts.cutBytes, d.counts.bytes);
}

TEST(Decoder, DamagedStreamGivesTheIntactFramesAndSeparateCounts) {
  Bytes corrupted = frameBytes(3);
  corrupted[60] ^= 0x01;  // one image bit
  // Several bytes here are 0x1E, the start marker, the last one right before the real frame, which
  // must still be found.
  const Bytes garbage{0x00, 0x1E, 0x2F, 0x1F, 0x1E, 0x55, 0x1E};
  const Bytes two = frameBytes(2);
  const Bytes cut(two.begin(), two.begin() + 90);
  const Bytes stream = garbage + frameBytes(0) + cut + frameBytes(1) + corrupted + markerFrame(4) +
                       frameBytes(7) + frameBytes(8);
  const Decoded d = decode(stream);
  EXPECT_EQ(counters(d), (std::vector<int>{0, 1, 4, 7, 8}));
  EXPECT_EQ(d.counts.goodFrames, 5u);
  // Only the frame with the flipped bit counts; the garbage and the cut frame show up as skipped
  // bytes alone.
  EXPECT_EQ(d.counts.crcFailures, 1u);
  EXPECT_EQ(d.counts.skippedBytes, garbage.size() + cut.size() + 157);
  EXPECT_EQ(d.counts.lostFrames, 2u + 2u) << "2 and 3 between 1 and 4, then 5 and 6";
  EXPECT_EQ(d.cut, 0u);
  // Offsets count from the start of the stream, damage included: 7 + 157 + 90 = 254.
  EXPECT_EQ(d.frames[1].offset, garbage.size() + 157 + cut.size());
  EXPECT_EQ(d.frames[0].odometryL, 0);
  EXPECT_EQ(d.frames[4].odometryL, 80);
  expectEveryByteAccountedFor(d);
}

TEST(Decoder, AnyChunkingGivesTheSameResult) {
  Bytes corrupted = frameBytes(3);
  corrupted[150] = 0x01;  // reserved byte
  const Bytes one = frameBytes(1);
  // Frame 1 lacks its last 5 bytes, so the 157 bytes from its start run into the marker frame
  // behind it, which must still come out whole.
  const Bytes stream = Bytes{0x1E, 0x1E} + markerFrame(0) + Bytes(one.begin(), one.end() - 5) +
                       markerFrame(1) + corrupted + frameBytes(2);
  const Decoded whole = decode(stream);
  ASSERT_EQ(counters(whole), (std::vector<int>{0, 1, 2}));
  // Sizes around the frame's 157 bytes move the cuts through the frames; 1000 is more than the
  // whole stream of 782 bytes.
  for (const std::size_t chunk : {1u, 2u, 156u, 157u, 158u, 1000u}) {
    SCOPED_TRACE(chunk);
    const Decoded d = decode(stream, chunk);
    EXPECT_EQ(counters(d), counters(whole));
    EXPECT_EQ(d.counts.skippedBytes, whole.counts.skippedBytes);
    EXPECT_EQ(d.counts.crcFailures, 1u);
    EXPECT_EQ(d.frames[1].offset, whole.frames[1].offset);
  }
}

TEST(Decoder, CounterWrapIsNoLoss) {
  // From 255 to 0 is an ordinary step, while from 0 to 2 one frame is missing.
  const Decoded d = decode(frameBytes(254) + frameBytes(255) + frameBytes(0) + frameBytes(2));
  EXPECT_EQ(counters(d), (std::vector<int>{254, 255, 0, 2}));
  EXPECT_EQ(d.counts.lostFrames, 1u);
}

TEST(Decoder, InputEndingInsideAFrameReportsTheCutAndKeepsTheFrames) {
  struct Case {
    const char* name;
    Bytes tail;
    uint64_t cut;
  };
  const Bytes frame = frameBytes(5);
  const Case cases[] = {
      {"after 10 bytes", Bytes(frame.begin(), frame.begin() + 10), 10},
      {"one byte short", Bytes(frame.begin(), frame.end() - 1), 156},
      {"garbage, then a start", Bytes{0x1E, 0x00, 0x1E} + Bytes(frame.begin(), frame.begin() + 140), 140},
      {"garbage without BOF", Bytes{0x00, 0x2F, 0x1F}, 0},
      {"nothing", Bytes{}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded d = decode(frameBytes(4) + c.tail);
    EXPECT_EQ(counters(d), (std::vector<int>{4}));
    // The cut is counted from the last possible start: in the third case the three garbage bytes
    // are skipped and only the 140 after them are cut.
    EXPECT_EQ(d.cut, c.cut);
    expectEveryByteAccountedFor(d);
  }
}

}  // namespace
