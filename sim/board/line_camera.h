// The 128-pixel line camera (a linear image sensor with SI and CLK inputs and one analog output).
//
// A rising CLK edge that finds SI high ends the integration of all pixels and starts the readout: the
// first pixel appears at the output, and each following rising edge moves the output to the next pixel.
// After the last pixel (the 129th edge) the output is low until the next SI. A pixel's level is its
// scene brightness times the light collected during the integration time (the time between the last two
// SI edges, or since power-on for the first), saturating at full scale; the output is wired to an ADC input
// as a fraction of the reference.
//
// The firmware samples just after each even tick's rising edge, so sample n (1..127) is sensor pixel
// n - 1, and sample 0 is taken before the SI edge (output low).
#ifndef LINECAR_SIM_BOARD_LINE_CAMERA_H
#define LINECAR_SIM_BOARD_LINE_CAMERA_H

#include <array>
#include <cstdint>
#include <functional>

#include "sim/board/car_wiring.h"
#include "sim/chip/chip.h"

namespace linecar::board {

class LineCamera {
 public:
  // Brightness of sensor pixel 0..127 (0 black, 1 white floor under the reference light).
  using Scene = std::function<double(int pixel)>;
  static constexpr int kPixels = 128;
  // Integration of one frame at the start exposure (271 ticks of 858 cycles) reaches full scale at 1.0.
  static constexpr double kDefaultSensitivity = 48e6 / (271.0 * 858.0);

  explicit LineCamera(chip::Chip& chip, const CameraWiring& wiring = kCarWiring.camera);

  void setScene(Scene scene) { scene_ = std::move(scene); }
  // Full-scale levels per second of integration for brightness 1.0.
  void setSensitivity(double perSecond) { sensitivity_ = perSecond; }
  // Output the scene's brightness as it is, whatever the integration time (for exact test values).
  void setExposureIndependent(bool on) { exposureIndependent_ = on; }

  double output() const;
  // Sensor pixel on the output, or -1 when the output is low (before the first SI, after the last pixel).
  int pixelOnOutput() const { return index_ < kPixels ? index_ : -1; }
  uint64_t frames() const { return frames_; }
  uint64_t lastIntegrationCycles() const { return integration_; }
  // Rising CLK edges in the last complete readout (from one SI edge to the next).
  int clocksPerFrame() const { return clocksPerFrame_; }

 private:
  void clockRise();

  chip::Chip& chip_;
  bool siHigh_ = false;
  Scene scene_ = [](int) { return 0.5; };
  double sensitivity_ = kDefaultSensitivity;
  bool exposureIndependent_ = false;
  std::array<double, kPixels> levels_{};
  int index_ = kPixels;
  int clocks_ = 0;
  int clocksPerFrame_ = 0;
  uint64_t lastSi_ = 0;
  uint64_t integration_ = 0;
  uint64_t frames_ = 0;
};

}  // namespace linecar::board

#endif
