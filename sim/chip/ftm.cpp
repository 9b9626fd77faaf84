/*
 * Computes a flex timer's count, overflow flag and PWM levels on demand from the clock, measured
 * from origin_, a moment at which the counter stood at CNTIN. Whatever depends on the loaded
 * values first calls catchUp(), which brings the buffers into force if a wrap has passed since
 * LDOK. Before a running counter is stopped, restarted or given a new period, its overflow must be
 * latched, because past wraps are worked out from the very values that change.
 */
#include "ftm.h"

#include <algorithm>
#include <cstdio>

#include "ftm_regs.h"

namespace linecar::chip {

using namespace ftm_regs;

namespace {

std::string hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

}  // namespace

// `channels` may be at most 8, the size of the per-channel arrays that it bounds.
FtmModel::FtmModel(std::string name, Clock& clock, unsigned channels)
    : Peripheral(std::move(name)), clock_(clock), channels_(channels) {}

// A time before origin_ counts as origin_ itself. With origin_ 100 and a period of 50 cycles, time
// 149 gives 150, while time 150, itself a wrap, gives 200.
uint64_t FtmModel::firstWrapAfter(uint64_t time) const {
  const int64_t t = std::max(static_cast<int64_t>(time), origin_);
  const int64_t period = static_cast<int64_t>(periodTicks() * prescale());
  return static_cast<uint64_t>(origin_ + ((t - origin_) / period + 1) * period);
}

void FtmModel::loadAtWrap() {
  const uint64_t wrap = firstWrapAfter(ldokTime_);
  if (clock_.now() < wrap) {
    return;
  }
  // Must come before the new values: with origin_ moved to this wrap, firstWrapAfter() could no
  // longer find the overflow that happened here.
  latchOverflow();
  mod_ = modBuffer_;
  cntin_ = cntinBuffer_;
  cnv_ = cnvBuffer_;
  // The new period begins at the wrap, not at the moment of this call, so a late look finds the
  // same phase as a prompt one.
  origin_ = static_cast<int64_t>(wrap);
  ldok_ = false;
  if (mod_ < cntin_) {
    throw NotModelled(name() + ": MOD below CNTIN is not modelled");
  }
}

// One wrap since the last clear is enough, and further wraps change nothing. A stopped counter
// adds no overflow but keeps one already latched.
void FtmModel::latchOverflow() {
  if (counting() && firstWrapAfter(tofClearedAt_) <= clock_.now()) {
    tofLatched_ = true;
  }
}

bool FtmModel::tof() {
  catchUp();
  latchOverflow();
  return tofLatched_;
}

uint32_t FtmModel::count() {
  catchUp();
  if (!counting()) {
    return held_;
  }
  // origin_ is negative when a counter starts early in the run from a held count. The unsigned
  // subtraction still gives the elapsed time: now 10 and origin_ -30 make 40 cycles.
  const uint64_t ticks = (clock_.now() - static_cast<uint64_t>(origin_)) / prescale();
  return cntin_ + static_cast<uint32_t>(ticks % periodTicks());
}

uint32_t FtmModel::activeMod() {
  catchUp();
  return mod_;
}

uint32_t FtmModel::activeCnv(unsigned n) {
  catchUp();
  return cnv_.at(n);
}

bool FtmModel::loadPending() {
  catchUp();
  return ldok_;
}

uint64_t FtmModel::periodCycles() {
  catchUp();
  return periodTicks() * prescale();
}

uint64_t FtmModel::periodStart() {
  catchUp();
  if (!counting()) {
    throw NotModelled(name() + ": a stopped counter has no running period");
  }
  const uint64_t period = periodTicks() * prescale();
  // Takes off the part of the period already elapsed: origin_ 100, period 400 and now 950 leave
  // 850 % 400 = 50, so the period began at 900.
  return clock_.now() - (clock_.now() - static_cast<uint64_t>(origin_)) % period;
}

PinOutput FtmModel::channelOutput(unsigned n) {
  catchUp();
  if (n >= channels_ || cnsc_[n] != kEdgePwmHighTrue || !counting()) {
    return PinOutput{false};  // the channel does not drive its pin
  }
  const uint64_t ticks = periodTicks();
  // Testing CnV against CNTIN first keeps the unsigned difference from wrapping. With CNTIN 0, MOD
  // 99 and PS 2, CnV 25 gives 100 high cycles out of 400, and CnV 150 is capped at all 100 ticks.
  const uint64_t highTicks = cnv_[n] <= cntin_ ? 0 : std::min<uint64_t>(cnv_[n] - cntin_, ticks);
  PinOutput out;
  out.period = ticks * prescale();
  out.high = highTicks * prescale();
  // The step within the period, count() - CNTIN, with the values in force already loaded.
  out.level =
      highTicks == ticks ||
      (highTicks != 0 && (clock_.now() - static_cast<uint64_t>(origin_)) / prescale() % ticks < highTicks);
  return out;
}

uint32_t FtmModel::read(uint32_t offset, unsigned size) {
  requireSize(offset, size, 4, false);
  if (offset >= kC0sc && offset < kCntin) {
    // Each slot holds CnSC, then CnV: offset 0x18 is 12 bytes past kC0sc, so channel 1 with
    // remainder 4, its CnV.
    const unsigned n = (offset - kC0sc) / kChannelStride;
    if (n >= channels_) {
      noRegister(offset, size, false);
    }
    if ((offset - kC0sc) % kChannelStride == 0) {
      throw NotModelled(name() + ": reading CnSC (the channel flag CHF) is not modelled");
    }
    return cnvBuffer_[n];
  }
  switch (offset) {
    case kSc: {
      const bool flag = tof();
      // Arms the clear in writeSc(). It stays armed until that clear, even if SC is read again in
      // between.
      tofSeen_ = tofSeen_ || flag;
      return sc_ | (flag ? kTof : 0u);
    }
    case kCnt:
      return count();
    case kMod:
      return modBuffer_;
    case kCntin:
      return cntinBuffer_;
    case kMode:
      return kWpdis;
    case kPwmload:
      return loadPending() ? kLdok : 0u;
    default:
      if (offset >= kStatus && offset <= kSwoctrl) {
        throw NotModelled(name() + ": the register at offset " + hex(offset) + " is not modelled");
      }
      noRegister(offset, size, false);
  }
}

uint32_t FtmModel::peek(uint32_t offset) {
  if (offset == kSc) {
    return sc_ | (tof() ? kTof : 0u);  // a TOF seen here is not armed for clearing
  }
  if (offset >= kC0sc && offset < kCntin && (offset - kC0sc) % kChannelStride == 0 &&
      (offset - kC0sc) / kChannelStride < channels_) {
    return cnsc_[(offset - kC0sc) / kChannelStride];  // the mode written; CHF is not modelled and reads 0
  }
  return Peripheral::peek(offset);
}

void FtmModel::writeSc(uint32_t value) {
  catchUp();
  if (value & kToie) {
    throw NotModelled(name() + ": the overflow interrupt (SC TOIE) is not modelled");
  }
  if (value & kCpwms) {
    throw NotModelled(name() + ": centre-aligned PWM (SC CPWMS) is not modelled");
  }
  const unsigned newClks = (value >> kClksShift) & kClks;
  if (newClks >= 2) {
    throw NotModelled(name() + ": clock sources other than the bus clock (SC CLKS 2, 3) are not modelled");
  }
  // The clear is dated now, so wraps up to this cycle are forgotten and the next one sets the flag
  // again.
  if ((value & kTof) == 0 && tofSeen_ && tof()) {
    tofLatched_ = false;  // TOF clears by reading it set, then writing 0
    tofSeen_ = false;
    tofClearedAt_ = clock_.now();
  }
  const bool wasCounting = counting();
  if (wasCounting && newClks != 0 && (value & kPs) != (sc_ & kPs)) {
    throw NotModelled(name() + ": changing the prescaler while the counter runs is not modelled");
  }
  // Has to run while sc_ still holds the old value: count() needs the old prescaler, and with CLKS
  // at 0 it would return the previous held_.
  if (wasCounting && newClks == 0) {
    latchOverflow();
    held_ = count();
  }
  const uint32_t oldSc = sc_;
  // Stored before the start is worked out because prescale() reads sc_; a refused start puts the
  // old value back.
  sc_ = value & kScWritable;
  if (!wasCounting && newClks != 0) {
    if (mod_ < cntin_ || held_ < cntin_ || held_ > mod_) {
      sc_ = oldSc;
      throw NotModelled(name() + ": starting with CNT outside CNTIN..MOD is not modelled");
    }
    // Places origin_ in the past so that counting resumes from held_: 10 steps above CNTIN at PS 2
    // put it 40 cycles before now.
    origin_ = static_cast<int64_t>(clock_.now()) - static_cast<int64_t>((held_ - cntin_) * prescale());
    tofClearedAt_ = std::max(tofClearedAt_, clock_.now());
  }
}

void FtmModel::writeChannel(unsigned n, bool isValue, uint32_t value) {
  if (!isValue) {
    const uint32_t mode = value & ~kChf;
    if (mode != 0 && mode != kEdgePwmHighTrue) {
      throw NotModelled(name() + ": channel mode CnSC " + hex(value) +
                        " is not modelled (only 0 and 0x28, high-true edge-aligned PWM)");
    }
    catchUp();
    cnsc_[n] = mode;
    return;
  }
  // A load already due must take the old buffer first; otherwise this value would take effect at a
  // wrap that came before the write.
  catchUp();
  cnvBuffer_[n] = value & 0xFFFFu;
  if (!counting()) {
    cnv_[n] = cnvBuffer_[n];
  }
}

void FtmModel::write(uint32_t offset, uint32_t value, unsigned size) {
  requireSize(offset, size, 4, true);
  if (offset >= kC0sc && offset < kCntin) {
    const unsigned n = (offset - kC0sc) / kChannelStride;
    if (n >= channels_) {
      noRegister(offset, size, true);
    }
    writeChannel(n, (offset - kC0sc) % kChannelStride != 0, value);
    return;
  }
  switch (offset) {
    case kSc:
      writeSc(value);
      return;
    case kCnt:
      // Any write restarts the counter at CNTIN.
      catchUp();
      // Moving origin_ would hide a wrap that has already passed, so it is latched first.
      latchOverflow();
      if (counting()) {
        origin_ = static_cast<int64_t>(clock_.now());
      } else {
        held_ = cntin_;
      }
      return;
    case kMod:
    case kCntin: {
      catchUp();
      uint32_t& buffer = offset == kMod ? modBuffer_ : cntinBuffer_;
      buffer = value & 0xFFFFu;
      // Both values are copied, so writing one of them also brings into force a value of the other
      // that was still waiting when the counter stopped.
      if (!counting()) {
        mod_ = modBuffer_;
        cntin_ = cntinBuffer_;
      }
      return;
    }
    case kStatus:
      noRegister(offset, size, true);  // read-only
    case kMode:
      if (value & ~kWpdis) {
        throw NotModelled(name() +
                          ": MODE bits other than WPDIS (FTMEN, INIT, fault control) are not modelled");
      }
      return;
    case kPwmload:
      if (value & ~(kLdok | kChSel)) {
        noRegister(offset, size, true);
      }
      if (value & kChSel) {
        throw NotModelled(name() + ": reload at channel matches (PWMLOAD CHnSEL) is not modelled");
      }
      // A load whose wrap has passed is carried out first, so clearing LDOK cancels only one still
      // waiting. LDOK set on a stopped counter stays pending until the first wrap after the start.
      catchUp();
      if ((value & kLdok) == 0) {
        ldok_ = false;
      } else if (!ldok_) {
        ldok_ = true;
        ldokTime_ = clock_.now();
      }
      return;
    default:
      if (offset > kStatus && offset <= kSwoctrl) {
        throw NotModelled(name() + ": the register at offset " + hex(offset) + " is not modelled");
      }
      noRegister(offset, size, true);
  }
}

}  // namespace linecar::chip
