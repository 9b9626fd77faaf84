// Clock and watchdog start-up: from the FLL on the slow internal reference (the state out of reset) through
// FLL-bypassed-external mode to the PLL at 8 MHz / 4 x 24 = 48 MHz for core and bus.
#include "Project_Settings/Startup_Code/system_MK20D5.h"

#include "MK20D5.h"

uint32_t SystemCoreClock = DEFAULT_SYSTEM_CLOCK;

namespace {

constexpr uint16_t kWdogUnlockKey1 = 0xC520;
constexpr uint16_t kWdogUnlockKey2 = 0xD928;
// WDOGEN 0, CLKSRC 1, ALLOWUPDATE 1, STOPEN 1, WAITEN 1; bit 8 is written as 1.
constexpr uint16_t kWdogDisabled = 0x01D2;

// OUTDIV1 0 (core / 1), OUTDIV2 0 (bus / 1), OUTDIV4 1 (flash / 2: 24 MHz); bit 20 is written as 1.
constexpr uint32_t kClockDividers = 0x00110000u;

// RANGE0 2 (very high frequency), EREFS0 1 (crystal), HGO0 0 (low power), IRCS 0.
constexpr uint8_t kC2Crystal = 0x24;
// CLKS 2 (external reference to MCGOUT), FRDIV 3, IREFS 0, IRCLKEN 1.
constexpr uint8_t kC1External = 0x9A;
// CLKS 0 (FLL or PLL output to MCGOUT), FRDIV 3, IREFS 0, IRCLKEN 1.
constexpr uint8_t kC1Pll = 0x1A;
// DMX32 0, DRST_DRS 0.
constexpr uint8_t kC4KeepTrims = 0x1F;
// PRDIV0 3: PLL reference 8 MHz / 4 = 2 MHz.
constexpr uint8_t kC5Prdiv4 = 0x03;
// PLLS 1, VDIV0 0: multiply by 24.
constexpr uint8_t kC6PllTimes24 = 0x40;

constexpr uint8_t kClkstExternal = 2u << MCG_S_CLKST_SHIFT;
constexpr uint8_t kClkstPll = 3u << MCG_S_CLKST_SHIFT;

}  // namespace

void SystemInit(void) {
#if DISABLE_WDOG
  WDOG->UNLOCK = kWdogUnlockKey1;
  WDOG->UNLOCK = kWdogUnlockKey2;
  WDOG->STCTRLH = kWdogDisabled;
#endif
#if CLOCK_SETUP == 1
  SIM->CLKDIV1 = kClockDividers;
  OSC0->CR = 0;  // no load capacitors, external reference output off
  MCG->C7 = 0;   // OSCSEL 0: the system oscillator is the external reference
  MCG->C2 = kC2Crystal;
  MCG->C1 = kC1External;
  MCG->C4 &= kC4KeepTrims;
  MCG->C5 = kC5Prdiv4;
  MCG->C6 = 0;
  while ((MCG->S & MCG_S_OSCINIT0_MASK) == 0) {
    LINECAR_POLL_AGAIN();
  }
  while ((MCG->S & MCG_S_IREFST_MASK) != 0) {
    LINECAR_POLL_AGAIN();
  }
  while ((MCG->S & MCG_S_CLKST_MASK) != kClkstExternal) {
    LINECAR_POLL_AGAIN();
  }
  // FLL bypassed, external reference: now the PLL.
  MCG->C5 = kC5Prdiv4;
  MCG->C6 = kC6PllTimes24;
  while ((MCG->S & MCG_S_PLLST_MASK) == 0) {
    LINECAR_POLL_AGAIN();
  }
  while ((MCG->S & MCG_S_LOCK0_MASK) == 0) {
    LINECAR_POLL_AGAIN();
  }
  MCG->C1 = kC1Pll;
  while ((MCG->S & MCG_S_CLKST_MASK) != kClkstPll) {
    LINECAR_POLL_AGAIN();
  }
  while ((MCG->S & MCG_S_LOCK0_MASK) == 0) {
    LINECAR_POLL_AGAIN();
  }
#endif
}

void SystemCoreClockUpdate(void) {
  uint32_t mcgout;
  const uint8_t c1 = MCG->C1;
  switch ((c1 >> 6) & 0x3u) {
    case 0:
      if ((MCG->C6 & 0x40u) != 0) {
        // PLL: reference divided by PRDIV0 + 1, multiplied by VDIV0 + 24.
        mcgout = CPU_XTAL_CLK_HZ / ((MCG->C5 & 0x1Fu) + 1u);
        mcgout *= (MCG->C6 & 0x1Fu) + 24u;
      } else {
        // FLL: its reference times the factor of DMX32 and DRST_DRS.
        if ((c1 & 0x04u) == 0) {
          mcgout = (MCG->C7 & 0x01u) != 0 ? CPU_XTAL32k_CLK_HZ : CPU_XTAL_CLK_HZ;
          const uint8_t divider = static_cast<uint8_t>(1u << ((c1 >> 3) & 0x7u));
          mcgout /= divider;
          if ((MCG->C2 & 0x30u) != 0) {
            mcgout >>= 5;  // the high ranges divide the FRDIV divider by a further 32
          }
        } else {
          mcgout = CPU_INT_SLOW_CLK_HZ;
        }
        switch ((MCG->C4 >> 5) & 0x7u) {
          case 0:
            mcgout *= 640u;
            break;
          case 1:
            mcgout *= 1280u;
            break;
          case 2:
            mcgout *= 1920u;
            break;
          case 3:
            mcgout *= 2560u;
            break;
          case 4:
            mcgout *= 732u;
            break;
          case 5:
            mcgout *= 1464u;
            break;
          case 6:
            mcgout *= 2197u;
            break;
          default:
            mcgout *= 2929u;
            break;
        }
      }
      break;
    case 1:
      // Internal reference: slow 32768 Hz, or fast 4 MHz divided by 2^FCRDIV.
      if ((MCG->C2 & 0x01u) == 0) {
        mcgout = CPU_INT_SLOW_CLK_HZ;
      } else {
        mcgout = CPU_INT_FAST_CLK_HZ >> ((MCG->SC >> 1) & 0x7u);
      }
      break;
    case 2:
      mcgout = (MCG->C7 & 0x01u) != 0 ? CPU_XTAL32k_CLK_HZ : CPU_XTAL_CLK_HZ;
      break;
    default:
      return;  // reserved selection: the clock is not known
  }
  SystemCoreClock = mcgout / (((SIM->CLKDIV1 >> 28) & 0xFu) + 1u);
}
