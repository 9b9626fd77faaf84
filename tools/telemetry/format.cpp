/*
 * Turns a decoded frame, with the host's receive time and line positions when given, into one line
 * of text, CSV or JSON without a trailing newline. All three pass the accelerometer fields through
 * acceleration(), so 253 is written as -3. The CSV header and row are built separately and agree
 * only by their order, so a new field has to go to the same place in both.
 */
#include "tools/telemetry/format.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace linecar::telemetry {
namespace {

constexpr char kRamp[] = " .:-=+*#%@";
// Leaves out the string's terminating NUL, giving 10 steps.
constexpr int kRampSteps = sizeof kRamp - 1;

// Seconds since the Unix epoch to the microsecond, as the host clock gave them.
std::string seconds(double t) {
  return fmt::format("{:.6f}", t);
}

}  // namespace

std::string renderLine(const Frame& frame) {
  std::string line;
  for (std::size_t i = 0; i < kPixels; i += 2) {
    const int mean = (frame.image[i] + frame.image[i + 1]) / 2;
    // Dividing by 256 keeps the index inside the ramp: mean 255 gives 2550 / 256 = 9, '@', and 128
    // gives 5, '+'.
    line += kRamp[mean * kRampSteps / 256];
  }
  return line;
}

std::string textLine(const Frame& frame, const std::optional<HostView>& host) {
  std::string lines;
  if (host) {
    const LinePositions& p = host->lines;
    // The dashes fill the same width as three numbers, which keeps the camera line aligned.
    lines = p.known ? fmt::format(" lines {:3} {:3} {:3}", p.right, p.centre, p.left) : " lines   -   -   -";
  }
  return fmt::format("#{:3} odo L {:5} R {:5} steer {:4} acc {:4} {:4} {:4}{} |{}|", frame.counter,
                     frame.odometryL, frame.odometryR, frame.steer, acceleration(frame.resultx),
                     acceleration(frame.resulty), acceleration(frame.resultz), lines, renderLine(frame));
}

std::string csvHeader() {
  std::string header =
      "offset,counter,resultx,resulty,resultz,odometryL,odometryR,steer,crc,received,lineRight,lineCentre,"
      "lineLeft";
  for (std::size_t i = 0; i < kPixels; ++i) {
    header += fmt::format(",p{}", i);
  }
  return header;
}

std::string csvLine(const Frame& f, const std::optional<HostView>& host) {
  // Three commas part four empty fields, the receive time and three positions; when only the
  // positions are unknown, the same commas follow the time.
  std::string extra = ",,,";
  if (host) {
    const LinePositions& p = host->lines;
    extra = seconds(host->receivedAt) +
            (p.known ? fmt::format(",{},{},{}", p.right, p.centre, p.left) : std::string(",,,"));
  }
  return fmt::format("{},{},{},{},{},{},{},{},{},{},{}", f.offset, f.counter, acceleration(f.resultx),
                     acceleration(f.resulty), acceleration(f.resultz), f.odometryL, f.odometryR, f.steer,
                     f.crc, extra, fmt::join(f.image, ","));
}

std::string jsonLine(const Frame& f, const std::optional<HostView>& host) {
  std::string extra;
  if (host) {
    const LinePositions& p = host->lines;
    extra = fmt::format(
        R"("received":{},"lines":{},)", seconds(host->receivedAt),
        p.known ? fmt::format(R"({{"right":{},"centre":{},"left":{}}})", p.right, p.centre, p.left)
                : std::string("null"));
  }
  // extra brings its own trailing comma, so the object stays valid JSON when it is empty.
  return fmt::format(
      R"({{"offset":{},"counter":{},"resultx":{},"resulty":{},"resultz":{},"odometryL":{},"odometryR":{},)"
      R"("steer":{},"crc":{},{}"image":[{}]}})",
      f.offset, f.counter, acceleration(f.resultx), acceleration(f.resulty), acceleration(f.resultz),
      f.odometryL, f.odometryR, f.steer, f.crc, extra, fmt::join(f.image, ","));
}

std::string summary(const Counts& c, std::optional<uint64_t> shown) {
  // goodFrames can exceed shown, as one read may complete frames past the limit.
  const std::string frames = shown ? fmt::format("frames shown {} of {} decoded", *shown, c.goodFrames)
                                   : fmt::format("frames {}", c.goodFrames);
  return fmt::format("{}, CRC failures {}, bytes skipped {}, lost frames {}, bytes read {}", frames,
                     c.crcFailures, c.skippedBytes, c.lostFrames, c.bytes);
}

}  // namespace linecar::telemetry
