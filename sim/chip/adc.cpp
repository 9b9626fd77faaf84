#include "adc.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace chip {
namespace {

constexpr uint32_t kCoco = 0x80u;
constexpr uint32_t kAien = 0x40u;
constexpr uint32_t kDiff = 0x20u;
constexpr uint32_t kCal = 0x80u;
constexpr uint32_t kCalf = 0x40u;
constexpr uint32_t kAdlpc = 0x80u;  // CFG1
constexpr uint32_t kAdhsc = 0x04u;  // CFG2
constexpr uint64_t kSetupAdck = 3;
constexpr uint64_t kSetupBus = 5;

}  // namespace

AdcModel::AdcModel(Clock& clock, std::function<void(bool)> irqLine)
    : Peripheral("ADC0"),
      clock_(clock),
      irqLine_(std::move(irqLine)),
      sample_([this] {
        const unsigned channel = sc1_[0] & 0x1Fu;
        sampled_ = sources_[channel] ? std::clamp(sources_[channel](), 0.0, 1.0) : 0.0;
      }),
      done_([this] { finishConversion(); }),
      calibrationDone_([this] { finishCalibration(); }) {}

void AdcModel::attachAnalog(unsigned channel, AnalogSource source) {
  sources_.at(channel) = std::move(source);
}

unsigned AdcModel::resolutionBits() const {
  static constexpr unsigned kBits[4] = {8, 12, 10, 16};
  return kBits[(cfg1_ >> 2) & 0x3u];
}

// ADCK is the input clock (ADICLK: bus or bus / 2) divided by ADIV (1, 2, 4, 8).
uint64_t AdcModel::adckToBus(uint64_t adck) const {
  const uint64_t adiv = 1u << ((cfg1_ >> 5) & 0x3u);
  const uint64_t inputDivider = (cfg1_ & 0x3u) == 1 ? 2 : 1;
  return adck * adiv * inputDivider;
}

uint64_t AdcModel::conversionClockHz() const {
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
  const uint64_t averages = (sc3_ & 0x4u) ? (4u << (sc3_ & 0x3u)) : 1u;
  const uint64_t longSample = (cfg1_ & 0x10u) ? kLongSampleAdck[cfg2_ & 0x3u] : 0;
  const uint64_t highSpeed = (cfg2_ & 0x4u) ? 2 : 0;
  const uint64_t perSample = kBaseAdck[(cfg1_ >> 2) & 0x3u] + longSample + highSpeed;
  return kSetupBus + adckToBus(kSetupAdck + averages * perSample);
}

void AdcModel::startConversion() {
  const unsigned channel = sc1_[0] & 0x1Fu;
  clock_.cancel(sample_);
  clock_.cancel(done_);
  if (channel == 0x1F) {
    return;  // ADCH 11111: module disabled
  }
  if (sc1_[0] & kDiff) {
    throw NotModelled("ADC0: differential conversions are not modelled");
  }
  if (sc2_ & 0x40u) {
    throw NotModelled("ADC0: hardware-triggered conversions are not modelled");
  }
  if (sc3_ & 0x8u) {
    throw NotModelled("ADC0: continuous conversions (SC3 ADCO) are not modelled");
  }
  requireRatedClock();
  ++conversions_;
  const uint64_t now = clock_.now();
  clock_.schedule(sample_, now + kSetupBus + adckToBus(kSetupAdck));
  clock_.schedule(done_, now + conversionCycles());
}

void AdcModel::finishConversion() {
  const double fullScale = std::ldexp(1.0, static_cast<int>(resolutionBits()));
  r_[0] = static_cast<uint32_t>(std::min(std::floor(sampled_ * fullScale), fullScale - 1.0));
  sc1_[0] |= kCoco;
  updateLine();
}

void AdcModel::finishCalibration() {
  sc3_ &= ~kCal;
  if (failCalibration_) {
    sc3_ |= kCalf;
    failCalibration_ = false;
  }
  clp_ = results_.plus;
  clm_ = results_.minus;
  ofs_ = results_.ofs;
  sc1_[0] |= kCoco;
  updateLine();
}

