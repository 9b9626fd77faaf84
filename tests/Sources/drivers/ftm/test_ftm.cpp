// Timer set-up: register values in their order, and the outputs it leaves at the pins.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "MK20D5.h"
#include "Project_Settings/Startup_Code/startup_MK20D5.h"
#include "Sources/Freedom.h"
#include "Sources/drivers/ftm/ftm.h"
#include "sim/host/rig.h"
#include "tests/support/drive_bring_up.h"

namespace {

using namespace linecar::test;

// Checks the timer set-up twice: as the exact list of register writes from init_ftm alone, and as
// periods and pin levels after the whole drive bring-up. A last test checks the FTM0 interrupt's
// entry in the vector table.
constexpr uint32_t kScgc6 = 0x4004803Cu;
constexpr uint32_t kFtm0 = 0x40038000u, kFtm1 = 0x40039000u;
constexpr uint32_t kSc = 0x00, kCnt = 0x04, kMod = 0x08, kC1sc = 0x14, kC1v = 0x18, kC2sc = 0x1C, kC2v = 0x20,
                   kCntin = 0x4C, kMode = 0x54, kPwmload = 0x98;

TEST(InitFtm, WritesBothTimersInOrder) {
  linecar::host::HostRig rig;
  // No clock start-up runs in this test, so the frequency is set by hand.
  freq_khz = 48000;
  rig.chip().startTrace();
  init_ftm();
  std::vector<std::pair<uint32_t, uint32_t>> writes;
  for (const linecar::chip::Access& a : rig.chip().trace()) {
    if (a.write) {
      writes.emplace_back(a.address, a.value);
    }
  }
  // Each timer's clock gate opens before its first access (bit 24 of SCGC6, then bit 25), and
  // PWMLOAD comes last to release the buffered values. A period is MOD + 1 counts: 3480 at 48 MHz
  // is 72.5 us, and 7501 with prescaler 128 is 20.003 ms.
  const std::vector<std::pair<uint32_t, uint32_t>> expected{
      {kScgc6, 0x41000001u},     {kFtm0 + kMode, 0x04}, {kFtm0 + kSc, 0},      {kFtm0 + kSc, 0},
      {kFtm0 + kCnt, 0},         {kFtm0 + kCntin, 0},   {kFtm0 + kMod, 3479},  {kFtm0 + kC1sc, 0x28},
      {kFtm0 + kC2sc, 0x28},     {kFtm0 + kSc, 0x08},   {kFtm0 + kC1v, 0},     {kFtm0 + kC2v, 0},
      {kFtm0 + kPwmload, 0x200}, {kScgc6, 0x43000001u}, {kFtm1 + kMode, 0x04}, {kFtm1 + kSc, 0},
      {kFtm1 + kSc, 0x07},       {kFtm1 + kCnt, 0},     {kFtm1 + kCntin, 0},   {kFtm1 + kMod, 7500},
      {kFtm1 + kC1sc, 0x28},     {kFtm1 + kSc, 0x0F},   {kFtm1 + kC1v, 4500},  {kFtm1 + kPwmload, 0x200},
  };
  EXPECT_EQ(writes, expected);
}

TEST(InitFtm, LeavesMotorsLowAndTheServoAtItsStartPulse) {
  linecar::host::HostRig rig;
  bringUpDrive();
  EXPECT_EQ(rig.chip().ftm0().periodCycles(), kMotorPeriod) << "72.5 us, 13.79 kHz";
  EXPECT_EQ(rig.chip().ftm1().periodCycles(), kServoPeriod) << "20.003 ms";
  // The longer of the two periods passes first, so both timers have wrapped before the pins are
  // judged.
  rig.idleFor(kServoPeriod);
  for (linecar::chip::Pin p : {kPta4, kPta5, kPtc2, kPtc3}) {
    EXPECT_FALSE(rig.chip().pinOutput(p).isPwm()) << linecar::chip::pinName(p);
    EXPECT_FALSE(rig.chip().pinLevel(p)) << linecar::chip::pinName(p);
  }
  EXPECT_EQ(rig.chip().ftm0().activeCnv(1), 0u);
  EXPECT_EQ(rig.chip().ftm0().activeCnv(2), 0u);
  // 4500 counts x 128 = 576000 cycles at 48 MHz.
  EXPECT_EQ(rig.chip().pinOutput(kPta13).high, 4500u * 128u) << "12.0 ms";
}

TEST(InitFtm, Ftm0HasItsOwnVector) {
  // The 16 core entries come before the first interrupt line.
  EXPECT_EQ(vector_table[16 + FTM0_IRQn], &FTM0_IRQHandler);
}

}  // namespace
