// Frames as text for people and as CSV or JSON lines for programs; the counts as a summary.
#ifndef LINECAR_TOOLS_TELEMETRY_FORMAT_H
#define LINECAR_TOOLS_TELEMETRY_FORMAT_H

#include <optional>
#include <string>

#include "tools/telemetry/decoder.h"
#include "tools/telemetry/frame.h"
#include "tools/telemetry/received.h"

namespace linecar::telemetry {

// The camera line in 64 characters, two pixels each, from ' ' (0) to '@' (255), pixel 0 first.
std::string renderLine(const Frame& frame);
// Counter, odometry, steering, accelerometer, the line positions found (with `host`) and the rendered line.
std::string textLine(const Frame& frame, const std::optional<HostView>& host = std::nullopt);
std::string csvHeader();
// Every field: offset, counter, the accelerometer, odometry, steering, CRC, the host's receive time and the
// line positions found (empty without `host`, and the positions for an edge mask), and the 128 pixels.
std::string csvLine(const Frame& frame, const std::optional<HostView>& host = std::nullopt);
// The same fields; "received" and "lines" (null for an edge mask) only with `host`.
std::string jsonLine(const Frame& frame, const std::optional<HostView>& host = std::nullopt);
// The counts; with `shown` (a --count run) the frames shown among those decoded from what was read.
std::string summary(const Counts& counts, std::optional<uint64_t> shown = std::nullopt);

}  // namespace linecar::telemetry

#endif
