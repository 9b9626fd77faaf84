/*
 * Keeps the watchdog registers in an array of 16-bit values indexed by half the byte offset, and
 * gates writes by model time. The two UNLOCK keys, written in order, stamp unlockedAt_;
 * configuration writes are then stored until the window counted from that stamp runs out. Reads
 * need no unlocking.
 */
#include "wdog.h"

#include <cstdio>
#include <string>

#include "wdog_regs.h"

namespace linecar::chip {

using namespace wdog_regs;

namespace {

std::string hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04X", v);
  return text;
}

}  // namespace

bool WdogModel::unlocked() const {
  // unlockedAt_ starts at 0, so without everUnlocked_ the first 256 cycles would count as
  // unlocked. An unlock at cycle 1000 admits writes up to 1255.
  return everUnlocked_ && clock_.now() - unlockedAt_ < kUpdateWindowCycles;
}

uint32_t WdogModel::read(uint32_t offset, unsigned size) {
  requireSize(offset, size, 2, false);
  if (offset % 2 != 0 || offset >= kSize) {
    noRegister(offset, size, false);
  }
  return regs_[offset / 2];
}

void WdogModel::write(uint32_t offset, uint32_t value, unsigned size) {
  requireSize(offset, size, 2, true);
  if (offset % 2 != 0 || offset >= kSize) {
    noRegister(offset, size, true);
  }
  const auto half = static_cast<uint16_t>(value);
  if (offset == kUnlock) {
    const uint64_t now = clock_.now();
    // Repeating the first key restarts the gap count.
    if (half == kUnlockKey1) {
      firstKeySeen_ = true;
      firstKeyTime_ = now;
      return;
    }
    // The gap is inclusive: after a first key at 100, the second passes at 120 but not at 121.
    if (half == kUnlockKey2 && firstKeySeen_ && now - firstKeyTime_ <= kUnlockGapCycles) {
      firstKeySeen_ = false;
      if ((regs_[kStctrlh / 2] & kAllowUpdate) == 0) {
        throw NotModelled("WDOG: unlock with STCTRLH ALLOWUPDATE clear; the chip resets");
      }
      everUnlocked_ = true;
      unlockedAt_ = now;
      return;
    }
    throw NotModelled("WDOG: " + hex(half) +
                      " written to UNLOCK out of the 0xC520, 0xD928 sequence; the chip resets");
  }
  if (offset == kRefresh) {
    throw NotModelled("WDOG: refreshing the watchdog is not modelled");
  }
  if (offset == kTmrouth || offset == kTmroutl) {
    return;  // writing the timer output clears it; the model's timer does not run
  }
  if (offset == kRstcnt) {
    regs_[offset / 2] = 0;  // write 1 to clear; no watchdog reset ever happens in the model
    return;
  }
  // A write does not close the window, so one unlock can cover several registers.
  if (!unlocked()) {
    throw NotModelled("WDOG: " + std::string(offset == kStctrlh ? "STCTRLH" : "a configuration register") +
                      " written while locked (unlock with 0xC520, 0xD928 first); the chip resets");
  }
  regs_[offset / 2] = offset == kStctrlh ? static_cast<uint16_t>(half & kStctrlhWritable) : half;
}

}  // namespace linecar::chip
