// PIT: four 32-bit timers counting the bus clock down from LDVAL. A running channel (MCR MDIS clear,
// TCTRL TEN set) expires every LDVAL + 1 cycles: it sets TIF and reloads from LDVAL, so a new LDVAL takes
// effect at the next reload. TIF is cleared by writing 1; the channel's interrupt line is TIF and TIE, so
// any number of expiries before the flag is cleared make one request. Chained mode (CHN) is not modelled.
#ifndef LINECAR_SIM_CHIP_PIT_H
#define LINECAR_SIM_CHIP_PIT_H

#include <array>
#include <functional>

#include "clock.h"
#include "nvic.h"
#include "peripheral.h"
#include "pit_regs.h"

namespace linecar::chip {

class PitModel : public Peripheral {
 public:
  // `irqLines`: the interrupt lines of channels 0..3.
  PitModel(Clock& clock, std::array<IrqLine, 4> irqLines);
  uint32_t read(uint32_t offset, unsigned size) override;
  void write(uint32_t offset, uint32_t value, unsigned size) override;

  uint32_t ldval(int channel) const { return channels_[channel].ldval; }
  bool running(int channel) const;
  // Expiries since reset, for tests and figures.
  uint64_t expiries(int channel) const;
  // For a core that looks at the chip only at its accesses and its events (the host core): an expiry
  // that finds TIF still set changes nothing that core can see, so, once one does, the channel arms no
  // event for the expiries that follow; they are counted, and the period they leave running is found,
  // when the firmware next writes the channel (or MCR) or reads CVAL, which arms the next expiry again.
  // Not for the emulator, whose busy-wait skips end at every event of the clock.
  void coastWhileFlagged(bool on) { coast_ = on; }
  bool coastsWhileFlagged() const { return coast_; }

 private:
  struct Channel {
    explicit Channel(std::function<void()> expire) : expiry(std::move(expire)) {}
    uint32_t ldval = 0;
    uint32_t tctrl = 0;
    bool tif = false;
    uint32_t loaded = 0;  // value the running period started from
    uint64_t periodStart = 0;
    uint64_t expiries = 0;
    bool coasting = false;  // no event armed: the expiries since periodStart are still to be counted
    Event expiry;
  };
  void start(int n);
  // A coasting channel's expiries until now, counted; its running period and next expiry armed.
  void settle(int n) {
    if (channels_[n].coasting) {
      settleCoasting(n);
    }
  }
  void settleCoasting(int n);
  void expire(int n);
  // A write of MCR, LDVAL, CVAL or TCTRL (write() takes TFLG itself).
  [[gnu::noinline]] void writeOther(uint32_t offset, uint32_t value, unsigned size);
  // Inline: every expiry and every clear of a flag changes the line.
  void updateLine(int n) {
    const Channel& c = channels_[n];
    irqLines_[n](c.tif && (c.tctrl & pit_regs::kTie) != 0);
  }
  uint32_t cval(int n) const;

  Clock& clock_;
  std::array<IrqLine, 4> irqLines_;
  uint32_t mcr_ = 0x2;  // MDIS: the module is off after reset
  bool coast_ = false;
  std::array<Channel, 4> channels_;
};

}  // namespace linecar::chip

#endif
