#include "systick.h"

#include "systick_regs.h"

namespace linecar::chip {

using namespace systick_regs;

SysTickModel::SysTickModel(Clock& clock) : Peripheral("SysTick"), clock_(clock) {}

void SysTickModel::settle() const {
  const uint64_t now = clock_.now();
  if (!enabled() || now == since_) {
    since_ = now;
    return;
  }
  uint64_t elapsed = now - since_;
  since_ = now;
  // From val_, the counter reaches 0 after val_ cycles and reloads LOAD on the next one.
  if (elapsed <= val_) {
    val_ -= static_cast<uint32_t>(elapsed);
    if (val_ == 0 && elapsed > 0) {
      countFlag_ = true;
    }
    return;
  }
  // Reaching 0 from a non-zero value sets COUNTFLAG; the reload from 0 after a VAL write does not.
  if (val_ > 0) {
    countFlag_ = true;
  }
  elapsed -= static_cast<uint64_t>(val_) + 1;  // cycles since the counter was reloaded with LOAD
  if (load_ == 0) {
    val_ = 0;
    return;
  }
  if (elapsed >= load_) {
    countFlag_ = true;
  }
  const uint64_t period = static_cast<uint64_t>(load_) + 1;
  val_ = load_ - static_cast<uint32_t>(elapsed % period);
}

uint32_t SysTickModel::current() const {
  settle();
  return val_;
}

uint32_t SysTickModel::read(uint32_t offset, unsigned size) {
  requireSize(offset, size, 4, false);
  switch (offset) {
    case kCtrl: {
      settle();
      const uint32_t v = ctrl_ | (countFlag_ ? kCountflag : 0u);
      countFlag_ = false;
      return v;
    }
    case kLoad:
      return load_;
    case kVal:
      return current();
    case kCalib:
      return kNoref;  // no reference clock, no calibration value
    default:
      noRegister(offset, size, false);
  }
}

uint32_t SysTickModel::peek(uint32_t offset) {
  if (offset == kCtrl) {
    settle();
    return ctrl_ | (countFlag_ ? kCountflag : 0u);  // COUNTFLAG stays set
  }
  return Peripheral::peek(offset);
}

void SysTickModel::write(uint32_t offset, uint32_t value, unsigned size) {
  requireSize(offset, size, 4, true);
  switch (offset) {
    case kCtrl:
      settle();
      if ((value & kEnable) && (value & kTickint)) {
        throw NotModelled("SysTick: the SysTick exception (TICKINT) is not modelled");
      }
      if ((value & kEnable) && !(value & kClksource)) {
        throw NotModelled("SysTick: the external reference clock (CLKSOURCE 0) is not modelled");
      }
      ctrl_ = value & (kClksource | kTickint | kEnable);
      since_ = clock_.now();
      return;
    case kLoad:
      settle();
      load_ = value & kReload;
      return;
    case kVal:
      settle();
      val_ = 0;
      countFlag_ = false;
      since_ = clock_.now();
      return;
    default:
      noRegister(offset, size, true);
  }
}

}  // namespace linecar::chip
