// A new rig puts every firmware global back to its reset value, whatever an earlier car did with it.
#include <gtest/gtest.h>

#include "MK20D5.h"
#include "Project_Settings/Startup_Code/system_MK20D5.h"
#include "Sources/Freedom.h"
#include "Sources/drivers/pit/pit.h"
#include "Sources/modules/cam.h"
#include "Sources/modules/drive.h"
#include "Sources/modules/logger.h"
#include "Sources/modules/port.h"
#include "sim/host/firmware_state.h"
#include "sim/host/rig.h"

namespace {

// Exercises the host rig's handling of firmware globals and of simulated time. One set of checks
// runs under two rigs in turn, with globals overwritten in between, so a value that leaks from the
// first rig fails under the second. The other tests build a rig while one is alive, and run a loop
// without an exit until its budget is spent.
void expectResetValues() {
  EXPECT_EQ(stat, -5);
  // This passes together with the check above only if NAN is the integer code -5; a floating-point
  // NaN equals nothing, itself included.
  EXPECT_EQ(stat, NAN);
  EXPECT_EQ(sobel[0], 0);
  EXPECT_EQ(sobel[1], -5);
  EXPECT_EQ(sobel[2], -3);
  EXPECT_EQ(sobel[5], 5);
  EXPECT_EQ(SystemCoreClock, 48000000u);
  EXPECT_EQ(freq_khz, 0);
  EXPECT_EQ(goTo, 0);
  EXPECT_EQ(segment, 0);
  EXPECT_EQ(lpos, 0u);
  EXPECT_EQ(counter, 0);
  EXPECT_EQ(pixel, 0u);
  EXPECT_EQ(cam_buffer_pos, 0);
  EXPECT_EQ(cam[64], 0);
  EXPECT_EQ(cam_buffer[19][127], 0);
  EXPECT_EQ(odometryL, 0u);
  EXPECT_EQ(wantedSpeedL, 0);
  EXPECT_EQ(logLvl, 0);
  EXPECT_EQ(velocity, 0u);
  EXPECT_EQ(resultx, 0);
}

TEST(HostRig, EveryGlobalStartsAtItsResetValueAgainInTheNextRig) {
  {
    linecar::host::HostRig first;
    expectResetValues();
    stat = LILR;
    sobel[1] = 99;
    SystemCoreClock = 1;
    freq_khz = 48000;
    goTo = LEFT;
    lpos = 4;
    counter = 200;
    cam[64] = 255;
    cam_buffer[19][127] = 7;
    odometryL = 1234;
    wantedSpeedL = -40;
    logLvl = 1;
    velocity = 370;
    resultx = 18;
  }
  // The inner scope has to close first, because a rig cannot be built while another lives.
  linecar::host::HostRig second;
  expectResetValues();
  EXPECT_GE(linecar::host::firmwareStateBytes(), sizeof(cam) + sizeof(edgeCam) + sizeof(cam_buffer));
}

TEST(HostRig, OnlyOneRigAtATime) {
  linecar::host::HostRig rig;
  EXPECT_THROW(linecar::host::HostRig second, std::logic_error);
}

TEST(HostRig, RunStopsCodeThatNeverReturnsAtItsTimeBudget) {
  linecar::host::HostRig rig;
  // The PIT's clock gate must be open before its registers are read.
  SIM->SCGC6 |= SIM_SCGC6_PIT_MASK;
  const uint64_t start = rig.chip().now();
  const bool returned = rig.run(
      [] {
        for (;;) {
          const uint32_t v = PIT->MCR;
          (void)v;
        }
      },
      100000);
  EXPECT_FALSE(returned);
  EXPECT_EQ(rig.chip().now() - start, 100000u);
  // The rig stays usable after a cut-off run.
  EXPECT_TRUE(rig.run([] {}, 10));
}

}  // namespace
