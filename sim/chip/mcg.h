// MCG and OSC0: the clock generator and the system oscillator, as far as the clock start-up reaches them.
//
// The control registers are stored as written; the status register S follows them the way the chip's does,
// with delays in bus cycles of the model's fixed 48 MHz clock (the chip runs slower until the PLL is
// selected; the model does not slow down):
// - OSCINIT0: the crystal oscillator runs while C2 EREFS0 is set and something uses the external reference
//   (CLKS = 2, IREFS = 0, PLLS or PLLCLKEN0, OSC0 CR ERCLKEN); it reports ready kOscStartupCycles later
//   (0.6 ms, an 8 MHz crystal in low-power mode).
// - IREFST follows IREFS, CLKST follows CLKS and PLLST follows PLLS kSwitchCycles after the write, once the
//   clock they switch to is valid: the external reference needs OSCINIT0 (when EREFS0 asks for the crystal),
//   CLKS = 0 with PLLST set needs LOCK0, and PLLST needs the external reference.
// - LOCK0: the PLL runs while PLLS or PLLCLKEN0 is set and the external reference is valid; it locks
//   kPllLockCycles later (150 us + 1075 reference periods at 2 MHz), and only if the reference divided by
//   PRDIV0 + 1 lies in the PLL's 2 .. 4 MHz input range. A write of C5 or C6 that changes PRDIV0 or VDIV0
//   loses the lock.
// CLKS = 3 (reserved) is stored and changes no clock. Not modelled (fails loudly): the loss-of-clock monitors
// (C6 CME, C8), the loss-of-lock interrupt (C6 LOLIE), the auto-trim machine (SC ATME), and the low-frequency
// range for the 8 MHz crystal (a write of EREFS0 with RANGE0 = 0 would leave the chip's oscillator without
// start-up).
#ifndef LINECAR_SIM_CHIP_MCG_H
#define LINECAR_SIM_CHIP_MCG_H

#include <cstdint>

#include "clock.h"
#include "peripheral.h"

namespace linecar::chip {

class McgModel : public Peripheral {
 public:
  static constexpr uint64_t kOscStartupCycles = 28'800;  // 0.6 ms
  static constexpr uint64_t kSwitchCycles = 100;         // about 2 us
  static constexpr uint64_t kPllLockCycles = 33'000;     // 687.5 us
  static constexpr uint32_t kCrystalHz = 8'000'000;

  explicit McgModel(Clock& clock);
  uint32_t read(uint32_t offset, unsigned size) override;
  void write(uint32_t offset, uint32_t value, unsigned size) override;
  unsigned registerWidth() const override { return 1; }

  // OSC0 CR, reached through its own block.
  uint8_t oscCr() const { return oscCr_; }
  void writeOscCr(uint8_t value);

  // Test side.
  uint8_t status() const;
  uint8_t clkst() const { return clkst_; }
  bool locked() const { return locked_; }
  // Frequency of MCGOUT as the selected clock (CLKST) gives it, in Hz.
  uint64_t mcgoutHz() const;

 private:
  uint8_t selectedClock() const;
  bool externalRequested() const;
  bool externalValid() const;
  bool pllEnabled() const;
  bool pllReferenceInRange() const;
  // Starts or stops what the registers ask for, and arms the status changes that follow.
  void reconcile();

  Clock& clock_;
  Event oscReady_;
  Event irefSwitch_;
  Event clockSwitch_;
  Event pllSwitch_;
  Event pllLock_;

  uint8_t c1_ = 0x04;  // IREFS: the FLL runs from the slow internal reference after reset
  uint8_t c2_ = 0x80;
  uint8_t c3_ = 0x80;  // factory trim of the slow internal reference
  uint8_t c4_ = 0x00;
  uint8_t c5_ = 0x00;
  uint8_t c6_ = 0x00;
  uint8_t sc_ = 0x02;  // FCRDIV = 1
  uint8_t atcvh_ = 0;
  uint8_t atcvl_ = 0;
  uint8_t c7_ = 0x00;
  uint8_t c8_ = 0x80;
  uint8_t oscCr_ = 0x00;

  bool oscInit_ = false;
  bool irefst_ = true;
  uint8_t clkst_ = 0;
  bool pllst_ = false;
  bool locked_ = false;
};

// OSC0: one control register, kept by the MCG model that uses it.
class OscModel : public Peripheral {
 public:
  explicit OscModel(McgModel& mcg) : Peripheral("OSC0"), mcg_(mcg) {}
  uint32_t read(uint32_t offset, unsigned size) override;
  void write(uint32_t offset, uint32_t value, unsigned size) override;
  unsigned registerWidth() const override { return 1; }

 private:
  McgModel& mcg_;
};

}  // namespace linecar::chip

#endif
