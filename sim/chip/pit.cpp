/*
 * Runs the timers on clock events instead of counting cycles: a channel keeps the start of its
 * period and the value loaded then, and CVAL is worked out from the clock when read. start() opens
 * a period and arms its event; expire() sets the flag, drives the interrupt line and opens the
 * next period. A coasting channel has no event armed, so accesses that depend on its timing or
 * change it call settle() first.
 */
#include "pit.h"

#include "pit_regs.h"

namespace linecar::chip {

using namespace pit_regs;

// Inline in the channels' expiry events: the camera's clock tick expires 13 thousand times a second.
inline void PitModel::start(int n) {
  Channel& c = channels_[n];
  c.loaded = c.ldval;
  c.periodStart = clock_.now();
  // LDVAL 99 loaded at cycle 1000 expires at 1100. The cast to 64 bits keeps LDVAL 0xFFFFFFFF from
  // wrapping to a period of 0.
  clock_.schedule(c.expiry, c.periodStart + static_cast<uint64_t>(c.loaded) + 1);
}

inline void PitModel::expire(int n) {
  Channel& c = channels_[n];
  // Taken before the flag is set below: the first expiry after a clear still arms the next event,
  // and only one that finds the flag already set starts coasting.
  const bool flagged = c.tif;
  ++c.expiries;
  c.tif = true;
  updateLine(n);
  if (flagged && coast_) {
    // The reload, LDVAL unchanged until the next write settles the channel, without its event.
    c.loaded = c.ldval;
    c.periodStart = clock_.now();
    c.coasting = true;
    return;
  }
  start(n);
}

PitModel::PitModel(Clock& clock, std::array<IrqLine, 4> irqLines)
    : Peripheral("PIT"),
      clock_(clock),
      irqLines_(irqLines),
      channels_{Channel([this] { expire(0); }), Channel([this] { expire(1); }),
                Channel([this] { expire(2); }), Channel([this] { expire(3); })} {}

bool PitModel::running(int n) const {
  return (mcr_ & kMdis) == 0 && (channels_[n].tctrl & kTen) != 0;
}

void PitModel::settleCoasting(int n) {
  Channel& c = channels_[n];
  // Every period since periodStart reloaded the same LDVAL; one that ends now has expired (an event
  // due now fires before the access).
  const uint64_t period = uint64_t{c.loaded} + 1;
  // With loaded 99, periodStart 1000 and the clock at 1350, three periods have ended: the start
  // moves to 1300 and the next expiry is armed for 1400. TIF needs no change, as a coasting
  // channel has it set already.
  const uint64_t periods = (clock_.now() - c.periodStart) / period;
  c.expiries += periods;
  c.periodStart += periods * period;
  c.coasting = false;
  clock_.schedule(c.expiry, c.periodStart + period);
}

uint64_t PitModel::expiries(int n) const {
  const Channel& c = channels_[n];
  // Counts like settleCoasting() but changes nothing, so asking does not end the coasting.
  return c.expiries + (c.coasting ? (clock_.now() - c.periodStart) / (uint64_t{c.loaded} + 1) : 0);
}

uint32_t PitModel::cval(int n) const {
  const Channel& c = channels_[n];
  if (!running(n)) {
    return c.loaded;
  }
  // Holds only within the running period, so a coasting channel must be settled before this is
  // called.
  return c.loaded - static_cast<uint32_t>(clock_.now() - c.periodStart);
}

uint32_t PitModel::read(uint32_t offset, unsigned size) {
  requireSize(offset, size, 4, false);
  // An offset below kChannel0 wraps to a huge unsigned number, so one comparison checks both ends
  // of the range.
  if (offset - kChannel0 < channel(kChannels, 0) - kChannel0 && offset % kChannelStride == kTctrl) {
    // Every timer interrupt's handler reads TCTRL back after clearing its flag.
    return channels_[(offset - kChannel0) / kChannelStride].tctrl;
  }
  if (offset == kMcr) {
    return mcr_;
  }
  if (offset >= kChannel0 && offset < channel(kChannels, 0)) {
    const int n = static_cast<int>((offset - kChannel0) / kChannelStride);
    switch (offset % kChannelStride) {
      case kLdval:
        return channels_[n].ldval;
      case kCval:
        settle(n);
        return cval(n);
      case kTctrl:
        return channels_[n].tctrl;
      case kTflg:
        return channels_[n].tif ? kTif : 0u;
    }
  }
  noRegister(offset, size, false);
}

void PitModel::write(uint32_t offset, uint32_t value, unsigned size) {
  requireSize(offset, size, 4, true);
  if (offset - kChannel0 < channel(kChannels, 0) - kChannel0 && offset % kChannelStride == kTflg) {
    // Every timer interrupt's handler clears its flag: this write first, and without the others' work.
    const int n = static_cast<int>((offset - kChannel0) / kChannelStride);
    // Before the flag is cleared: a channel left coasting would have no event to set TIF again.
    settle(n);
    if (value & kTif) {
      channels_[n].tif = false;  // write 1 to clear
    }
    updateLine(n);
    return;
  }
  writeOther(offset, value, size);
}

void PitModel::writeOther(uint32_t offset, uint32_t value, unsigned size) {
  if (offset == kMcr) {
    for (int n = 0; n < kChannels; ++n) {
      settle(n);
    }
    const bool wasOff = (mcr_ & kMdis) != 0;
    mcr_ = value & (kMdis | kFrz);
    for (int n = 0; n < kChannels; ++n) {
      // A channel that was running already keeps its period and its event when MCR is rewritten.
      if (wasOff && running(n)) {
        start(n);
      } else if (!running(n)) {
        clock_.cancel(channels_[n].expiry);
      }
    }
    return;
  }
  if (offset >= kChannel0 && offset < channel(kChannels, 0)) {
    const int n = static_cast<int>((offset - kChannel0) / kChannelStride);
    Channel& c = channels_[n];
    settle(n);
    switch (offset % kChannelStride) {
      case kLdval:
        // The running period keeps its loaded value; start() picks this one up at the next expiry,
        // which the settling above has armed.
        c.ldval = value;
        return;
      case kCval:
        noRegister(offset, size, true);  // read-only
      case kTctrl: {
        if (value & kChn) {
          throw NotModelled("PIT: chained timers (TCTRL CHN) are not modelled");
        }
        const bool wasRunning = running(n);
        // Read while the old TCTRL is in force, since cval() returns loaded once the channel is
        // stopped. Stopping 30 cycles into a period of 99 thus freezes CVAL at 69.
        const uint32_t remaining = cval(n);
        c.tctrl = value & (kTie | kTen);
        if (!wasRunning && running(n)) {
          start(n);
        } else if (wasRunning && !running(n)) {
          c.loaded = remaining;
          clock_.cancel(c.expiry);
        }
        updateLine(n);
        return;
      }
    }
  }
  noRegister(offset, size, true);
}

}  // namespace linecar::chip
