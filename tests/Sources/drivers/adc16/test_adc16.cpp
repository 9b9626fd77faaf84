// The ADC calibration driver against the ADC0 model: the gains from the calibration values with their
// 16-bit wrap-around, the failure path, the configuration loads and the read-back of the block.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "sim/host/rig.h"
// After the system and test headers: the driver's field names (A, B, ...) are macros.
#include "MK20D5.h"
#include "Sources/drivers/adc16/adc16.h"

namespace {

using linecar::host::HostRig;

// Runs the calibration driver on the model's ADC0 and checks both what it computes and which
// registers it writes. A test first loads the results that the model will deliver, then lets
// ADC_Cal run under a cycle limit, and reads the gains or the copied block back. Where order
// matters, the trace is started just before the driver call, so that the test's own register
// set-up is not counted.
constexpr uint32_t kAdc = 0x4003B000u;

class Adc16Test : public ::testing::Test {
 protected:
  // The ADC's clock gate must be open before a test or the driver touches an ADC0 register.
  void SetUp() override { SIM->SCGC6 |= SIM_SCGC6_ADC0_MASK; }
  // Calibration values the model delivers: {D, S, 4, 3, 2, 1, 0} for each side.
  void deliver(std::array<uint32_t, 7> plus, std::array<uint32_t, 7> minus) {
    // The third member is the offset, which ReadCal later expects back as OFS.
    rig.chip().adc0().setCalibrationResults({plus, minus, 0x0004});
  }
  std::vector<linecar::chip::Access> writes() {
    std::vector<linecar::chip::Access> out;
    for (const linecar::chip::Access& a : rig.chip().trace()) {
      if (a.write) {
        out.push_back(a);
      }
    }
    return out;
  }
  HostRig rig;
};

TEST_F(Adc16Test, GainsAreTheSixteenBitSumHalvedWithBit15Set) {
  struct Case {
    const char* name;
    std::array<uint32_t, 7> side;  // D, S, 4, 3, 2, 1, 0; D is not part of the sum
    uint16_t gain;
  };
  // The gain is the low 16 bits of the six-value sum, halved, with 0x8000 set. Typical: the sum
  // 0x400 gives 0x200 and so 0x8200. Wrapping: 6 x 0x3000 = 0x12000 keeps 0x2000, which gives
  // 0x1000 and so 0x9000. The first case has a nonzero D to show that it is left out.
  const Case cases[] = {
      {"sum 0", {0x3F, 0, 0, 0, 0, 0, 0}, 0x8000},
      {"sum 2", {0, 0, 0, 0, 0, 1, 1}, 0x8001},
      {"typical", {0x0A, 0x20, 0x200, 0x100, 0x80, 0x40, 0x20}, 0x8200},
      {"six times 0x3000 wraps before halving", {0, 0x3000, 0x3000, 0x3000, 0x3000, 0x3000, 0x3000}, 0x9000},
      {"registers truncated to 16 bits", {0, 0x10000, 0, 0, 0, 0, 0x30004}, 0x8002},
  };
  for (const Case& c : cases) {
    std::array<uint32_t, 7> other = c.side;
    // Giving the sides different sums also shows that PG comes from the plus side and MG from the
    // minus side.
    other[6] += 2;  // the minus side sums to 2 more: its gain is one more
    deliver(c.side, other);
    // The outer check only says that the call returned within the limit; the one inside the lambda
    // looks at the driver's return code.
    ASSERT_TRUE(rig.run([] { EXPECT_EQ(ADC_Cal(ADC0), 0u); }, 10'000'000)) << c.name;
    EXPECT_EQ(static_cast<uint32_t>(ADC0->PG), c.gain) << c.name;
    EXPECT_EQ(static_cast<uint32_t>(ADC0->MG), c.gain + 1u) << c.name;
  }
}

TEST_F(Adc16Test, CalibrationRunsWithSoftwareTriggerAnd32SampleAveraging) {
  // The registers start with the opposite of what calibration needs, hardware trigger and
  // continuous conversion, so the driver has to clear them itself.
  ADC0->SC2 = ADTRG_HW | REFSEL_ALT;
  ADC0->SC3 = ADCO_CONTINUOUS | AVGS_8;
  rig.chip().startTrace();
  ASSERT_TRUE(rig.run([] { EXPECT_EQ(ADC_Cal(ADC0), 0u); }, 10'000'000));
  const std::vector<linecar::chip::Access> w = writes();
  ASSERT_GE(w.size(), 4u);
  EXPECT_EQ(w[0].address, kAdc + 0x20);
  EXPECT_EQ(w[0].value, uint32_t{REFSEL_ALT}) << "ADTRG cleared, the rest kept";
  EXPECT_EQ(w[1].value, 0x00u) << "ADCO and AVGS cleared";
  EXPECT_EQ(w[2].value, 0x07u) << "AVGE, 32 samples";
  EXPECT_EQ(w[3].value, 0x87u) << "CAL";
  EXPECT_GE(rig.chip().now(), linecar::chip::AdcModel::kCalibrationAdck) << "it waited for the calibration";
  EXPECT_EQ(static_cast<uint32_t>(ADC0->SC3), 0x07u) << "CAL off, averaging left on";
}

TEST_F(Adc16Test, AFailedCalibrationReturnsOneAndLeavesTheGainsAlone) {
  // Marker values that a gain calculation would overwrite.
  ADC0->PG = 0x1234;
  ADC0->MG = 0x5678;
  rig.chip().adc0().failNextCalibration();
  ASSERT_TRUE(rig.run([] { EXPECT_EQ(ADC_Cal(ADC0), 1u); }, 10'000'000));
  EXPECT_EQ(static_cast<uint32_t>(ADC0->PG), 0x1234u);
  EXPECT_EQ(static_cast<uint32_t>(ADC0->MG), 0x5678u);
  EXPECT_EQ(static_cast<uint32_t>(ADC0->SC3) & 0x47u, 0x47u)
      << "CALF set, AVGE and AVGS as the calibration left them";
}

TEST_F(Adc16Test, BothConfigurationLoadsWriteTheEightRegistersInOrderAndIgnoreThePga) {
  // The two arrays run in parallel, one entry per expected write. SC1A and SC1B come last because,
  // with the software trigger, a write to SC1A can start a conversion, which needs the
  // configuration in place; 0x1F there selects no channel.
  const uint32_t order[] = {0x08, 0x0C, 0x18, 0x1C, 0x20, 0x24, 0x00, 0x04};  // CFG1 .. SC1B
  const uint32_t values[] = {MODE_16 | ADIV_4 | ADICLK_BUS_2,
                             ADHSC_HISPEED | ADLSTS_6,
                             0xBEEF,
                             0x1234,
                             REFSEL_EXT,
                             AVGE_ENABLED | AVGS_16,
                             0x1F,
                             0x1F};
  // The PGA field is deliberately nonzero: if a loader passed it on, there would be a ninth write.
  adc_cfg record{static_cast<uint8_t>(values[0]), static_cast<uint8_t>(values[1]), 0xBEEF, 0x1234,
                 static_cast<uint8_t>(values[4]), static_cast<uint8_t>(values[5]), 0x1F,   0x1F,
                 PGAEN_ENABLED | PGAG_64};
  for (int alt = 0; alt < 2; ++alt) {
    // Restarted for each loader, so that the count of eight applies to one call alone.
    rig.chip().startTrace();
    if (alt == 0) {
      ADC_Config(ADC0, record.CONFIG1, record.CONFIG2, record.COMPARE1, record.COMPARE2, record.STATUS2,
                 record.STATUS3, record.STATUS1A, record.STATUS1B, record.PGA);
    } else {
      ADC_Config_Alt(ADC0, &record);
    }
    const std::vector<linecar::chip::Access> w = writes();
    ASSERT_EQ(w.size(), 8u) << (alt ? "ADC_Config_Alt" : "ADC_Config");
    for (size_t i = 0; i < 8; ++i) {
      EXPECT_EQ(w[i].address, kAdc + order[i]) << i;
      EXPECT_EQ(w[i].value, values[i]) << i;
      EXPECT_EQ(w[i].size, 4u) << i;
    }
  }
}

TEST_F(Adc16Test, ReadCalCopiesEachRegisterTruncatedToItsField) {
  // Each value has bits above its field. The 16-bit fields 4 and 3 keep, for example, 0xEF01 of
  // 0x1EF01; the others keep 8 bits, 0xAB of 0x1AB.
  deliver({0x1AB, 0x1CD, 0x1EF01, 0x12345, 0x167, 0x189, 0x1AB},
          {0x2AB, 0x2CD, 0x2EF01, 0x22345, 0x267, 0x289, 0x2AB});
  // The calibration values reach the ADC registers only through a calibration run, so one has to
  // come before the read-back.
  ASSERT_TRUE(rig.run([] { ADC_Cal(ADC0); }, 10'000'000));
  tADC_Cal_Blk blk;
  blk.dummy = 0x5A;
  ADC_Read_Cal(ADC0, &blk);
  EXPECT_EQ(blk.OFS, 0x0004);
  EXPECT_EQ(blk.PG, static_cast<uint16_t>(ADC0->PG));
  EXPECT_EQ(blk.MG, static_cast<uint16_t>(ADC0->MG));
  const std::array<unsigned, 7> plus{blk.CLPD, blk.CLPS, blk.CLP4, blk.CLP3, blk.CLP2, blk.CLP1, blk.CLP0};
  const std::array<unsigned, 7> minus{blk.CLMD, blk.CLMS, blk.CLM4, blk.CLM3, blk.CLM2, blk.CLM1, blk.CLM0};
  EXPECT_EQ(plus, (std::array<unsigned, 7>{0xAB, 0xCD, 0xEF01, 0x2345, 0x67, 0x89, 0xAB}));
  EXPECT_EQ(minus, (std::array<unsigned, 7>{0xAB, 0xCD, 0xEF01, 0x2345, 0x67, 0x89, 0xAB}));
  EXPECT_EQ(blk.dummy, 0x5A) << "never written";
  // Offset, two gains and seven values for each side make 17; the dummy is the eighteenth.
  EXPECT_EQ(CAL_BLK_NUMREC, 18);
}

}  // namespace
