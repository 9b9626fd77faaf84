/*
 * Simulates the clock generator's start-up: register writes state what is wanted, and the status
 * flags catch up after modelled delays. A write that matters to the clocks ends in reconcile(),
 * which compares the requested state with the reported one and arms or cancels an event for each
 * flag. Each event changes its flag and calls reconcile() again, so one step can release the next:
 * crystal, then PLL lock, then clock switch. The oscillator block only forwards its register to
 * the same state.
 */
#include "mcg.h"

#include <string>

#include "mcg_regs.h"

namespace linecar::chip {

using namespace mcg_regs;

namespace {

constexpr uint32_t kSlowIrcHz = 32768;
constexpr uint32_t kFastIrcHz = 4'000'000;
constexpr uint32_t kRtcOscHz = 32768;

unsigned clks(uint8_t c1) {
  return (c1 >> kC1ClksShift) & 0x3u;
}

}  // namespace

// The switch callbacks read the registers when they fire, not when they were armed. With the
// crystal and an in-range PLL requested together, OSCINIT0 sets after 28,800 cycles and its
// reconcile() starts the 33,000-cycle lock, so LOCK0 follows at 61,800.
McgModel::McgModel(Clock& clock)
    : Peripheral("MCG"),
      clock_(clock),
      oscReady_([this] {
        oscInit_ = true;
        reconcile();
      }),
      irefSwitch_([this] {
        irefst_ = (c1_ & kC1Irefs) != 0;
        reconcile();
      }),
      clockSwitch_([this] {
        clkst_ = selectedClock();
        reconcile();
      }),
      pllSwitch_([this] {
        pllst_ = (c6_ & kC6Plls) != 0;
        reconcile();
      }),
      pllLock_([this] {
        locked_ = true;
        reconcile();
      }) {}

// CLKS = 0 selects the FLL or, with PLLST, the PLL; the reserved CLKS = 3 leaves the selection as it is.
uint8_t McgModel::selectedClock() const {
  const unsigned select = clks(c1_);
  if (select == kClkPll) {
    return clkst_;
  }
  // Uses the reported pllst_, not PLLS, so CLKST moves to the PLL only after the PLLS switch has
  // completed.
  return static_cast<uint8_t>(select == kClkFll ? (pllst_ ? kClkPll : kClkFll) : select);
}

bool McgModel::externalRequested() const {
  return clks(c1_) == kClkExternal || (c1_ & kC1Irefs) == 0 || pllEnabled() ||
         (oscCr_ & osc_regs::kErclken) != 0;
}

// With EREFS0 clear the external reference is a clock fed into EXTAL, valid at once.
bool McgModel::externalValid() const {
  return (c2_ & kC2Erefs0) == 0 || oscInit_;
}

bool McgModel::pllEnabled() const {
  return (c6_ & kC6Plls) != 0 || (c5_ & kC5Pllclken0) != 0;
}

bool McgModel::pllReferenceInRange() const {
  // The 8 MHz crystal allows only PRDIV0 1 to 3: 4 MHz, about 2.67 MHz and 2 MHz. PRDIV0 = 0 gives
  // 8 MHz and 4 gives 1.6 MHz, both out of range.
  const uint32_t reference = kCrystalHz / ((c5_ & kC5Prdiv0) + 1u);
  return reference >= 2'000'000 && reference <= 4'000'000;
}

// Can be called repeatedly: an event that is still wanted keeps its deadline. The order matters:
// oscInit_ is settled before the lock section reads it, and locked_ before the clock switch does.
void McgModel::reconcile() {
  // Oscillator.
  const bool oscOn = (c2_ & kC2Erefs0) != 0 && externalRequested();
  if (!oscOn) {
    oscInit_ = false;
    clock_.cancel(oscReady_);
  } else if (!oscInit_ && !oscReady_.armed()) {
    clock_.schedule(oscReady_, clock_.now() + kOscStartupCycles);
  }

  // PLL lock.
  if (!pllEnabled() || !externalValid()) {
    locked_ = false;
    clock_.cancel(pllLock_);
  } else if (!locked_ && !pllLock_.armed() && pllReferenceInRange()) {
    clock_.schedule(pllLock_, clock_.now() + kPllLockCycles);
  }

  // Status bits that follow their control bits once the clock they switch to is valid.
  auto follow = [this](Event& event, bool differs, bool ready) {
    // A status bit changes only if the request stays different and its clock stays valid for the
    // whole delay. Withdrawing the request in time cancels the change.
    if (differs && ready) {
      if (!event.armed()) {
        clock_.schedule(event, clock_.now() + kSwitchCycles);
      }
    } else {
      clock_.cancel(event);
    }
  };
  const bool irefs = (c1_ & kC1Irefs) != 0;
  follow(irefSwitch_, irefs != irefst_, irefs || externalValid());

  const bool plls = (c6_ & kC6Plls) != 0;
  follow(pllSwitch_, plls != pllst_, !plls || externalValid());

  const uint8_t wanted = selectedClock();
  const bool ready = wanted == kClkExternal ? externalValid() : wanted == kClkPll ? locked_ : true;
  follow(clockSwitch_, wanted != clkst_, ready);
}

uint8_t McgModel::status() const {
  return static_cast<uint8_t>((oscInit_ ? kSOscinit0 : 0u) | (static_cast<unsigned>(clkst_) << kSClkstShift) |
                              (irefst_ ? kSIrefst : 0u) | (pllst_ ? kSPllst : 0u) | (locked_ ? kSLock0 : 0u));
}

uint64_t McgModel::mcgoutHz() const {
  const uint32_t external = (c7_ & kC7Oscsel) ? kRtcOscHz : kCrystalHz;
  switch (clkst_) {
    case kClkFll: {
      static constexpr uint32_t kFactor[8] = {640, 1280, 1920, 2560, 732, 1464, 2197, 2929};
      double reference = kSlowIrcHz;
      if (!irefst_) {
        const unsigned frdiv = (c1_ >> kC1FrdivShift) & kC1Frdiv;
        const bool highRange = (c2_ & kC2Range0) != 0 && (c7_ & kC7Oscsel) == 0;
        reference =
            static_cast<double>(external) / static_cast<double>((1u << frdiv) * (highRange ? 32u : 1u));
      }
      // After reset this is 32,768 x 640 = 20,971,520 Hz. From the crystal with FRDIV = 3 and
      // RANGE0 set it is 8 MHz / 256 x 640 = 20 MHz.
      return static_cast<uint64_t>(reference * kFactor[(c4_ >> kC4FllFactorShift) & kC4FllFactor]);
    }
    case kClkInternal:
      return (c2_ & kC2Ircs) ? (kFastIrcHz >> ((sc_ >> kScFcrdivShift) & kScFcrdiv)) : kSlowIrcHz;
    case kClkExternal:
      return external;
    default:
      // PRDIV0 = 3 and VDIV0 = 0 give 2 MHz x 24 = 48 MHz. The division comes first and in
      // integers, so PRDIV0 = 2 yields 63,999,984 Hz rather than 64 MHz.
      return static_cast<uint64_t>(kCrystalHz / ((c5_ & kC5Prdiv0) + 1u)) * ((c6_ & kC6Vdiv0) + 24u);
  }
}

void McgModel::writeOscCr(uint8_t value) {
  oscCr_ = value;
  reconcile();
}

uint32_t McgModel::read(uint32_t offset, unsigned size) {
  requireSize(offset, size, 1, false);
  switch (offset) {
    case kC1:
      return c1_;
    case kC2:
      return c2_;
    case kC3:
      return c3_;
    case kC4:
      return c4_;
    case kC5:
      return c5_;
    case kC6:
      return c6_;
    case kS:
      return status();
    case kSc:
      return sc_;
    case kAtcvh:
      return atcvh_;
    case kAtcvl:
      return atcvl_;
    case kC7:
      return c7_;
    case kC8:
      return c8_;
    default:
      noRegister(offset, size, false);
  }
}

void McgModel::write(uint32_t offset, uint32_t value, unsigned size) {
  requireSize(offset, size, 1, true);
  const auto byte = static_cast<uint8_t>(value);
  switch (offset) {
    case kC1:
      c1_ = byte;
      break;
    case kC2:
      // Only the new byte is checked, so RANGE0 must be set in the same write as EREFS0.
      if ((byte & kC2Erefs0) && (byte & kC2Range0) == 0) {
        throw NotModelled("MCG: the crystal oscillator in the low-frequency range (C2 RANGE0 = 0)");
      }
      c2_ = byte;
      break;
    case kC3:
      c3_ = byte;
      return;
    case kC4:
      c4_ = byte;
      return;
    case kC5:
      // Only a changed divider loses the lock. A pending lock event is cancelled too, so that
      // reconcile() below starts a full new lock time instead of keeping the old deadline.
      if ((byte & kC5Prdiv0) != (c5_ & kC5Prdiv0)) {
        locked_ = false;
        clock_.cancel(pllLock_);
      }
      c5_ = byte;
      break;
    case kC6:
      if (byte & (kC6Lolie0 | kC6Cme0)) {
        throw NotModelled("MCG: loss-of-lock interrupt and clock monitor (C6 LOLIE0, CME0)");
      }
      if ((byte & kC6Vdiv0) != (c6_ & kC6Vdiv0)) {
        locked_ = false;
        clock_.cancel(pllLock_);
      }
      c6_ = byte;
      break;
    case kS:
      noRegister(offset, size, true);  // S is read-only
    case kSc:
      if (byte & kScAtme) {
        throw NotModelled("MCG: the auto-trim machine (SC ATME)");
      }
      sc_ = static_cast<uint8_t>(byte & kScWritable);
      return;
    case kAtcvh:
      atcvh_ = byte;
      return;
    case kAtcvl:
      atcvl_ = byte;
      return;
    case kC7:
      c7_ = static_cast<uint8_t>(byte & kC7Oscsel);
      break;
    case kC8:
      if (byte & (kC8Cme1 | kC8Locs1)) {
        throw NotModelled("MCG: the RTC clock monitor (C8 CME1, LOCS1)");
      }
      c8_ = byte;
      return;
    default:
      noRegister(offset, size, true);
  }
  // C3, C4, SC, ATCVH, ATCVL and C8 return before this, as reconcile() reads none of them.
  reconcile();
}

uint32_t OscModel::read(uint32_t offset, unsigned size) {
  if (offset != osc_regs::kCr) {
    noRegister(offset, size, false);
  }
  requireSize(offset, size, 1, false);
  return mcg_.oscCr();
}

void OscModel::write(uint32_t offset, uint32_t value, unsigned size) {
  if (offset != osc_regs::kCr) {
    noRegister(offset, size, true);
  }
  requireSize(offset, size, 1, true);
  // Goes through the MCG because ERCLKEN can start or stop the crystal.
  mcg_.writeOscCr(static_cast<uint8_t>(value));
}

}  // namespace linecar::chip
