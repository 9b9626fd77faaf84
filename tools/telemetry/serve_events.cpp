/*
 * Turns decoded frames, counts and stream state into the text of server-sent events, each with one
 * JSON object in its data line. The public builders format their JSON with fmt and pass it to one
 * helper, which adds the event name and the blank line that ends an event. Nothing is kept between
 * calls, so a result depends on the arguments alone.
 */
#include "tools/telemetry/serve_events.h"

#include <fmt/format.h>

#include <algorithm>

#include "tools/telemetry/line_positions.h"

namespace linecar::telemetry {

namespace {

// `data` must hold no raw newline, because a line break would end the data field early; jsonString
// keeps them out of names by escaping.
std::string event(const char* name, const std::string& data) {
  return fmt::format("event: {}\ndata: {}\n\n", name, data);
}

std::string countsJson(const Counts& c) {
  return fmt::format(R"({{"frames":{},"crcFailures":{},"skippedBytes":{},"lostFrames":{},"bytes":{}}})",
                     c.goodFrames, c.crcFailures, c.skippedBytes, c.lostFrames, c.bytes);
}

// JSON strings of device and file names: quotes, backslashes and control characters escaped.
std::string jsonString(const std::string& s) {
  std::string out = "\"";
  for (const char ch : s) {
    // Where char is signed, the bytes of a UTF-8 character would be negative and pass the test for
    // control characters; as unsigned values they are copied unchanged.
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      out += fmt::format("\\u{:04x}", c);
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

const char* kindName(InputKind kind) {
  switch (kind) {
    case InputKind::Port:
      return "port";
    case InputKind::File:
      return "file";
    case InputKind::Stdin:
      break;
  }
  return "stdin";
}

// The accelerometer fields carry one byte each (the reading's upper byte), a two's-complement value.
int signedByte(uint16_t field) {
  // Only the low byte counts: 0x007F gives 127, 0x0080 gives -128 and 0x00FF gives -1.
  return static_cast<int8_t>(static_cast<uint8_t>(field));
}

std::string lineJson(const LinePositions& p) {
  if (!p.known) {
    return "null";
  }
  return fmt::format(R"({{"right":{},"centre":{},"left":{}}})", p.right, p.centre, p.left);
}

}  // namespace

std::string helloEvent(const StreamInfo& info) {
  return event("hello", fmt::format(R"({{"input":"{}","name":{},"totalFrames":{},"speed":{},"timed":{}}})",
                                    kindName(info.kind), jsonString(info.name), info.totalFrames, info.speed,
                                    info.timed));
}

std::string frameEvent(const FrameEvent& e) {
  const Frame& f = e.frame;
  // Worked out once, since the page is told the flag and linePositions needs the same answer.
  const bool edgeMask = looksLikeEdgeMask(f);
  return event(
      "frame",
      fmt::format(R"({{"index":{},"time":{:.4f},"counter":{},"steer":{},"odometryL":{},"odometryR":{},)"
                  R"("accel":[{},{},{}],"edgeMask":{},"line":{},"image":"{}","counts":{},"fps":{:.2f}}})",
                  e.index, e.time, f.counter, f.steer, f.odometryL, f.odometryR, signedByte(f.resultx),
                  signedByte(f.resulty), signedByte(f.resultz), edgeMask,
                  lineJson(linePositions(f, edgeMask)), base64(f.image.data(), f.image.size()),
                  countsJson(e.counts), e.framesPerSecond));
}

std::string statusEvent(const StreamState& s) {
  return event("status", fmt::format(R"({{"counts":{},"fps":{:.2f},"position":{},"paused":{}}})",
                                     countsJson(s.counts), s.framesPerSecond, s.position, s.paused));
}

std::string resetEvent() {
  return event("reset", "{}");
}

std::string base64(const uint8_t* bytes, std::size_t size) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters for each group of three bytes, a partial one included: 128 bytes make 43
  // groups, so 172 characters.
  out.reserve((size + 2) / 3 * 4);
  for (std::size_t i = 0; i < size; i += 3) {
    const std::size_t n = std::min<std::size_t>(3, size - i);
    uint32_t group = static_cast<uint32_t>(bytes[i]) << 16;
    if (n > 1) {
      group |= static_cast<uint32_t>(bytes[i + 1]) << 8;
    }
    if (n > 2) {
      group |= bytes[i + 2];
    }
    for (std::size_t k = 0; k < 4; ++k) {
      // n bytes fill n + 1 characters and the rest is padding. The last group of 128 bytes has n =
      // 2: three letters and one '='.
      out += k <= n ? kAlphabet[(group >> (18 - 6 * k)) & 0x3F] : '=';
    }
  }
  return out;
}

}  // namespace linecar::telemetry
