#include "tools/telemetry/line_positions.h"

#include <algorithm>
#include <array>
#include <mutex>

// After the system headers: on the host it renames a firmware global that a C library function shares a name
// with.
#include "Sources/modules/cam.h"

namespace linecar::telemetry {
namespace {

// What the extraction overwrites: the line, the edge mask and the newest slot of each position ring.
struct Saved {
  std::array<int, 128> cam;
  std::array<int, 128> edgeCam;
  std::array<int, HIST> right, center, left;
  unsigned int lpos;
};

Saved save() {
  Saved s;
  std::copy(std::begin(cam), std::end(cam), s.cam.begin());
  std::copy(std::begin(edgeCam), std::end(edgeCam), s.edgeCam.begin());
  std::copy(std::begin(right), std::end(right), s.right.begin());
  std::copy(std::begin(center), std::end(center), s.center.begin());
  std::copy(std::begin(left), std::end(left), s.left.begin());
  s.lpos = lpos;
  return s;
}

void restore(const Saved& s) {
  std::copy(s.cam.begin(), s.cam.end(), cam);
  std::copy(s.edgeCam.begin(), s.edgeCam.end(), edgeCam);
  std::copy(s.right.begin(), s.right.end(), right);
  std::copy(s.center.begin(), s.center.end(), center);
  std::copy(s.left.begin(), s.left.end(), left);
  lpos = s.lpos;
}

std::mutex g_firmware;

}  // namespace

LinePositions linePositions(const Frame& frame, bool edgeMask) {
  if (edgeMask) {
    return {};
  }
  const std::lock_guard<std::mutex> lock(g_firmware);
  const Saved saved = save();
  // The car sends the line as sampled, before its processing tick crops it: the same order here.
  for (std::size_t i = 0; i < kPixels; ++i) {
    cam[i] = frame.image[i];
  }
  lpos = 0;
  crop();
  calcSobel();
  findLines();
  linefilter();
  detectLines();
  const LinePositions found{right[0], center[0], left[0], true};
  restore(saved);
  return found;
}

bool looksLikeEdgeMask(const Frame& frame) {
  const auto& p = frame.image;
  const bool binary = std::all_of(p.begin(), p.end(), [](uint8_t v) { return v == 0 || v == 255; });
  return binary && p[0] == 0 && p[1] == 0 && p[2] == 0 && p[125] == 0 && p[126] == 0 && p[127] == 0;
}

}  // namespace linecar::telemetry
