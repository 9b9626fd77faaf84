// A frame as the host received it: its bytes decoded, when it arrived, and the line positions found in it.
#ifndef LINECAR_TOOLS_TELEMETRY_RECEIVED_H
#define LINECAR_TOOLS_TELEMETRY_RECEIVED_H

#include <cstddef>
#include <span>

#include "tools/telemetry/frame.h"
#include "tools/telemetry/line_positions.h"

namespace linecar::telemetry {

struct HostView {
  double receivedAt = 0;  // seconds since the Unix epoch at which the read that completed the frame returned
  LinePositions lines;    // known only for a raw camera line
};

struct Received {
  Frame frame;
  HostView host;
};

// Where frame `i` of a session sits on its time axis: seconds after the first frame by host receive time when
// `timed`, else its number from 0.
inline double axisPosition(std::span<const Received> frames, std::size_t i, bool timed) {
  return timed ? frames[i].host.receivedAt - frames[0].host.receivedAt : static_cast<double>(i);
}

}  // namespace linecar::telemetry

#endif
