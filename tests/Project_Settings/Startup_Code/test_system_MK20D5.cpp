// Clock start-up in the chip model: SystemInit's register sequence, its waits on the MCG status, the PLL at
// 48 MHz at the end; SystemCoreClockUpdate for each clock selection.
#include <gtest/gtest.h>

#include <vector>

#include "MK20D5.h"
#include "Project_Settings/Startup_Code/system_MK20D5.h"
#include "sim/host/rig.h"

namespace {

using linecar::host::HostRig;

// Runs SystemInit and SystemCoreClockUpdate against the chip model. The fixture records each
// register access while SystemInit runs, and its tests judge that one trace from three sides: the
// clock state at the end, the exact list of writes, and the status that was read just before
// particular writes. The SystemCoreClockUpdate tests skip the start-up sequence where they can:
// they put a register setting into a fresh model, call the function and compare the global
// SystemCoreClock.
constexpr uint32_t kMcg = 0x40064000u;
constexpr uint32_t kMcgS = kMcg + 0x6;

struct Write {
  uint32_t address;
  uint32_t value;
  unsigned size;
  // Size takes part in the comparison, so a register written with the right value but the wrong
  // access width still fails.
  bool operator==(const Write&) const = default;
};

// Lets gtest print a differing list readably; the stream goes back to decimal before the size so
// that later numbers do not come out in hex.
std::ostream& operator<<(std::ostream& os, const Write& w) {
  return os << std::hex << "0x" << w.address << " <- 0x" << w.value << " (" << std::dec << w.size << ")";
}

class SystemInitTest : public ::testing::Test {
 protected:
  // The trace has to start before the run, since the write indices used below count from
  // SystemInit's first write. A run that hits the cycle limit is a fatal failure here, and gtest
  // then skips the test body.
  void SetUp() override {
    rig.chip().startTrace();
    ASSERT_TRUE(rig.run(SystemInit, 10'000'000)) << "SystemInit waits for ever";
  }
  // Dropping the reads makes the list independent of how many times a wait loop polled.
  std::vector<Write> writes() {
    std::vector<Write> out;
    for (const linecar::chip::Access& a : rig.chip().trace()) {
      if (a.write) {
        out.push_back({a.address, a.value, a.size});
      }
    }
    return out;
  }
  // The last MCG status read before the n-th write.
  uint8_t statusBeforeWrite(size_t n) {
    size_t seen = 0;
    uint8_t status = 0xFF;
    for (const linecar::chip::Access& a : rig.chip().trace()) {
      // The count moves on writes only, because && skips the increment for a read. n starts at 0:
      // 11 is the twelfth write, the second one to C5, and 13 is the write to C1 that selects the
      // PLL.
      if (a.write && seen++ == n) {
        return status;
      }
      if (!a.write && a.address == kMcgS) {
        status = static_cast<uint8_t>(a.value);
      }
    }
    return status;
  }
  HostRig rig;
};

TEST_F(SystemInitTest, EndsWithThePllDrivingCoreAndBusAt48Megahertz) {
  const linecar::chip::McgModel& mcg = rig.chip().mcg();
  EXPECT_EQ(mcg.clkst(), 3u);
  EXPECT_TRUE(mcg.locked());
  EXPECT_EQ(mcg.mcgoutHz(), 48'000'000u);
  // Each divider field holds the divisor less one. With 0x00110000 the core and bus fields are 0,
  // so they divide by 1, and the flash field is 1, which gives 48 / 2 = 24 MHz.
  const uint32_t clkdiv1 = rig.chip().systemIntegration().clkdiv1();
  EXPECT_EQ(mcg.mcgoutHz() / (((clkdiv1 >> 28) & 0xF) + 1), 48'000'000u) << "core";
  EXPECT_EQ(mcg.mcgoutHz() / (((clkdiv1 >> 24) & 0xF) + 1), 48'000'000u) << "bus";
  EXPECT_EQ(mcg.mcgoutHz() / (((clkdiv1 >> 16) & 0xF) + 1), 24'000'000u) << "flash";
  EXPECT_FALSE(rig.chip().wdog().enabled());
  EXPECT_EQ(SystemCoreClock, 48'000'000u) << "SystemInit leaves the .data value alone";
}

TEST_F(SystemInitTest, WritesTheWatchdogAndClockRegistersInOrder) {
  const uint32_t wdog = 0x40052000u, clkdiv1 = 0x40048044u, osc = 0x40065000u;
  // The whole list is compared, so an extra, missing or swapped write fails. Between the two C1
  // values, 0x9A and 0x1A, only the clock selection in the top two bits changes, from 2 (external
  // reference) to 0 (FLL or PLL output); the reference divider stays as it was.
  const std::vector<Write> expected{
      {wdog + 0xE, 0xC520, 2},   {wdog + 0xE, 0xD928, 2}, {wdog + 0x0, 0x01D2, 2},
      {clkdiv1, 0x00110000u, 4}, {osc, 0x00, 1},          {kMcg + 0xC, 0x00, 1},  // C7
      {kMcg + 0x1, 0x24, 1},     {kMcg + 0x0, 0x9A, 1},   {kMcg + 0x3, 0x00, 1},  // C2, C1, C4
      {kMcg + 0x4, 0x03, 1},     {kMcg + 0x5, 0x00, 1},                           // C5, C6
      {kMcg + 0x4, 0x03, 1},     {kMcg + 0x5, 0x40, 1},                           // C5, C6: PLL
      {kMcg + 0x0, 0x1A, 1},                                                      // C1: PLL selected
  };
  EXPECT_EQ(writes(), expected);
}

TEST_F(SystemInitTest, EachStepWaitsForTheStatusThatEndsThePreviousOne) {
  // Before the second C5 write: crystal running, FLL on the external reference, CLKST = 2.
  EXPECT_EQ(statusBeforeWrite(11) & 0x1E, 0x02 | (2u << 2));
  // Before selecting the PLL: PLLST and LOCK0.
  EXPECT_EQ(statusBeforeWrite(13) & 0x60, 0x60);
  // The last reads: CLKST = 3, then LOCK0.
  const linecar::chip::Access& last = rig.chip().trace().back();
  EXPECT_EQ(last.address, kMcgS);
  // 0x6C covers LOCK0 (0x40), PLLST (0x20) and both CLKST bits (0x0C), so all of them must be set
  // in the very last access.
  EXPECT_EQ(last.value & 0x6C, 0x6Cu);
  EXPECT_GE(rig.chip().now(),
            linecar::chip::McgModel::kOscStartupCycles + linecar::chip::McgModel::kPllLockCycles)
      << "the waits took the oscillator's and the PLL's time";
}

// SystemCoreClockUpdate against register settings written straight into the model.
struct ClockCase {
  const char* name;
  std::vector<Write> setup;
  uint32_t expected;
};

TEST(SystemCoreClockUpdate, GivesTheFrequencyOfEachClockSelection) {
  const uint32_t c1 = kMcg + 0x0, c2 = kMcg + 0x1, c4 = kMcg + 0x3, c5 = kMcg + 0x4, c6 = kMcg + 0x5,
                 c7 = kMcg + 0xC, clkdiv1 = 0x40048044u;
  constexpr uint32_t kUntouched = 12345;
  // Traced for "PLL, 8 MHz / 2 x 30, core / 2": C5 = 1 divides the crystal by 2 to 4 MHz, the 6 in
  // C6 adds to the base factor 24 to give 120 MHz, and the core divider field 1 halves that to 60
  // MHz.
  const ClockCase cases[] = {
      {"FLL, slow internal reference (reset)", {}, 32768u * 640u},
      {"FLL, crystal / 8 / 32, factor 640", {{c2, 0x24, 1}, {c1, 0x18, 1}}, 20'000'000u},
      {"FLL, crystal / 8 / 32, factor 1464", {{c2, 0x24, 1}, {c1, 0x18, 1}, {c4, 0xA0, 1}}, 45'750'000u},
      {"FLL, 32 kHz oscillator / 1, no range divide", {{c7, 0x01, 1}, {c1, 0x00, 1}}, 32768u * 640u},
      {"PLL, 8 MHz / 4 x 24", {{c5, 0x03, 1}, {c6, 0x40, 1}}, 48'000'000u},
      {"PLL, 8 MHz / 2 x 30, core / 2",
       {{c5, 0x01, 1}, {c6, 0x46, 1}, {clkdiv1, 0x10000000u, 4}},
       60'000'000u},
      {"slow internal reference", {{c1, 0x44, 1}}, 32768u},
      {"fast internal reference / 2 (FCRDIV 1)", {{c2, 0x01, 1}, {c1, 0x44, 1}}, 2'000'000u},
      {"crystal", {{c1, 0x80, 1}}, 8'000'000u},
      {"crystal, core / 4", {{c1, 0x80, 1}, {clkdiv1, 0x30000000u, 4}}, 2'000'000u},
      {"32 kHz oscillator", {{c7, 0x01, 1}, {c1, 0x80, 1}}, 32768u},
      {"reserved selection CLKS = 3", {{c1, 0xC0, 1}}, kUntouched},
  };
  for (const ClockCase& c : cases) {
    // A new model for each case brings the registers back to reset, so a C7 or divider setting
    // cannot leak into the next case.
    HostRig rig;
    for (const Write& w : c.setup) {
      rig.chip().write(w.address, w.value, w.size);
    }
    // SystemCoreClock is a global that outlives the rig. Presetting it shows whether the call
    // wrote it, and the reserved selection must leave exactly this number.
    SystemCoreClock = kUntouched;
    SystemCoreClockUpdate();
    EXPECT_EQ(SystemCoreClock, c.expected) << c.name;
  }
}

TEST(SystemCoreClockUpdate, AfterSystemInitGivesTheInitialValue) {
  HostRig rig;
  ASSERT_TRUE(rig.run(SystemInit, 10'000'000));
  SystemCoreClock = 0;
  SystemCoreClockUpdate();
  EXPECT_EQ(SystemCoreClock, DEFAULT_SYSTEM_CLOCK);
}

}  // namespace
