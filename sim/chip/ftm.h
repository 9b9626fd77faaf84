// FTM: the flex timer as the firmware uses it, an up-counter with edge-aligned PWM channels.
//
// With SC CLKS = 1 the 16-bit counter counts the bus clock divided by 2^PS from CNTIN up to MOD and wraps
// to CNTIN: a period of (MOD - CNTIN + 1) << PS bus cycles. A channel in edge-aligned PWM with high-true
// pulses (CnSC MSB and ELSB, 0x28) drives its pin high from the start of each period until the counter
// reaches CnV: CnV = CNTIN gives a low pin, CnV > MOD a pin high for the whole period.
//
// MOD, CNTIN and CnV are double-buffered. While the counter is stopped a write takes effect at once. While
// it runs, a write only fills the buffer; the buffers are loaded at the first end of a period (the counter
// wrapping from MOD to CNTIN) after PWMLOAD LDOK has been set, and LDOK clears itself there. A change
// without LDOK never reaches the pins, so a firmware that forgets LDOK is caught. Reads of MOD, CNTIN and
// CnV return the value written last. CnSC is not buffered.
//
// The model evaluates the counter from the clock when it is looked at; it schedules no events. PWM edges
// are therefore no pin-change events: a PWM pin's level is computed when it is read.
//
// Fails loudly (NotModelled): the overflow and channel interrupts (TOIE, CHIE), DMA, centre-aligned PWM
// (CPWMS), clock sources other than the bus clock, channel modes other than disabled and high-true
// edge-aligned PWM, reading CnSC (CHF), prescaler changes while counting, the enhanced mode (MODE FTMEN,
// INIT and the fault bits) and every register from STATUS to SWOCTRL. Write protection never engages
// (that takes FMS WPEN, which is not modelled), so MODE WPDIS reads 1.
#ifndef LINECAR_SIM_CHIP_FTM_H
#define LINECAR_SIM_CHIP_FTM_H

#include <array>
#include <cstdint>
#include <string>

#include "clock.h"
#include "ftm_regs.h"
#include "peripheral.h"
#include "pins.h"

namespace linecar::chip {

class FtmModel : public Peripheral {
 public:
  // `channels`: how many channel register pairs the instance has (FTM0 8, FTM1 2).
  FtmModel(std::string name, Clock& clock, unsigned channels);
  uint32_t read(uint32_t offset, unsigned size) override;
  void write(uint32_t offset, uint32_t value, unsigned size) override;
  uint32_t peek(uint32_t offset) override;

  // Test side.
  // What channel `n` drives on a pin routed to it, with period and high time in bus cycles.
  PinOutput channelOutput(unsigned n);
  bool counting() const { return clks() != 0; }
  uint32_t count();
  // Bus cycles per counter step (2^PS).
  uint64_t prescale() const { return uint64_t{1} << (sc_ & ftm_regs::kPs); }
  // Values in force (loaded), as opposed to the last written ones the registers read back.
  uint32_t activeMod();
  uint32_t activeCnv(unsigned n);
  // LDOK set and the buffers waiting for the end of the running period.
  bool loadPending();
  // Bus cycles of one counter period with the values in force.
  uint64_t periodCycles();
  // Moment the running period began (the last wrap to CNTIN, or the start); the counter must run.
  uint64_t periodStart();

 private:
  unsigned clks() const { return (sc_ >> ftm_regs::kClksShift) & ftm_regs::kClks; }
  uint64_t periodTicks() const { return static_cast<uint64_t>(mod_) - cntin_ + 1; }
  // The first end of a period strictly after `time`, for a running counter.
  uint64_t firstWrapAfter(uint64_t time) const;
  // Brings the model up to the present: loads the buffers at a period end that has passed since LDOK.
  // Inline: the world looks at the channels' outputs at every step, and a load is rarely waiting.
  void catchUp() {
    if (ldok_ && counting()) {
      loadAtWrap();
    }
  }
  void loadAtWrap();
  void latchOverflow();
  void writeSc(uint32_t value);
  void writeChannel(unsigned n, bool isValue, uint32_t value);
  bool tof();

  Clock& clock_;
  unsigned channels_;
  uint32_t sc_ = 0;  // PS, CLKS (TOIE and CPWMS are never accepted)
  uint32_t mod_ = 0, modBuffer_ = 0;
  uint32_t cntin_ = 0, cntinBuffer_ = 0;
  std::array<uint32_t, 8> cnsc_{};
  std::array<uint32_t, 8> cnv_{};
  std::array<uint32_t, 8> cnvBuffer_{};
  bool ldok_ = false;
  uint64_t ldokTime_ = 0;
  // Running: the moment the counter stood at CNTIN at the start of a period. Stopped: the held count.
  int64_t origin_ = 0;
  uint32_t held_ = 0;
  // TOF: latched overflows, the moment of the last clear, and whether a read has shown it set.
  bool tofLatched_ = false;
  uint64_t tofClearedAt_ = 0;
  bool tofSeen_ = false;
};

}  // namespace linecar::chip

#endif
