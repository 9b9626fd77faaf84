// MCG and OSC0 register layout: where the blocks sit, offsets from a block's base and the bits the model
// acts on, with the reference manual's names. The model states these itself rather than taking the
// firmware's platform header, so an error in that header shows up as a test failure.
#ifndef LINECAR_SIM_CHIP_MCG_REGS_H
#define LINECAR_SIM_CHIP_MCG_REGS_H

#include <cstdint>

namespace linecar::chip::mcg_regs {

constexpr uint32_t kBase = 0x40064000u;
constexpr uint32_t kSize = 0xE;

constexpr uint32_t kC1 = 0x0, kC2 = 0x1, kC3 = 0x2, kC4 = 0x3, kC5 = 0x4, kC6 = 0x5, kS = 0x6, kSc = 0x8,
                   kAtcvh = 0xA, kAtcvl = 0xB, kC7 = 0xC, kC8 = 0xD;

// C1: CLKS in bits 7..6, FRDIV in bits 5..3
// The clock values of CLKS and S CLKST: CLKS kClkFll selects the FLL, or the PLL while C6 PLLS is set;
// CLKST reports the PLL as kClkPll, a value that is reserved in CLKS.
constexpr unsigned kClkFll = 0, kClkInternal = 1, kClkExternal = 2, kClkPll = 3;
constexpr uint8_t kC1ClksShift = 6, kC1FrdivShift = 3, kC1Frdiv = 0x7, kC1Irefs = 0x04;
// C2
constexpr uint8_t kC2Range0 = 0x30, kC2Erefs0 = 0x04, kC2Ircs = 0x01;
// C4: DMX32 and DRST_DRS in bits 7..5, the FLL factor's index
constexpr uint8_t kC4FllFactorShift = 5, kC4FllFactor = 0x7;
// C5
constexpr uint8_t kC5Pllclken0 = 0x40, kC5Prdiv0 = 0x1F;
// C6
constexpr uint8_t kC6Lolie0 = 0x80, kC6Plls = 0x40, kC6Cme0 = 0x20, kC6Vdiv0 = 0x1F;
// S: CLKST in bits 3..2
constexpr uint8_t kSLock0 = 0x40, kSPllst = 0x20, kSIrefst = 0x10, kSClkstShift = 2, kSOscinit0 = 0x02;
// SC: FCRDIV in bits 3..1
constexpr uint8_t kScAtme = 0x80, kScFcrdivShift = 1, kScFcrdiv = 0x7;
constexpr uint8_t kScWritable = 0x1E;  // FCRDIV and FLTPRSRV; no clock loss sets LOCS0
// C7
constexpr uint8_t kC7Oscsel = 0x01;
// C8
constexpr uint8_t kC8Cme1 = 0x20, kC8Locs1 = 0x01;

}  // namespace linecar::chip::mcg_regs

namespace linecar::chip::osc_regs {

constexpr uint32_t kBase = 0x40065000u;
constexpr uint32_t kSize = 0x1;

constexpr uint32_t kCr = 0x0;

// CR
constexpr uint8_t kErclken = 0x80;

}  // namespace linecar::chip::osc_regs

#endif
