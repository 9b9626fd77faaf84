// The camera lines of a session as a grey PNG, one row per frame in arrival order, pixel 0 at the left;
// each byte is drawn as it came (raw samples, or 0/255 of an edge mask).
#ifndef LINECAR_TOOLS_TELEMETRY_WATERFALL_H
#define LINECAR_TOOLS_TELEMETRY_WATERFALL_H

#include <array>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/telemetry/frame.h"

namespace telemetry {

class WaterfallError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using Line = std::array<uint8_t, kPixels>;

// Throws WaterfallError when there is no row or the file cannot be written.
void writeWaterfall(const std::string& path, const std::vector<Line>& rows);
// Reads back a PNG this program wrote (8-bit grey, 128 wide).
std::vector<Line> readWaterfall(const std::string& path);

}  // namespace telemetry

#endif
