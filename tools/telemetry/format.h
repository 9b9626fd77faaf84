// Frames as text for people and as CSV or JSON lines for programs; the counts as a summary.
#ifndef LINECAR_TOOLS_TELEMETRY_FORMAT_H
#define LINECAR_TOOLS_TELEMETRY_FORMAT_H

#include <string>

#include "tools/telemetry/decoder.h"
#include "tools/telemetry/frame.h"

namespace telemetry {

// The camera line in 64 characters, two pixels each, from ' ' (0) to '@' (255), pixel 0 first.
std::string renderLine(const Frame& frame);
// Counter, odometry, steering, accelerometer and the rendered line.
std::string textLine(const Frame& frame);
std::string csvHeader();
// Every field: offset, counter, the accelerometer, odometry, steering, CRC and the 128 pixels.
std::string csvLine(const Frame& frame);
std::string jsonLine(const Frame& frame);
std::string summary(const Counts& counts);

}  // namespace telemetry

#endif
