// The chip model's bus: address decoding, clock gates, widths, tracing and busy-wait detection.
#include <gtest/gtest.h>

#include "sim/chip/chip.h"
#include "sim/chip/gpio_regs.h"
#include "sim/chip/pit_regs.h"
#include "sim/chip/system_integration_regs.h"

namespace {

namespace system_integration = chip::system_integration_regs;

constexpr uint32_t kScgc6 = system_integration::kBase + system_integration::kScgc6;
constexpr uint32_t kPitGate = system_integration::kPitGate.mask;
constexpr uint32_t kPitLdval0 = chip::pit_regs::kBase + chip::pit_regs::channel(0, chip::pit_regs::kLdval);
constexpr uint32_t kPtaPdor = chip::gpio_regs::kBase[0] + chip::gpio_regs::kPdor;
constexpr uint32_t kPtaPddr = chip::gpio_regs::kBase[0] + chip::gpio_regs::kPddr;

TEST(ChipBus, UnclaimedAddressIsABusFaultNamingTheAddress) {
  chip::Chip chip;
  try {
    chip.read(0x40010000u, 4);
    FAIL() << "no fault";
  } catch (const chip::BusFault& fault) {
    EXPECT_EQ(fault.address(), 0x40010000u);
    EXPECT_NE(std::string(fault.what()).find("0x40010000"), std::string::npos) << fault.what();
  }
  EXPECT_THROW(chip.write(0x20000000u, 0, 4), chip::BusFault);
}

TEST(ChipBus, GatedPeripheralFaultsUntilItsGateOpens) {
  chip::Chip chip;
  try {
    chip.write(kPitLdval0, 857, 4);
    FAIL() << "no fault";
  } catch (const chip::BusFault& fault) {
    const std::string what = fault.what();
    EXPECT_NE(what.find("0x40037100"), std::string::npos) << what;
    EXPECT_NE(what.find("SIM_SCGC6 bit 23"), std::string::npos) << what;
  }
  chip.write(kScgc6, chip.read(kScgc6, 4) | kPitGate, 4);
  chip.write(kPitLdval0, 857, 4);
  EXPECT_EQ(chip.read(kPitLdval0, 4), 857u);
}

TEST(ChipBus, ARegisterReadAgainAfterItsGateClosedFaults) {
  chip::Chip chip;
  chip.write(kScgc6, chip.read(kScgc6, 4) | kPitGate, 4);
  chip.write(kPitLdval0, 857, 4);
  EXPECT_EQ(chip.read(kPitLdval0, 4), 857u);
  EXPECT_EQ(chip.read(kPitLdval0, 4), 857u);
  chip.write(kScgc6, chip.read(kScgc6, 4) & ~kPitGate, 4);
  EXPECT_THROW(chip.read(kPitLdval0, 4), chip::BusFault);
  // The same with nothing read in between: the gate's write alone must end the busy-wait's shortcut.
  chip.write(kScgc6, 0x40000001u | kPitGate, 4);
  EXPECT_EQ(chip.read(kPitLdval0, 4), 857u);
  chip.write(kScgc6, 0x40000001u, 4);
  EXPECT_THROW(chip.read(kPitLdval0, 4), chip::BusFault);
}

TEST(ChipBus, WrongWidthAndMissingRegisterAreFaults) {
  chip::Chip chip;
  EXPECT_THROW(chip.read(kPtaPdor, 1), chip::BusFault);  // GPIO registers are 32-bit
  EXPECT_THROW(chip.read(system_integration::kBase + system_integration::kSopt1cfg + 4, 4),
               chip::BusFault);  // SIM's reserved gap
  EXPECT_THROW(chip.write(system_integration::kBase + system_integration::kSdid, 1, 4),
               chip::BusFault);  // SDID is read-only
}

TEST(ChipBus, TraceRecordsEveryAccessInOrder) {
  chip::Chip chip;
  chip.startTrace();
  chip.write(kPtaPddr, 0x4u, 4);
  chip.read(kPtaPdor, 4);
  ASSERT_EQ(chip.trace().size(), 2u);
  EXPECT_TRUE(chip.trace()[0].write);
  EXPECT_EQ(chip.trace()[0].address, kPtaPddr);
  EXPECT_EQ(chip.trace()[0].value, 0x4u);
  EXPECT_FALSE(chip.trace()[1].write);
}

TEST(ChipBus, ThirdReadInARowOfAnUnchangedRegisterIsAPoll) {
  chip::Chip chip;
  chip.pollingRead(kPtaPdor, 4);
  chip.pollingRead(kPtaPdor, 4);
  EXPECT_FALSE(chip.repeatedPoll());
  chip.pollingRead(kPtaPdor, 4);
  EXPECT_TRUE(chip.repeatedPoll());
  chip.write(kPtaPdor, 1, 4);
  chip.pollingRead(kPtaPdor, 4);
  chip.pollingRead(kPtaPdor, 4);
  EXPECT_FALSE(chip.repeatedPoll()) << "a write in between";
  chip.pollingRead(kPtaPddr, 4);
  chip.pollingRead(kPtaPdor, 4);
  chip.pollingRead(kPtaPdor, 4);
  EXPECT_FALSE(chip.repeatedPoll()) << "another register in between";
  chip.pollingRead(kPtaPdor, 4);
  chip.clock().advance(100);
  chip.pollingRead(kPtaPdor, 4);
  EXPECT_FALSE(chip.repeatedPoll()) << "too long ago";
  chip.pollingRead(kPtaPdor, 4);
  chip.breakPoll();
  chip.pollingRead(kPtaPdor, 4);
  EXPECT_FALSE(chip.repeatedPoll()) << "an exception entry or return in between";
}

}  // namespace
