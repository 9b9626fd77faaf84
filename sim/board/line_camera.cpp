#include "sim/board/line_camera.h"

#include <algorithm>

namespace linecar::board {

LineCamera::LineCamera(chip::Chip& chip, const CameraWiring& wiring) : chip_(chip) {
  // SI's level as its changes report it, so that a clock edge (every camera clock tick) reads a flag.
  siHigh_ = chip_.pinLevel(wiring.si);
  chip_.pins().onChange(wiring.si, [this](chip::Pin, bool level) { siHigh_ = level; });
  chip_.pins().onRise(wiring.clk, [this](chip::Pin, bool) { clockRise(); });
  chip_.attachAnalog(wiring.adcChannel, [this] { return output(); });
}

double LineCamera::output() const {
  return index_ < kPixels ? levels_[index_] : 0.0;
}

inline void LineCamera::clockRise() {
  ++clocks_;
  if (siHigh_) {
    const uint64_t now = chip_.now();
    integration_ = now - lastSi_;  // the first readout integrated since power-on
    lastSi_ = now;
    clocksPerFrame_ = frames_ == 0 ? 0 : clocks_ - 1;
    clocks_ = 1;
    ++frames_;
    const double light = static_cast<double>(integration_) / static_cast<double>(chip::kBusHz) * sensitivity_;
    for (int k = 0; k < kPixels; ++k) {
      const double brightness = scene_(k);
      levels_[k] = std::clamp(exposureIndependent_ ? brightness : brightness * light, 0.0, 1.0);
    }
    index_ = 0;
    return;
  }
  if (index_ < kPixels) {
    ++index_;
  }
}

}  // namespace linecar::board
