/*
 * Models the converter as register state plus three clock events: take the sample, finish the
 * conversion, finish the calibration. A write to SC1A books the first two from timing that is
 * worked out once and kept until a settings register is written. The finishing handlers store
 * results and set COCO, and each change of COCO is followed by updateLine() so that the interrupt
 * line follows the flags.
 */
#include "adc.h"

#include <algorithm>
#include <string>

#include "adc_regs.h"

namespace linecar::chip {

using namespace adc_regs;

namespace {

constexpr uint64_t kSetupAdck = 3;
constexpr uint64_t kSetupBus = 5;

}  // namespace

AdcModel::AdcModel(Clock& clock, IrqLine irqLine)
    : Peripheral("ADC0"),
      clock_(clock),
      irqLine_(irqLine),
      sample_([this] {
        // Channel and source are looked up when the sample is due, not when the conversion starts.
        // A channel with no source attached reads 0.0, and the clamp keeps the later scaling
        // within the result's range.
        const unsigned channel = sc1_[0] & kAdch;
        sampled_ = sources_[channel] ? std::clamp(sources_[channel](), 0.0, 1.0) : 0.0;
      }),
      done_([this] { finishConversion(); }),
      calibrationDone_([this] { finishCalibration(); }) {}

void AdcModel::attachAnalog(unsigned channel, AnalogSource source) {
  sources_.at(channel) = std::move(source);
}

unsigned AdcModel::resolutionBits() const {
  static constexpr unsigned kBits[4] = {8, 12, 10, 16};
  // Indexed by the MODE code, whose order is not ascending: code 1 is 12 bits, code 2 is 10.
  return kBits[(cfg1_ >> kModeShift) & 0x3u];
}

// ADCK is the input clock (ADICLK: bus or bus / 2) divided by ADIV (1, 2, 4, 8).
uint64_t AdcModel::adckToBus(uint64_t adck) const {
  const uint64_t adiv = 1u << ((cfg1_ >> kAdivShift) & 0x3u);
  const uint64_t inputDivider = (cfg1_ & kAdiclk) == 1 ? 2 : 1;
  return adck * adiv * inputDivider;
}

uint64_t AdcModel::conversionClockHz() const {
  // adckToBus(1) is the number of bus cycles in one ADCK. ADIV code 2 with ADICLK 1 gives 4 * 2 =
  // 8, so ADCK is an eighth of the bus clock.
  return kBusHz / adckToBus(1);
}

uint64_t AdcModel::conversionClockLimitHz() const {
  return resolutionBits() == 16 ? 12'000'000 : 18'000'000;
}

void AdcModel::requireRatedClock() const {
  if ((cfg1_ & kAdlpc) != 0 || (cfg2_ & kAdhsc) == 0) {
    throw NotModelled("ADC0: the conversion clock's limit with ADLPC set or ADHSC clear is not modelled");
  }
  const uint64_t adck = conversionClockHz();
  const uint64_t lowest = resolutionBits() == 16 ? 2'000'000 : 1'000'000;
  if (adck > conversionClockLimitHz() || adck < lowest) {
    throw OutsideRatings("ADC0: a " + std::to_string(resolutionBits()) + "-bit conversion on a " +
                         std::to_string(adck / 1000) + " kHz conversion clock, outside the " +
                         std::to_string(lowest / 1000) + " .. " +
                         std::to_string(conversionClockLimitHz() / 1000) +
                         " kHz the data sheet allows (CFG1 ADIV and ADICLK divide the bus clock)");
  }
}

uint64_t AdcModel::conversionCycles() const {
  static constexpr uint64_t kBaseAdck[4] = {17, 20, 20, 25};  // single-ended 8, 12, 10, 16 bit
  static constexpr uint64_t kLongSampleAdck[4] = {20, 12, 6, 2};
  // AVGS codes 0 to 3 give 4, 8, 16 or 32 samples; with AVGE clear a single one is taken.
  const uint64_t averages = (sc3_ & kAvge) ? (4u << (sc3_ & kAvgs)) : 1u;
  const uint64_t longSample = (cfg1_ & kAdlsmp) ? kLongSampleAdck[cfg2_ & kAdlsts] : 0;
  const uint64_t highSpeed = (cfg2_ & kAdhsc) ? 2 : 0;
  const uint64_t perSample = kBaseAdck[(cfg1_ >> kModeShift) & 0x3u] + longSample + highSpeed;
  // The set-up is paid once, however many samples are averaged. For 12 bits with ADHSC set, short
  // sampling, 4 averages and 4 bus cycles per ADCK: 20 + 2 = 22 per sample, 3 + 4 * 22 = 91 ADCK,
  // 5 + 364 = 369 bus cycles.
  return kSetupBus + adckToBus(kSetupAdck + averages * perSample);
}

void AdcModel::notModelledConversion() const {
  if (sc1_[0] & kDiff) {
    throw NotModelled("ADC0: differential conversions are not modelled");
  }
  if (sc2_ & kAdtrg) {
    throw NotModelled("ADC0: hardware-triggered conversions are not modelled");
  }
  throw NotModelled("ADC0: continuous conversions (SC3 ADCO) are not modelled");
}

void AdcModel::timeConversions() {
  // Must come first: if it throws, timed_ stays false and the next start checks the clock again.
  requireRatedClock();
  sampleCycles_ = kSetupBus + adckToBus(kSetupAdck);
  doneCycles_ = conversionCycles();
  fullScale_ = static_cast<double>(uint32_t{1} << resolutionBits());  // 2^bits, exact
  timed_ = true;
}

// Inline in the write of SC1A, which starts every conversion.
inline void AdcModel::startConversion() {
  const unsigned channel = sc1_[0] & kAdch;
  // Both events of an earlier conversion go before the channel is looked at, so selecting the
  // disabled channel stops a running conversion and starts none.
  clock_.cancel(sample_);
  clock_.cancel(done_);
  if (channel == kAdchDisabled) {
    return;
  }
  if ((sc1_[0] & kDiff) != 0 || (sc2_ & kAdtrg) != 0 || (sc3_ & kAdco) != 0) {
    notModelledConversion();
  }
  if (!timed_) {
    timeConversions();
  }
  ++conversions_;
  const uint64_t now = clock_.now();
  clock_.schedule(sample_, now + sampleCycles_);
  clock_.schedule(done_, now + doneCycles_);
}

// A settings write during a conversion clears timed_ but leaves this event booked, so full scale
// is then derived from the current mode. At 12 bits a sample of 0.5 gives 2048, and 1.0 gives
// 4096, capped to 4095.
inline void AdcModel::finishConversion() {
  // 2^bits of the settings in force, exact.
  const double fullScale = timed_ ? fullScale_ : static_cast<double>(uint32_t{1} << resolutionBits());
  // The sample lies in 0 .. 1, so truncation is the floor; a full-scale input gives the top code.
  r_[0] = std::min(static_cast<uint32_t>(sampled_ * fullScale), static_cast<uint32_t>(fullScale) - 1u);
  sc1_[0] |= kCoco;
  updateLine();
}

void AdcModel::finishCalibration() {
  sc3_ &= ~kCal;
  if (failCalibration_) {
    sc3_ |= kCalf;
    // The request to fail is used up here, so it affects one calibration.
    failCalibration_ = false;
  }
  clp_ = results_.plus;
  clm_ = results_.minus;
  ofs_ = results_.ofs;
  sc1_[0] |= kCoco;
  updateLine();
}

void AdcModel::abortCalibration() {
  // With the event cancelled, the calibration registers keep their values and COCO is not set by
  // this run.
  clock_.cancel(calibrationDone_);
  sc3_ = (sc3_ & ~kCal) | kCalf;
}

uint32_t AdcModel::read(uint32_t offset, unsigned size) {
  requireSize(offset, size, 4, false);
  switch (offset) {
    case kSc1a:
      return sc1_[0];
    case kSc1b:
      return sc1_[1];
    case kCfg1:
      return cfg1_;
    case kCfg2:
      return cfg2_;
    case kRa:
      sc1_[0] &= ~kCoco;  // reading the result clears COCO
      updateLine();
      return r_[0];
    case kRb:
      sc1_[1] &= ~kCoco;
      updateLine();
      return r_[1];
    case kCv1:
      return cv1_;
    case kCv2:
      return cv2_;
    case kSc2:
      // ADACT is not stored: writes mask bit 7 out of sc2_, and the bit is derived from whether a
      // conversion or calibration is still booked.
      return sc2_ | ((done_.armed() || calibrationDone_.armed()) ? kAdact : 0u);
    case kSc3:
      return sc3_;
    case kOfs:
      return ofs_;
    case kPg:
      return pg_;
    case kMg:
      return mg_;
    default:
      break;
  }
  if (offset >= kClpd && offset <= kClp0) {
    // The registers are words in address order, so the offset gives the index: 0x3C is (0x3C -
    // 0x34) / 4 = 2, the CLP4 entry.
    return clp_[(offset - kClpd) / 4];
  }
  if (offset >= kClmd && offset <= kClm0) {
    return clm_[(offset - kClmd) / 4];
  }
  noRegister(offset, size, false);
}

uint32_t AdcModel::peek(uint32_t offset) {
  if (offset == kRa || offset == kRb) {
    return r_[(offset - kRa) / 4];  // COCO stays as it is
  }
  return Peripheral::peek(offset);
}

void AdcModel::write(uint32_t offset, uint32_t value, unsigned size) {
  requireSize(offset, size, 4, true);
  // Done before the register is handled, so the write itself still takes effect. A write to SC3
  // with the CALF bit set therefore also clears the flag that this abort has just raised.
  if (sc3_ & kCal) {
    abortCalibration();  // any register write ends a running calibration with CALF
  }
  switch (offset) {
    case kSc1a:
      sc1_[0] = value & 0x7Fu;  // COCO is read-only; the write clears it
      updateLine();
      startConversion();
      return;
    case kSc1b:
      sc1_[1] = value & 0x7Fu;  // SC1B only serves hardware triggers
      updateLine();
      return;
    case kCfg1:
      // Drops the kept timing, so the next conversion start checks the clock against the new
      // divider and mode.
      settingsChanged();
      cfg1_ = value & 0xFFu;
      if ((cfg1_ & kAdiclk) >= 2) {
        throw NotModelled("ADC0: ALTCLK and ADACK input clocks are not modelled");
      }
      return;
    case kCfg2:
      settingsChanged();
      cfg2_ = value & 0x1Fu;
      return;
    case kCv1:
      cv1_ = value & 0xFFFFu;
      return;
    case kCv2:
      cv2_ = value & 0xFFFFu;
      return;
    case kSc2:
      sc2_ = value & 0x7Fu;
      if (sc2_ & (kAcfe | kAcfgt)) {
        throw NotModelled("ADC0: the compare function is not modelled");
      }
      return;
    case kSc3:
      settingsChanged();
      // CALF survives a write that has a 0 in its bit; the other writable bits are replaced by the
      // new value.
      sc3_ = (sc3_ & kCalf) | (value & (kCal | kAdco | kAvge | kAvgs));
      if (value & kCalf) {
        sc3_ &= ~kCalf;  // write 1 to clear
      }
      if (sc3_ & kCal) {
        // COCO also reports the end of calibration, so an old flag must go first or it would look
        // finished at once.
        sc1_[0] &= ~kCoco;
        updateLine();
        clock_.cancel(done_);
        // The length scales with the ADC clock: at 4 bus cycles per ADCK, 16000 ADCK last 64000
        // bus cycles.
        clock_.schedule(calibrationDone_, clock_.now() + adckToBus(kCalibrationAdck));
      }
      return;
    case kOfs:
      ofs_ = value & 0xFFFFu;
      return;
    case kPg:
      pg_ = value & 0xFFFFu;
      return;
    case kMg:
      mg_ = value & 0xFFFFu;
      return;
    default:
      break;
  }
  if (offset >= kClpd && offset <= kClp0) {
    clp_[(offset - kClpd) / 4] = value;
    return;
  }
  if (offset >= kClmd && offset <= kClm0) {
    clm_[(offset - kClmd) / 4] = value;
    return;
  }
  noRegister(offset, size, true);
}

}  // namespace linecar::chip
