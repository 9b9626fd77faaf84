// The camera lines of a session as PNG pages: one row per frame in arrival order, pixel 0 (the car's right)
// at the left, each byte drawn as the grey it came as (raw samples, or 0/255 of an edge mask); over each raw
// row, the line positions the car's own extraction finds; beside the rows, the steering command; on the
// left, a time axis. A long session becomes consecutive pages of a readable height.
#ifndef LINECAR_TOOLS_TELEMETRY_WATERFALL_H
#define LINECAR_TOOLS_TELEMETRY_WATERFALL_H

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "tools/telemetry/received.h"

namespace linecar::telemetry {

struct WaterfallOptions {
  std::size_t framesPerPage = 1000;  // 20 s of the car's frames at about 50 a second
  bool timed = false;  // the axis in seconds of host receive time (a live port), else in frames shown
};

// Where a page puts its rows: row n of the page is frame n of it, one pixel high, at y = kTop + n; camera
// pixel i covers x = kCameraLeft + i * kPixelWidth up to the next; the steering strip's zero is at kStripZero
// and 127 reaches kStripHalf pixels from it, positive (to the right) towards the camera's right side.
struct WaterfallLayout {
  static constexpr int kCameraLeft = 84;
  static constexpr int kPixelWidth = 4;
  static constexpr int kTop = 78;
  static constexpr int kStripZero = kCameraLeft + 128 * kPixelWidth + 24 + 80;
  static constexpr int kStripHalf = 80;
  static constexpr int kWidth = kStripZero + kStripHalf + 24;
  static constexpr int kBottom = 48;
};

// The files of a waterfall of `frames` frames: `path` itself for one page, else NAME-1.EXT, NAME-2.EXT, ...
// beside it; throws std::invalid_argument for several pages of a path that exists and is no regular file.
std::vector<std::string> waterfallPages(const std::string& path, std::size_t frames,
                                        std::size_t framesPerPage);

// Writes the pages that waterfallPages names. Throws linecar::cli::OutputError when one cannot be written,
// std::invalid_argument for no frames.
void writeWaterfall(const std::string& path, std::span<const Received> frames,
                    const WaterfallOptions& options);

}  // namespace linecar::telemetry

#endif