void AdcModel::abortCalibration() {
  clock_.cancel(calibrationDone_);
  sc3_ = (sc3_ & ~kCal) | kCalf;
}

void AdcModel::updateLine() {
  irqLine_(((sc1_[0] & kCoco) && (sc1_[0] & kAien)) || ((sc1_[1] & kCoco) && (sc1_[1] & kAien)));
}

uint32_t AdcModel::read(uint32_t offset, unsigned size) {
  requireSize(offset, size, 4, false);
  switch (offset) {
    case 0x00:
      return sc1_[0];
    case 0x04:
      return sc1_[1];
    case 0x08:
      return cfg1_;
    case 0x0C:
      return cfg2_;
    case 0x10:
      sc1_[0] &= ~kCoco;  // reading the result clears COCO
      updateLine();
      return r_[0];
    case 0x14:
      sc1_[1] &= ~kCoco;
      updateLine();
      return r_[1];
    case 0x18:
      return cv1_;
    case 0x1C:
      return cv2_;
    case 0x20:
      return sc2_ | ((done_.armed() || calibrationDone_.armed()) ? 0x80u : 0u);  // ADACT
    case 0x24:
      return sc3_;
    case 0x28:
      return ofs_;
    case 0x2C:
      return pg_;
    case 0x30:
      return mg_;
    default:
      break;
  }
  if (offset >= 0x34 && offset <= 0x4C) {
    return clp_[(offset - 0x34) / 4];
  }
  if (offset >= 0x54 && offset <= 0x6C) {
    return clm_[(offset - 0x54) / 4];
  }
  noRegister(offset, size, false);
}

uint32_t AdcModel::peek(uint32_t offset) {
  if (offset == 0x10 || offset == 0x14) {
    return r_[(offset - 0x10) / 4];  // COCO stays as it is
  }
  return Peripheral::peek(offset);
}

void AdcModel::write(uint32_t offset, uint32_t value, unsigned size) {
  requireSize(offset, size, 4, true);
  if (sc3_ & kCal) {
    abortCalibration();  // any register write ends a running calibration with CALF
  }
  switch (offset) {
    case 0x00:
      sc1_[0] = value & 0x7Fu;  // COCO is read-only; the write clears it
      updateLine();
      startConversion();
      return;
    case 0x04:
      sc1_[1] = value & 0x7Fu;  // SC1B only serves hardware triggers
      updateLine();
      return;
    case 0x08:
      cfg1_ = value & 0xFFu;
      if ((cfg1_ & 0x3u) >= 2) {
        throw NotModelled("ADC0: ALTCLK and ADACK input clocks are not modelled");
      }
      return;
    case 0x0C:
      cfg2_ = value & 0x1Fu;
      return;
    case 0x18:
      cv1_ = value & 0xFFFFu;
      return;
    case 0x1C:
      cv2_ = value & 0xFFFFu;
      return;
    case 0x20:
      sc2_ = value & 0x7Fu;
      if (sc2_ & 0x30u) {
        throw NotModelled("ADC0: the compare function is not modelled");
      }
      return;
    case 0x24:
      sc3_ = (sc3_ & kCalf) | (value & 0x8Fu);
      if (value & kCalf) {
        sc3_ &= ~kCalf;  // write 1 to clear
      }
      if (sc3_ & kCal) {
        sc1_[0] &= ~kCoco;
        updateLine();
        clock_.cancel(done_);
        clock_.schedule(calibrationDone_, clock_.now() + adckToBus(kCalibrationAdck));
      }
      return;
    case 0x28:
      ofs_ = value & 0xFFFFu;
      return;
    case 0x2C:
      pg_ = value & 0xFFFFu;
      return;
    case 0x30:
      mg_ = value & 0xFFFFu;
      return;
    default:
      break;
  }
  if (offset >= 0x34 && offset <= 0x4C) {
    clp_[(offset - 0x34) / 4] = value;
    return;
  }
  if (offset >= 0x54 && offset <= 0x6C) {
    clm_[(offset - 0x54) / 4] = value;
    return;
  }
  noRegister(offset, size, true);
}

}  // namespace chip
