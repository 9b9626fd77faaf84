// The line positions of a telemetry frame, found on the host by the car's own line extraction (the firmware
// sources of the host build), so what is drawn over a recording is what the car itself concluded.
#ifndef LINECAR_TOOLS_TELEMETRY_LINE_POSITIONS_H
#define LINECAR_TOOLS_TELEMETRY_LINE_POSITIONS_H

#include "tools/telemetry/frame.h"

namespace linecar::telemetry {

// Pixel of the innermost line pixel in the right window (1..50), the first in the centre window (50..77) and
// the innermost in the left window (78..127); 0 where the window holds none, as the car records it.
struct LinePositions {
  int right = 0;
  int centre = 0;
  int left = 0;
  bool known = false;
};

// The line positions the car's own line extraction finds in a frame's camera line. Known only for a raw
// camera line (edgeMask false); an edge mask lacks the levels the extraction compares with their mean.
// Safe to call from several threads, and while the firmware of the host build runs in the same process:
// the firmware state it works in is put back as it was.
LinePositions linePositions(const Frame& frame, bool edgeMask);

// Whether a frame's image can be the car's edge mask: every pixel 0 or 255, and the three pixels at either
// end, which the edge kernel never reaches, 0. A raw line can look like one too (a line dark or saturated
// throughout), so the frame cannot tell for certain; the console command the car was sent can.
bool looksLikeEdgeMask(const Frame& frame);

}  // namespace linecar::telemetry

#endif
