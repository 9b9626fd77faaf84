#include "pit.h"

namespace chip {

PitModel::PitModel(Clock& clock, std::function<void(int, bool)> irqLine)
    : Peripheral("PIT"),
      clock_(clock),
      irqLine_(std::move(irqLine)),
      channels_{Channel([this] { expire(0); }), Channel([this] { expire(1); }),
                Channel([this] { expire(2); }), Channel([this] { expire(3); })} {}

bool PitModel::running(int n) const {
  return (mcr_ & 0x2u) == 0 && (channels_[n].tctrl & 0x1u) != 0;
}

void PitModel::start(int n) {
  Channel& c = channels_[n];
  c.loaded = c.ldval;
  c.periodStart = clock_.now();
  clock_.schedule(c.expiry, c.periodStart + static_cast<uint64_t>(c.loaded) + 1);
}

void PitModel::expire(int n) {
  Channel& c = channels_[n];
  ++c.expiries;
  c.tif = true;
  updateLine(n);
  start(n);
}

void PitModel::updateLine(int n) {
  const Channel& c = channels_[n];
  irqLine_(n, c.tif && (c.tctrl & 0x2u) != 0);
}

uint32_t PitModel::cval(int n) const {
  const Channel& c = channels_[n];
  if (!running(n)) {
    return c.loaded;
  }
  return c.loaded - static_cast<uint32_t>(clock_.now() - c.periodStart);
}

uint32_t PitModel::read(uint32_t offset, unsigned size) {
  requireSize(offset, size, 4, false);
  if (offset == 0) {
    return mcr_;
  }
  if (offset >= 0x100 && offset < 0x140) {
    const int n = static_cast<int>((offset - 0x100) / 0x10);
    switch (offset % 0x10) {
      case 0x0:
        return channels_[n].ldval;
      case 0x4:
        return cval(n);
      case 0x8:
        return channels_[n].tctrl;
      case 0xC:
        return channels_[n].tif ? 1u : 0u;
    }
  }
  noRegister(offset, size, false);
}

void PitModel::write(uint32_t offset, uint32_t value, unsigned size) {
  requireSize(offset, size, 4, true);
  if (offset == 0) {
    const bool wasOff = (mcr_ & 0x2u) != 0;
    mcr_ = value & 0x3u;
    for (int n = 0; n < 4; ++n) {
      if (wasOff && running(n)) {
        start(n);
      } else if (!running(n)) {
        clock_.cancel(channels_[n].expiry);
      }
    }
    return;
  }
  if (offset >= 0x100 && offset < 0x140) {
    const int n = static_cast<int>((offset - 0x100) / 0x10);
    Channel& c = channels_[n];
    switch (offset % 0x10) {
      case 0x0:
        c.ldval = value;
        return;
      case 0x4:
        noRegister(offset, size, true);  // CVAL is read-only
      case 0x8: {
        if (value & 0x4u) {
          throw NotModelled("PIT: chained timers (TCTRL CHN) are not modelled");
        }
        const bool wasRunning = running(n);
        const uint32_t remaining = cval(n);
        c.tctrl = value & 0x3u;
        if (!wasRunning && running(n)) {
          start(n);
        } else if (wasRunning && !running(n)) {
          c.loaded = remaining;
          clock_.cancel(c.expiry);
        }
        updateLine(n);
        return;
      }
      case 0xC:
        if (value & 1u) {
          c.tif = false;  // write 1 to clear
        }
        updateLine(n);
        return;
    }
  }
  noRegister(offset, size, true);
}

}  // namespace chip
