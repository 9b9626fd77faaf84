// FTM model: counter through the prescaler, edge-aligned PWM at the pins, buffers loaded at the period end
// after LDOK, the overflow flag, and the loud failures.
#include <gtest/gtest.h>

#include "sim/chip/chip.h"
#include "sim/chip/ftm_regs.h"
#include "sim/chip/port_regs.h"
#include "sim/chip/system_integration_regs.h"

namespace {

using linecar::chip::Pin;
using linecar::chip::PinOutput;
using linecar::chip::Port;

using namespace linecar::chip::ftm_regs;
namespace system_integration = linecar::chip::system_integration_regs;

// The ports sit behind gates in SCGC5 and the timers behind gates in SCGC6; both have to be open
// before a test can route a channel to a pin.
constexpr uint32_t kScgc5 = system_integration::kBase + system_integration::kScgc5,
                   kScgc6 = system_integration::kBase + system_integration::kScgc6;
constexpr uint32_t kFtm0 = kFtm0Base, kFtm1 = kFtm1Base;
constexpr uint32_t kPortA = linecar::chip::port_regs::kBase[0], kPortC = linecar::chip::port_regs::kBase[2];

// PTA4 and PTC2 both carry FTM0 channel 1, PTA5 and PTC3 both carry FTM0 channel 2, and PTA13
// carries FTM1 channel 1.
const Pin kPta4{Port::A, 4}, kPta5{Port::A, 5}, kPta13{Port::A, 13}, kPtc2{Port::C, 2}, kPtc3{Port::C, 3};

class Ftm : public ::testing::Test {
 protected:
  void SetUp() override {
    // The gates come first because start() and route() write registers behind them, and a timer
    // register behind a closed gate raises BusFault.
    chip.write(kScgc5, 0x3E00u, 4);
    chip.write(kScgc6, system_integration::kFtm0Gate.mask | system_integration::kFtm1Gate.mask, 4);
  }
  // Stopped counter, MOD, PWM channels, then the bus clock through prescaler `ps`.
  void start(uint32_t base, uint32_t mod, unsigned ps,
             std::initializer_list<std::pair<int, uint32_t>> channels) {
    // Leaves the clock source bits zero, so the counter stands still and the writes below take
    // effect at once. With the counter running they would wait in their buffers for LDOK and a
    // period end.
    chip.write(base + kSc, ps, 4);
    // Puts the counter at 0, so the first period begins when the clock is switched on and the
    // tests can count cycles from there.
    chip.write(base + kCnt, 0, 4);
    chip.write(base + kMod, mod, 4);
    for (const auto& [n, value] : channels) {
      chip.write(base + cnsc(n), kEdgePwmHighTrue, 4);
      chip.write(base + cnv(n), value, 4);
    }
    // 0x08 selects the bus clock and starts the counter, so it has to be the last write. The
    // prescaler is repeated because changing it while counting is refused.
    chip.write(base + kSc, ps | 0x08u, 4);
  }
  void route(uint32_t port, int pin, uint32_t mux) {
    // Each pin has a 32-bit control register, so pin 13 is at offset 52. The multiplexer field
    // starts at bit 8: setting 3 gives 0x01000340.
    chip.write(port + 4u * pin, 0x01000040u | (mux << 8), 4);
  }
  linecar::chip::Chip chip;
};

// Period and high time are in bus cycles, not counter steps, so a timer with a prescaler needs
// both multiplied by it.
void expectPwm(const PinOutput& out, uint64_t period, uint64_t high) {
  EXPECT_TRUE(out.isPwm());
  EXPECT_EQ(out.period, period);
  EXPECT_EQ(out.high, high);
}

// Needs a chip of its own, because SetUp has already opened both timer gates on the fixture's
// chip.
TEST_F(Ftm, EachInstanceNeedsItsOwnClockGate) {
  linecar::chip::Chip fresh;
  EXPECT_THROW(fresh.read(kFtm0 + kMod, 4), linecar::chip::BusFault);
  fresh.write(kScgc6, 0x40000001u | system_integration::kFtm0Gate.mask, 4);  // FTM0 only
  EXPECT_NO_THROW(fresh.read(kFtm0 + kMod, 4));
  try {
    fresh.read(kFtm1 + kMod, 4);
    FAIL() << "FTM1 reached with its gate closed";
  } catch (const linecar::chip::BusFault& e) {
    EXPECT_EQ(e.address(), kFtm1 + kMod);
    // The message has to name the gate bit to open, which is why the fault is caught here and not
    // just expected by type.
    EXPECT_NE(std::string(e.what()).find("bit 25"), std::string::npos) << e.what();
  }
}

TEST_F(Ftm, CounterStepsThroughThePrescalerAndWrapsAfterMod) {
  // Prescaler setting 7 divides by 2^7 = 128, so the counter still reads 0 after 127 cycles and 1
  // after 128.
  start(kFtm1, 7500, 7, {});
  chip.clock().advance(127);
  EXPECT_EQ(chip.read(kFtm1 + kCnt, 4), 0u);
  chip.clock().advance(1);
  EXPECT_EQ(chip.read(kFtm1 + kCnt, 4), 1u);
  // 7499 more steps bring the counter from 1 to MOD itself, which is still part of the period; the
  // wrap to 0 takes one step more.
  chip.clock().advance(7499 * 128);
  EXPECT_EQ(chip.read(kFtm1 + kCnt, 4), 7500u);
  chip.clock().advance(128);
  EXPECT_EQ(chip.read(kFtm1 + kCnt, 4), 0u) << "period MOD + 1 = 7501 counts";
  EXPECT_EQ(chip.ftm1().periodCycles(), 7501u * 128u);
  EXPECT_EQ(chip.now() - chip.ftm1().periodStart(), 0u);
  chip.clock().advance(1000);
  EXPECT_EQ(chip.now() - chip.ftm1().periodStart(), 1000u);
  chip.write(kFtm1 + kSc, 7, 4);  // stop: the counter holds
  chip.clock().advance(100000);
  // 1000 cycles at 128 per count are 7 whole counts, and the remaining 104 cycles do not show.
  EXPECT_EQ(chip.read(kFtm1 + kCnt, 4), 7u);
}

TEST_F(Ftm, ChannelsReachThePinsOnlyUnderTheirMultiplexerSetting) {
  start(kFtm0, 3479, 0, {{1, 810}, {2, 2160}});
  start(kFtm1, 7500, 7, {{1, 563}});
  EXPECT_FALSE(chip.pinOutput(kPta4).isPwm()) << "MUX 0: not routed";
  route(kPortA, 4, 3);
  route(kPortC, 2, 4);
  route(kPortA, 5, 3);
  route(kPortC, 3, 4);
  route(kPortA, 13, 3);
  expectPwm(chip.pinOutput(kPta4), 3480, 810);
  expectPwm(chip.pinOutput(kPtc2), 3480, 810);
  expectPwm(chip.pinOutput(kPta5), 3480, 2160);
  expectPwm(chip.pinOutput(kPtc3), 3480, 2160);
  // 7501 counts of 128 cycles make a period of 960128 cycles, of which 563 x 128 = 72064 are high.
  expectPwm(chip.pinOutput(kPta13), 7501u * 128u, 563u * 128u);
  route(kPortA, 4, 4);  // PTA4 has no timer function under MUX 4
  EXPECT_FALSE(chip.pinOutput(kPta4).isPwm());
  route(kPortC, 2, 3);
  EXPECT_FALSE(chip.pinOutput(kPtc2).isPwm());
}

TEST_F(Ftm, ZeroGivesALowPinAndAboveModAFullPeriodHigh) {
  struct Case {
    uint32_t cnv;
    uint64_t high;
    bool steady, level;
  };
  // The high time is the smaller of CnV and MOD + 1. With MOD at 3479, a CnV of 3479 still leaves
  // one low cycle in 3480, while 3480 and 4536 both fill the period. The pin is steady at the two
  // extremes, and the level is compared there alone.
  for (const Case& c : {Case{0, 0, true, false}, Case{1, 1, false, false}, Case{3479, 3479, false, false},
                        Case{3480, 3480, true, true}, Case{4536, 3480, true, true}}) {
    linecar::chip::Chip fresh;
    fresh.write(kScgc5, 0x3E00u, 4);
    fresh.write(kScgc6, system_integration::kFtm0Gate.mask, 4);
    fresh.write(kFtm0 + kMod, 3479, 4);
    fresh.write(kFtm0 + cnsc(2), kEdgePwmHighTrue, 4);
    fresh.write(kFtm0 + cnv(2), c.cnv, 4);
    fresh.write(kFtm0 + kSc, 0x08, 4);
    // Multiplexer setting 4 puts FTM0 channel 2 on PTC3.
    fresh.write(kPortC + 4u * 3, 0x01000440u, 4);
    const PinOutput out = fresh.pinOutput(kPtc3);
    EXPECT_EQ(out.period, 3480u) << c.cnv;
    EXPECT_EQ(out.high, c.high) << c.cnv;
    if (c.steady) {
      EXPECT_EQ(out.level, c.level) << c.cnv;
      fresh.clock().advance(1739);
      EXPECT_EQ(fresh.pinLevel(kPtc3), c.level) << c.cnv;
    }
  }
}

TEST_F(Ftm, PinIsHighFromThePeriodStartUntilTheCounterReachesCnV) {
  start(kFtm0, 3479, 0, {{1, 810}});
  route(kPortA, 4, 3);
  // The pin is high while the counter is below CnV: at 809 it still is, at 810 no longer. The
  // remaining 2670 cycles lead to the next period start.
  chip.clock().advance(809);
  EXPECT_TRUE(chip.pinLevel(kPta4));
  chip.clock().advance(1);
  EXPECT_FALSE(chip.pinLevel(kPta4));
  chip.clock().advance(3480 - 810);
  EXPECT_TRUE(chip.pinLevel(kPta4)) << "next period";
}

TEST_F(Ftm, WritesWhileCountingWaitForLdokAndThePeriodEnd) {
  start(kFtm0, 3479, 0, {{1, 810}});
  route(kPortA, 4, 3);
  chip.clock().advance(1000);
  chip.write(kFtm0 + cnv(1), 2160, 4);
  EXPECT_EQ(chip.read(kFtm0 + cnv(1), 4), 2160u) << "reads give the value written";
  chip.clock().advance(3 * 3480);
  EXPECT_EQ(chip.pinOutput(kPta4).high, 810u) << "no LDOK: the buffer never loads";

  // The read keeps the register's other bits while LDOK is added.
  chip.write(kFtm0 + kPwmload, chip.read(kFtm0 + kPwmload, 4) | kLdok, 4);
  // The counter reads 1000 again after three whole periods, so the wrap is 2480 cycles away; with
  // a prescaler of 1 counts and cycles are the same.
  const uint64_t wrap = chip.now() + (3480 - chip.read(kFtm0 + kCnt, 4));
  EXPECT_TRUE(chip.ftm0().loadPending());
  chip.clock().advanceTo(wrap - 1);
  EXPECT_EQ(chip.pinOutput(kPta4).high, 810u);
  EXPECT_EQ(chip.read(kFtm0 + kPwmload, 4), kLdok);
  chip.clock().advance(1);
  EXPECT_EQ(chip.pinOutput(kPta4).high, 2160u);
  EXPECT_EQ(chip.read(kFtm0 + kPwmload, 4), 0u) << "LDOK clears itself at the load";

  // MOD loads the same way, and the next periods follow the new length.
  chip.write(kFtm0 + kMod, 1739, 4);
  chip.write(kFtm0 + kPwmload, kLdok, 4);
  // The clock stands exactly at a period start, so one full period of the old length has to pass
  // before the new MOD loads.
  chip.clock().advance(3480);
  EXPECT_EQ(chip.ftm0().activeMod(), 1739u);
  // CnV is still 2160, now above MOD, so the pin is high for the whole 1740 cycles.
  expectPwm(chip.pinOutput(kPta4), 1740, 1740);
  chip.clock().advance(2000);
  EXPECT_EQ(chip.read(kFtm0 + kCnt, 4), 260u) << "2000 cycles into periods of 1740";
}

TEST_F(Ftm, StoppedCounterTakesWritesAtOnce) {
  // SetUp opens the gates but starts no counter, so these writes go straight to the active values
  // without LDOK.
  chip.write(kFtm0 + kMod, 3479, 4);
  chip.write(kFtm0 + cnsc(2), kEdgePwmHighTrue, 4);
  chip.write(kFtm0 + cnv(2), 648, 4);
  EXPECT_EQ(chip.ftm0().activeMod(), 3479u);
  EXPECT_EQ(chip.ftm0().activeCnv(2), 648u);
  chip.write(kFtm0 + kCntin, 0, 4);
  EXPECT_FALSE(chip.ftm0().loadPending());
}

TEST_F(Ftm, OverflowFlagSetsAtTheWrapAndClearsByReadThenWriteZero) {
  start(kFtm0, 99, 0, {});
  chip.clock().advance(99);
  EXPECT_EQ(chip.read(kFtm0 + kSc, 4), 0x08u);
  chip.clock().advance(1);
  // This read is also the first half of clearing the flag: the write of 0x08 that follows has a
  // zero in bit 7 and clears it because SC was read while it was set. The same write keeps the
  // clock on, so the flag comes back a period later.
  EXPECT_EQ(chip.read(kFtm0 + kSc, 4), 0x88u);
  chip.write(kFtm0 + kSc, 0x08, 4);
  EXPECT_EQ(chip.read(kFtm0 + kSc, 4), 0x08u);
  chip.clock().advance(100);
  EXPECT_EQ(chip.read(kFtm0 + kSc, 4) & 0x80u, 0x80u);
}

TEST_F(Ftm, ModeReadsWriteProtectionOffAndTakesOnlyWpdis) {
  EXPECT_EQ(chip.read(kFtm0 + kMode, 4), kWpdis);
  EXPECT_NO_THROW(chip.write(kFtm0 + kMode, kWpdis, 4));
  EXPECT_THROW(chip.write(kFtm0 + kMode, 0x05, 4), linecar::chip::NotModelled) << "FTMEN";
}

// Two kinds of failure are kept apart: NotModelled for a feature of the timer that the model
// leaves out, BusFault for an access the hardware has no register or width for.
TEST_F(Ftm, WhatTheFirmwareDoesNotUseFailsLoudly) {
  EXPECT_THROW(chip.write(kFtm0 + kSc, 0x48, 4), linecar::chip::NotModelled) << "TOIE";
  EXPECT_THROW(chip.write(kFtm0 + kSc, 0x28, 4), linecar::chip::NotModelled) << "CPWMS";
  EXPECT_THROW(chip.write(kFtm0 + kSc, 0x10, 4), linecar::chip::NotModelled) << "fixed-frequency clock";
  EXPECT_THROW(chip.write(kFtm0 + cnsc(1), 0x24, 4), linecar::chip::NotModelled) << "low-true PWM";
  EXPECT_THROW(chip.write(kFtm0 + cnsc(1), 0x68, 4), linecar::chip::NotModelled) << "CHIE";
  EXPECT_THROW(chip.read(kFtm0 + cnsc(1), 4), linecar::chip::NotModelled);
  EXPECT_THROW(chip.write(kFtm0 + 0x64, 0, 4), linecar::chip::NotModelled) << "COMBINE";
  EXPECT_THROW(chip.read(kFtm0 + kStatus, 4), linecar::chip::NotModelled) << "STATUS";
  EXPECT_THROW(chip.write(kFtm0 + kPwmload, 0x201, 4), linecar::chip::NotModelled) << "CH0SEL";
  EXPECT_THROW(chip.write(kFtm1 + cnv(2), 0, 4), linecar::chip::BusFault) << "FTM1 has two channels";
  EXPECT_THROW(chip.write(kFtm0 + kMod, 1, 2), linecar::chip::BusFault) << "32-bit registers";
  start(kFtm0, 3479, 0, {});
  // 0x09 keeps the bus clock and asks for prescaler setting 1 where the running counter has 0.
  EXPECT_THROW(chip.write(kFtm0 + kSc, 0x09, 4), linecar::chip::NotModelled)
      << "prescaler change while counting";
}

}  // namespace
