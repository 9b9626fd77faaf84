// SMC model: PMPROT takes the first write after reset only; low-power modes fail loudly.
#include <gtest/gtest.h>

#include "sim/chip/chip.h"
#include "sim/chip/smc_regs.h"

namespace {

namespace smc = linecar::chip::smc_regs;

constexpr uint32_t kPmprot = smc::kBase + smc::kPmprot, kPmctrl = smc::kBase + smc::kPmctrl,
                   kPmstat = smc::kBase + smc::kPmstat;

TEST(SmcModel, PmprotIsWriteOnceAfterReset) {
  linecar::chip::Chip chip;
  EXPECT_EQ(chip.read(kPmprot, 1), 0u);
  chip.write(kPmprot, 0x2A, 1);
  chip.write(kPmprot, 0x00, 1);
  EXPECT_EQ(chip.read(kPmprot, 1), 0x2Au);
  EXPECT_EQ(chip.smc().pmprotWrites(), 2u);
}

TEST(SmcModel, StaysInRunMode) {
  linecar::chip::Chip chip;
  EXPECT_EQ(chip.read(kPmstat, 1), 0x01u);
  EXPECT_THROW(chip.write(kPmctrl, 0x02, 1), linecar::chip::NotModelled);  // STOPM: VLPS
  EXPECT_THROW(chip.write(kPmstat, 0, 1), linecar::chip::BusFault);
}

}  // namespace
