// PORT and GPIO models: outputs through PSOR/PCOR/PTOR, inputs and pulls, pin interrupt flags.
#include <gtest/gtest.h>

#include <vector>

#include "sim/chip/chip.h"
#include "sim/chip/gpio_regs.h"
#include "sim/chip/nvic_regs.h"
#include "sim/chip/port_regs.h"
#include "sim/chip/system_integration_regs.h"

namespace {

using linecar::chip::Pin;
using linecar::chip::Port;

using namespace linecar::chip::gpio_regs;

constexpr uint32_t kScgc5 =
    linecar::chip::system_integration_regs::kBase + linecar::chip::system_integration_regs::kScgc5;
constexpr uint32_t kPortC = linecar::chip::port_regs::kBase[2];
constexpr uint32_t kPtc = kBase[2];
uint32_t pcr(int n) {
  return kPortC + linecar::chip::port_regs::pcr(static_cast<unsigned>(n));
}
constexpr uint32_t kIsfr = kPortC + linecar::chip::port_regs::kIsfr;

class PortGpio : public ::testing::Test {
 protected:
  // 0x3E00 sets bits 9 to 13 of SCGC5, the clock gates of ports A to E, before a test touches any
  // PCR.
  void SetUp() override { chip.write(kScgc5, 0x3E00u, 4); }
  linecar::chip::Chip chip;
};

TEST_F(PortGpio, OutputsFollowSetClearAndToggle) {
  // 0x140 is MUX 1 (bit 8), which selects GPIO, plus the drive strength bit 6. Without the MUX
  // value the latch would not reach the pin.
  chip.write(pcr(2), 0x140, 4);
  chip.write(kPtc + kPddr, 0x4, 4);
  const Pin ptc2{Port::C, 2};
  EXPECT_FALSE(chip.pinLevel(ptc2));
  chip.write(kPtc + kPsor, 0x4, 4);
  EXPECT_TRUE(chip.pinLevel(ptc2));
  chip.write(kPtc + kPsor, 0x0, 4);  // zero bits change nothing
  EXPECT_TRUE(chip.pinLevel(ptc2));
  chip.write(kPtc + kPcor, 0x4, 4);
  EXPECT_FALSE(chip.pinLevel(ptc2));
  chip.write(kPtc + kPtor, 0x4, 4);
  EXPECT_TRUE(chip.pinLevel(ptc2));
  EXPECT_EQ(chip.read(kPtc + kPdor, 4), 0x4u);
  EXPECT_EQ(chip.read(kPtc + kPdir, 4) & 0x4u, 0x4u);
  // The latch changed only through PSOR, PCOR and PTOR, and the counter of PDOR writes must not
  // include those.
  EXPECT_EQ(chip.gpio(Port::C).pdorWrites(), 0u);
}

// PDDR and PSOR are written before the PCR on purpose: the latch already holds 1 while the pin
// still reads low, and the MUX write alone brings it out.
TEST_F(PortGpio, LatchIsInvisibleUntilTheMultiplexerSelectsGpio) {
  chip.write(kPtc + kPddr, 0x8, 4);
  chip.write(kPtc + kPsor, 0x8, 4);
  EXPECT_FALSE(chip.pinLevel({Port::C, 3})) << "MUX 0 after reset";
  chip.write(pcr(3), 0x140, 4);
  EXPECT_TRUE(chip.pinLevel({Port::C, 3}));
}

TEST_F(PortGpio, InputsReadTheDrivenLevelOrThePull) {
  chip.write(pcr(11), 0x102, 4);  // GPIO, pull-down
  chip.write(pcr(4), 0x103, 4);   // GPIO, pull-up
  // Mask 0x810 covers pins 11 and 4. Undriven, the pull-down gives 0 and the pull-up 1, so 0x010;
  // driven against their pulls they swap to 0x800.
  EXPECT_EQ(chip.read(kPtc + kPdir, 4) & 0x810u, 0x010u);
  chip.drivePin({Port::C, 11}, true);
  chip.drivePin({Port::C, 4}, false);
  EXPECT_EQ(chip.read(kPtc + kPdir, 4) & 0x810u, 0x800u);
  chip.releasePin({Port::C, 4});
  EXPECT_EQ(chip.read(kPtc + kPdir, 4) & 0x010u, 0x010u);
}

// All cases share one chip, and each ends with pin 8 driven low, so the next case again starts
// with a real rising edge.
TEST_F(PortGpio, InterruptFlagsFollowTheConfiguredEdge) {
  struct Case {
    uint32_t irqc;
    bool flagOnRise;
    bool flagOnFall;
  };
  for (const Case& c :
       {Case{0x9, true, false}, Case{0xA, false, true}, Case{0xB, true, true}, Case{0x0, false, false}}) {
    // IRQC sits in bits 16 to 19, ISF in bit 24 and MUX 1 in bit 8: irqc 0x9 writes 0x01090100.
    chip.write(pcr(8), 0x01000100u | (c.irqc << 16), 4);
    chip.write(kIsfr, 0xFFFFFFFFu, 4);
    chip.drivePin({Port::C, 8}, true);
    EXPECT_EQ((chip.read(kIsfr, 4) >> 8) & 1u, c.flagOnRise ? 1u : 0u) << "irqc " << c.irqc;
    // The flag is sticky, so the rise's flag must go before the fall; otherwise irqc 0x9 would
    // still read 1 after the falling edge.
    chip.write(kIsfr, 0xFFFFFFFFu, 4);
    chip.drivePin({Port::C, 8}, false);
    EXPECT_EQ((chip.read(kIsfr, 4) >> 8) & 1u, c.flagOnFall ? 1u : 0u) << "irqc " << c.irqc;
  }
}

TEST_F(PortGpio, FlagsClearByWritingOneToIsfrOrToThePcrIsfBit) {
  // The word at kIser + 4 enables interrupts 32 to 63, hence the minus 32.
  chip.write(linecar::chip::nvic_regs::kBase + linecar::chip::nvic_regs::kIser + 4,
             1u << (linecar::chip::nvic_regs::kPortIrq[2] - 32), 4);
  chip.write(pcr(8), 0x010B0114u, 4);
  chip.write(pcr(11), 0x010B0102u, 4);
  chip.drivePin({Port::C, 8}, true);
  chip.drivePin({Port::C, 11}, true);
  EXPECT_EQ(chip.read(kIsfr, 4), 0x900u);
  // Bit 24 reads 1 because of the rising edge, not because 1 was written there: that write only
  // clears.
  EXPECT_EQ(chip.read(pcr(8), 4), 0x010B0114u) << "PCR shows ISF";
  EXPECT_TRUE(chip.nvic().pending(42));
  chip.write(kIsfr, 0x100u, 4);
  EXPECT_EQ(chip.read(kIsfr, 4), 0x800u);
  // Writing the same configuration again carries bit 24, which clears pin 11's flag and keeps its
  // settings.
  chip.write(pcr(11), 0x010B0102u, 4);
  EXPECT_EQ(chip.read(kIsfr, 4), 0u);
  chip.nvic().activate(42);
  chip.nvic().deactivate(42);
  EXPECT_FALSE(chip.nvic().pending(42));
}

TEST_F(PortGpio, LevelInterruptFlagSetsAgainWhileTheLevelHolds) {
  chip.write(pcr(5), 0x000C0100u, 4);  // interrupt while high
  chip.drivePin({Port::C, 5}, true);
  chip.write(kIsfr, 0x20u, 4);
  EXPECT_EQ(chip.read(kIsfr, 4), 0x20u);
  // The level has to drop before the clear; while it holds, the flag comes straight back, as
  // above.
  chip.drivePin({Port::C, 5}, false);
  chip.write(kIsfr, 0x20u, 4);
  EXPECT_EQ(chip.read(kIsfr, 4), 0u);
}

TEST_F(PortGpio, ListenersSeeEveryChangeOfLevelAndRiseListenersTheRisingEdges) {
  std::vector<bool> seen;
  int rises = 0;
  chip.onPinChange({Port::C, 2}, [&](Pin, bool level) { seen.push_back(level); });
  chip.pins().onRise({Port::C, 2}, [&](Pin, bool level) {
    EXPECT_TRUE(level);
    ++rises;
  });
  chip.write(pcr(2), 0x140, 4);
  chip.write(kPtc + kPddr, 0x4, 4);
  chip.write(kPtc + kPsor, 0x4, 4);
  chip.write(kPtc + kPsor, 0x4, 4);
  chip.write(kPtc + kPcor, 0x4, 4);
  chip.write(kPtc + kPtor, 0x4, 4);
  // The second PSOR write finds the pin already high and adds no entry; PSOR, PCOR and PTOR give
  // true, false, true, two of them rises.
  EXPECT_EQ(seen, (std::vector<bool>{true, false, true}));
  EXPECT_EQ(rises, 2);
}

}  // namespace
