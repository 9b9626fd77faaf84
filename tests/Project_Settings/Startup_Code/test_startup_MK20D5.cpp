// The reset path in the chip model: every NVIC line disabled and cleared under a masked core, then the
// clock start-up, then main.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "Project_Settings/Startup_Code/startup_MK20D5.h"
#include "sim/host/rig.h"

namespace {

TEST(ResetHandler, ClearsEveryInterruptLineThenStartsTheClockThenEntersMain) {
  linecar::host::HostRig rig;
  // Left over from before a reset: an enabled, pending interrupt.
  rig.chip().write(0xE000E104u, 1u << 10, 4);  // ISER1: PORTC
  rig.chip().write(0xE000E204u, 1u << 10, 4);  // ISPR1
  rig.chip().startTrace();
  bool maskedDuringStartUp = false;
  linecar::chip::Event probe([&] { maskedDuringStartUp = rig.cpu().primask(); });
  rig.chip().clock().schedule(probe, 1000);  // inside SystemInit's wait for the crystal
  EXPECT_FALSE(rig.run(Reset_Handler, 200'000));

  const std::vector<linecar::chip::Access>& t = rig.chip().trace();
  ASSERT_GE(t.size(), 17u);
  for (uint32_t n = 0; n < 8; ++n) {
    const linecar::chip::Access& icer = t[2 * n];
    const linecar::chip::Access& icpr = t[2 * n + 1];
    EXPECT_TRUE(icer.write && icer.address == 0xE000E180u + 4 * n && icer.value == 0xFFFFFFFFu)
        << "ICER" << n;
    EXPECT_TRUE(icpr.write && icpr.address == 0xE000E280u + 4 * n && icpr.value == 0xFFFFFFFFu)
        << "ICPR" << n;
  }
  EXPECT_EQ(t[16].address, 0x4005200Eu) << "then SystemInit: the watchdog unlock";
  EXPECT_TRUE(maskedDuringStartUp);
  EXPECT_FALSE(rig.chip().nvic().pending(42));
  EXPECT_EQ(rig.chip().mcg().mcgoutHz(), 48'000'000u);
  const auto pmprot = std::find_if(t.begin(), t.end(),
                                   [](const linecar::chip::Access& a) { return a.address == 0x4007E000u; });
  EXPECT_NE(pmprot, t.end()) << "main's bring-up ran";
}

}  // namespace
