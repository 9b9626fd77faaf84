// The chip model's bus: address decoding, clock gates, widths, tracing, busy-wait detection and the
// debugger's peek.
#include <gtest/gtest.h>

#include <functional>

#include "sim/chip/chip.h"
#include "sim/chip/gpio_regs.h"
#include "sim/chip/pit_regs.h"
#include "sim/chip/system_integration_regs.h"

namespace {

namespace system_integration = linecar::chip::system_integration_regs;

constexpr uint32_t kScgc6 = system_integration::kBase + system_integration::kScgc6;
constexpr uint32_t kPitGate = system_integration::kPitGate.mask;
constexpr uint32_t kPitLdval0 =
    linecar::chip::pit_regs::kBase + linecar::chip::pit_regs::channel(0, linecar::chip::pit_regs::kLdval);
constexpr uint32_t kPtaPdor = linecar::chip::gpio_regs::kBase[0] + linecar::chip::gpio_regs::kPdor;
constexpr uint32_t kPtaPddr = linecar::chip::gpio_regs::kBase[0] + linecar::chip::gpio_regs::kPddr;

TEST(ChipBus, UnclaimedAddressIsABusFaultNamingTheAddress) {
  linecar::chip::Chip chip;
  try {
    chip.read(0x40010000u, 4);
    FAIL() << "no fault";
  } catch (const linecar::chip::BusFault& fault) {
    EXPECT_EQ(fault.address(), 0x40010000u);
    EXPECT_NE(std::string(fault.what()).find("0x40010000"), std::string::npos) << fault.what();
  }
  EXPECT_THROW(chip.write(0x20000000u, 0, 4), linecar::chip::BusFault);
}

TEST(ChipBus, GatedPeripheralFaultsUntilItsGateOpens) {
  linecar::chip::Chip chip;
  try {
    chip.write(kPitLdval0, 857, 4);
    FAIL() << "no fault";
  } catch (const linecar::chip::BusFault& fault) {
    const std::string what = fault.what();
    EXPECT_NE(what.find("0x40037100"), std::string::npos) << what;
    EXPECT_NE(what.find("SIM_SCGC6 bit 23"), std::string::npos) << what;
  }
  chip.write(kScgc6, chip.read(kScgc6, 4) | kPitGate, 4);
  chip.write(kPitLdval0, 857, 4);
  EXPECT_EQ(chip.read(kPitLdval0, 4), 857u);
}

TEST(ChipBus, ARegisterReadAgainAfterItsGateClosedFaults) {
  linecar::chip::Chip chip;
  chip.write(kScgc6, chip.read(kScgc6, 4) | kPitGate, 4);
  chip.write(kPitLdval0, 857, 4);
  EXPECT_EQ(chip.read(kPitLdval0, 4), 857u);
  EXPECT_EQ(chip.read(kPitLdval0, 4), 857u);
  chip.write(kScgc6, chip.read(kScgc6, 4) & ~kPitGate, 4);
  EXPECT_THROW(chip.read(kPitLdval0, 4), linecar::chip::BusFault);
  // The same with nothing read in between: the gate's write alone must end the busy-wait's shortcut.
  chip.write(kScgc6, 0x40000001u | kPitGate, 4);
  EXPECT_EQ(chip.read(kPitLdval0, 4), 857u);
  chip.write(kScgc6, 0x40000001u, 4);
  EXPECT_THROW(chip.read(kPitLdval0, 4), linecar::chip::BusFault);
}

TEST(ChipBus, WrongWidthAndMissingRegisterAreFaults) {
  linecar::chip::Chip chip;
  EXPECT_THROW(chip.read(kPtaPdor, 1), linecar::chip::BusFault);  // GPIO registers are 32-bit
  EXPECT_THROW(chip.read(system_integration::kBase + system_integration::kSopt1cfg + 4, 4),
               linecar::chip::BusFault);  // SIM's reserved gap
  EXPECT_THROW(chip.write(system_integration::kBase + system_integration::kSdid, 1, 4),
               linecar::chip::BusFault);  // SDID is read-only
}

TEST(ChipBus, TraceRecordsEveryAccessInOrder) {
  linecar::chip::Chip chip;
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
  linecar::chip::Chip chip;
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

// Only the wait loops' status registers, whose bits change at a model event or a write, read the same when
// read again; a counting register, another width or a traced bus never do.
TEST(ChipBus, ReadsRepeatOnlyForTheWaitLoopsStatusRegisters) {
  struct Case {
    uint32_t address;
    unsigned size;
    bool repeats;
  };
  const Case cases[] = {
      {0x4006B004u, 1, true},   // UART1 S1
      {0x40066003u, 1, true},   // I2C0 S
      {0x4006B007u, 1, false},  // UART1 D: a read takes the byte
      {0x4006A004u, 1, false},  // UART0 S1: not a wait loop's
      {0x40037124u, 4, false},  // PIT channel 2 CVAL: counts down with time
      {0x4003712Cu, 4, false},  // PIT channel 2 TFLG
      {0x4006B004u, 4, false},
  };
  linecar::chip::Chip chip;
  for (const Case& c : cases) {
    EXPECT_EQ(chip.readRepeats(c.address, c.size), c.repeats) << std::hex << c.address;
  }
  chip.startTrace();
  EXPECT_FALSE(chip.readRepeats(0x4006B004u, 1)) << "every read of a traced bus is recorded";
}

// A debugger's peek of each register whose read by the core has a side effect: looked at twice, the flag
// still reads set, and the core's own read then does what it always does.
TEST(ChipPeek, LeavesEveryReadSideEffectUndone) {
  struct Case {
    const char* what;
    std::function<void(linecar::chip::Chip&)> setUp;
    uint32_t peeked;  // looked at by the debugger (a whole block for UART1: S1 and D among it)
    unsigned size;
    uint32_t flag;  // register and bit that a read by the core would clear
    uint32_t flagBit;
    unsigned flagSize;
    uint32_t clearer;  // the core's read that clears it
    unsigned clearerSize;
  };
  const Case cases[] = {
      {"ADC0 R[0] and COCO",
       [](linecar::chip::Chip& c) {
         c.write(kScgc6, c.read(kScgc6, 4) | 0x08000000u, 4);
         c.write(0x4003B008u, 0x40, 4);  // 8-bit, bus clock / 4
         c.write(0x4003B00Cu, 0x04, 4);  // high-speed sequence
         c.attachAnalog(3, [] { return 0.5; });
         c.write(0x4003B000u, 0x03, 4);  // convert channel 3
         c.clock().advance(1000);
       },
       0x4003B010u, 4, 0x4003B000u, 0x80u, 4, 0x4003B010u, 4},
      {"SysTick COUNTFLAG",
       [](linecar::chip::Chip& c) {
         c.write(0xE000E014u, 99, 4);
         c.write(0xE000E010u, 0x5, 4);
         c.clock().advance(250);
       },
       0xE000E010u, 4, 0xE000E010u, 0x10000u, 4, 0xE000E010u, 4},
      {"UART1 S1 then D, RDRF",
       [](linecar::chip::Chip& c) {
         c.write(0x40048034u, c.read(0x40048034u, 4) | 0x800u, 4);
         c.write(0x40048038u, 0x3E00u, 4);
         c.write(0x4004D004u, 0x340, 4);  // PTE1: UART1 RX
         c.write(0x4006B001u, 26, 1);     // 115200 bit/s
         c.write(0x4006B00Au, 1, 1);
         c.write(0x4006B003u, 0x04, 1);  // RE
         c.uart(1).receive(0xB1, c.now() + 4166, 115200.0);
         c.clock().advance(5000);
       },
       0x4006B000u, 8, 0x4006B004u, 0x20u, 1, 0x4006B007u, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    linecar::chip::Chip chip;
    k.setUp(chip);
    const uint32_t first = chip.peek(k.peeked, std::min(k.size, 4u));
    if (k.size > 4) {
      chip.peek(k.peeked + 4, k.size - 4);
    }
    EXPECT_EQ(chip.peek(k.peeked, std::min(k.size, 4u)), first);
    ASSERT_NE(chip.peek(k.flag, k.flagSize) & k.flagBit, 0u) << "the flag the case is about";
    EXPECT_NE(chip.read(k.flag, k.flagSize) & k.flagBit, 0u) << "the peeks left it set";
    chip.read(k.clearer, k.clearerSize);
    EXPECT_EQ(chip.read(k.flag, k.flagSize) & k.flagBit, 0u) << "the core's read clears it";
  }
}

// Every register of a block reads, at any width and alignment: the model's value, the reset value of a
// register it leaves out, 0 for reserved space. What the core's bus refuses, the peek refuses too.
TEST(ChipPeek, ReadsEveryRegisterAtAnyWidth) {
  linecar::chip::Chip chip;
  chip.write(kScgc6, chip.read(kScgc6, 4) | 0x01800000u, 4);       // FTM0, PIT
  chip.write(0x40048034u, chip.read(0x40048034u, 4) | 0x800u, 4);  // UART1
  chip.write(0x40038008u, 0x1234, 4);                              // FTM0 MOD
  chip.write(0x40038014u, 0x28, 4);                                // C1SC: edge-aligned PWM, high-true
  EXPECT_EQ(chip.peek(0x40038014u, 4), 0x28u) << "CnSC as written (its read is not modelled)";
  EXPECT_EQ(chip.peek(0x40038050u, 4), 0u) << "STATUS, not modelled: its reset value";
  EXPECT_EQ(chip.peek(0x40038054u, 4), 0x04u) << "MODE";
  EXPECT_EQ(chip.peek(0x40038009u, 1), 0x12u) << "a byte of MOD";
  EXPECT_EQ(chip.peek(0x40038008u, 2), 0x1234u);
  EXPECT_EQ(chip.peek(0x4006B001u, 4), 0xC0000004u) << "UART1 BDL, C1, C2 and S1 in one word";
  EXPECT_EQ(chip.peek(0x4006B01Bu, 1), 0x0Au) << "WP7816 T=0, left out of the model";
  EXPECT_EQ(chip.peek(0x40052000u, 4), 0x000101D3u) << "WDOG STCTRLH and STCTRLL";
  EXPECT_THROW(chip.peek(0x40010000u, 4), linecar::chip::BusFault) << "no block there";
  chip.write(kScgc6, chip.read(kScgc6, 4) & ~0x01000000u, 4);
  EXPECT_THROW(chip.peek(0x40038008u, 4), linecar::chip::BusFault) << "FTM0's clock gate closed";
}

}  // namespace
