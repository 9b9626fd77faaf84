// ADC0: the 16-bit successive-approximation converter, software-triggered.
//
// Writing SC1[0] (with SC2 ADTRG clear) aborts a running conversion, clears COCO and starts a conversion of
// input ADCH. It takes the time the reference manual's formula gives: 3 ADCK + 5 bus cycles of set-up, then
// per averaged sample the base conversion time of the mode plus the long-sample and high-speed adders. The
// input is sampled when set-up ends; at the end the result is in R[0] and COCO is set, which raises the
// interrupt line while AIEN is set. Reading R[0] clears COCO.
//
// The conversion clock ADCK must lie within the data sheet's range for the mode, 1 to 18 MHz in the 8- to
// 13-bit modes and 2 to 12 MHz in the 16-bit mode, with ADHSC set and ADLPC clear (the setting those
// limits are given for); a conversion started outside it throws OutsideRatings. The limits with ADHSC clear
// or ADLPC set are lower and not known to the model: a conversion started with either is NotModelled.
//
// Calibration (SC3 CAL) runs for a fixed time, then sets COCO, clears CAL and loads the plus- and minus-side
// calibration values; a test can make it fail (CALF). Writing any ADC register while CAL is set aborts it
// with CALF, as on the chip. Hardware triggers, continuous mode, compare, differential inputs and clocks
// other than the bus clock and bus / 2 are not modelled.
#ifndef LINECAR_SIM_CHIP_ADC_H
#define LINECAR_SIM_CHIP_ADC_H

#include <array>
#include <functional>

#include "adc_regs.h"
#include "clock.h"
#include "nvic.h"
#include "peripheral.h"

namespace linecar::chip {

// An analog input as a fraction of the reference voltage, 0.0 .. 1.0, read when the sample is taken.
using AnalogSource = std::function<double()>;

class AdcModel : public Peripheral {
 public:
  // Calibration length in ADC clock cycles (the model's figure; the chip's depends on its settings).
  static constexpr uint64_t kCalibrationAdck = 16000;

  AdcModel(Clock& clock, IrqLine irqLine);
  uint32_t read(uint32_t offset, unsigned size) override;
  void write(uint32_t offset, uint32_t value, unsigned size) override;
  uint32_t peek(uint32_t offset) override;

  // Test side.
  void attachAnalog(unsigned channel, AnalogSource source);
  void failNextCalibration(bool fail = true) { failCalibration_ = fail; }
  struct CalibrationResults {
    std::array<uint32_t, 7> plus;   // CLPD, CLPS, CLP4, CLP3, CLP2, CLP1, CLP0
    std::array<uint32_t, 7> minus;  // CLMD, CLMS, CLM4, CLM3, CLM2, CLM1, CLM0
    uint32_t ofs;
  };
  void setCalibrationResults(const CalibrationResults& results) { results_ = results; }
  uint64_t conversionsStarted() const { return conversions_; }
  // Bus cycles one conversion takes with the current settings.
  uint64_t conversionCycles() const;
  // The conversion clock ADCK in Hz with the current settings, and the highest the data sheet allows for
  // the mode (ADHSC set, ADLPC clear).
  uint64_t conversionClockHz() const;
  uint64_t conversionClockLimitHz() const;

 private:
  bool coco() const { return (sc1_[0] & adc_regs::kCoco) != 0; }
  void startConversion();
  // startConversion()'s cold parts: the settings it does not model (throws NotModelled), and the timing
  // of the settings in force, found once until they change.
  [[noreturn, gnu::cold]] void notModelledConversion() const;
  [[gnu::noinline]] void timeConversions();
  void finishConversion();
  void finishCalibration();
  void abortCalibration();
  // Inline: three times a conversion (most writes of SC1A leave the line low).
  void updateLine() {
    using namespace adc_regs;
    irqLine_(((sc1_[0] & kCoco) && (sc1_[0] & kAien)) || ((sc1_[1] & kCoco) && (sc1_[1] & kAien)));
  }
  unsigned resolutionBits() const;
  uint64_t adckToBus(uint64_t adck) const;
  void requireRatedClock() const;
  // The settings (CFG1, CFG2, SC3) changed: the next conversion checks its clock and times itself anew.
  void settingsChanged() { timed_ = false; }

  Clock& clock_;
  IrqLine irqLine_;
  std::array<AnalogSource, 32> sources_{};
  Event sample_;
  Event done_;
  Event calibrationDone_;
  double sampled_ = 0.0;
  bool failCalibration_ = false;
  uint64_t conversions_ = 0;
  // The conversion clock found within its ratings for the settings in force, with the bus cycles from a
  // conversion's start to its sample and to its end, and the result's full scale. A conversion takes them
  // from here while the settings stay as they are (the firmware converts 12 thousand times a second).
  bool timed_ = false;
  uint64_t sampleCycles_ = 0;
  uint64_t doneCycles_ = 0;
  double fullScale_ = 0.0;
  CalibrationResults results_{
      {0x0A, 0x20, 0x200, 0x100, 0x80, 0x40, 0x20}, {0x0A, 0x20, 0x200, 0x100, 0x80, 0x40, 0x20}, 0x0004};

  std::array<uint32_t, 2> sc1_{0x1F, 0x1F};
  uint32_t cfg1_ = 0, cfg2_ = 0;
  std::array<uint32_t, 2> r_{};
  uint32_t cv1_ = 0, cv2_ = 0, sc2_ = 0, sc3_ = 0;
  uint32_t ofs_ = 0x0004, pg_ = 0x8200, mg_ = 0x8200;
  std::array<uint32_t, 7> clp_{0x0A, 0x20, 0x200, 0x100, 0x80, 0x40, 0x20};  // CLPD, CLPS, CLP4..CLP0
  std::array<uint32_t, 7> clm_{0x0A, 0x20, 0x200, 0x100, 0x80, 0x40, 0x20};  // CLMD, CLMS, CLM4..CLM0
};

}  // namespace linecar::chip

#endif
