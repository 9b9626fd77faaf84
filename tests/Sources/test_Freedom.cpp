// Board bring-up in the chip model, with the board's devices attached: the pin map, the GPIO directions
// and levels, the timers, the interrupt lines and priorities, the serial port and PWM timers, the order of
// the steps, all read back from the model after init_hardware.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "MK20D5.h"
#include "Sources/Freedom.h"
#include "Sources/common.h"
#include "Sources/drivers/pit/pit.h"
#include "Sources/modules/drive.h"
#include "sim/board/rc_receiver.h"
#include "tests/support/car_rig.h"

namespace {

using linecar::chip::Port;

// Interrupt flag of a pin control register. Writing 1 clears it, so the value written and the
// value read back differ in this bit.
constexpr uint32_t kIsf = 0x01000000u;

// Relies on Port numbering the ports from A = 0. PTD4, for example, gives 0x40049000 + 0x3000 +
// 0x10 = 0x4004C010.
uint32_t pcrAddress(Port port, unsigned pin) {
  return 0x40049000u + 0x1000u * static_cast<uint32_t>(port) + 4u * pin;
}
// Offsets used with it: 0x0 output latch, 0x4 set, 0x8 clear, 0xC toggle, 0x14 direction. Port D's
// direction register is 0x400FF000 + 0xC0 + 0x14 = 0x400FF0D4.
uint32_t gpioAddress(Port port, uint32_t offset) {
  return 0x400FF000u + 0x40u * static_cast<uint32_t>(port) + offset;
}

struct Write {
  uint32_t address;
  uint32_t value;
  bool operator==(const Write&) const = default;
};
// Lets gtest print a mismatched write as a hexadecimal address and value.
std::ostream& operator<<(std::ostream& os, const Write& w) {
  return os << std::hex << "0x" << w.address << " <- 0x" << w.value;
}

// Runs the bring-up once per test and keeps its register writes in order. Tests either search that
// list for sequence and exact values or read the chip model for the state that is left.
class BringUp : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tracing starts before the bring-up runs, so even its very first write is in the list.
    car.chip().startTrace();
    // A fatal failure in SetUp makes gtest skip the test body, so no test judges a bring-up that
    // did not finish.
    ASSERT_TRUE(car.rig().run(
        [] {
          // Masked so that interrupt handlers do not mix their writes into the recorded sequence.
          // A test that needs handlers enables interrupts itself.
          DisableInterrupts;
          init_hardware();
        },
        10'000'000));
    // Copied here once: accesses made later by a test body do not enter the list.
    for (const linecar::chip::Access& a : car.chip().trace()) {
      if (a.write) {
        writes.push_back({a.address, a.value});
      }
    }
  }
  // The writes whose address passes `select`, in order.
  std::vector<Write> writesTo(const std::function<bool(uint32_t)>& select) const {
    std::vector<Write> out;
    std::copy_if(writes.begin(), writes.end(), std::back_inserter(out),
                 [&](const Write& w) { return select(w.address); });
    return out;
  }
  // Index of the first write into [start, start + size).
  size_t firstWriteTo(uint32_t start, uint32_t size) const {
    for (size_t i = 0; i < writes.size(); ++i) {
      // Unsigned subtraction checks both ends at once: an address below start wraps to a huge
      // number. With start 0x40037000, address 0x40036FFC gives 0xFFFFFFFC and is rejected.
      if (writes[i].address - start < size) {
        return i;
      }
    }
    ADD_FAILURE() << "no write to 0x" << std::hex << start;
    // One past the last index, so a missing step sorts after every real write; the failure is
    // already recorded.
    return writes.size();
  }
  linecar::test::CarRig car;
  std::vector<Write> writes;
};

struct PinCase {
  Port port;
  uint8_t pin;
  // The value as written, including the flag bit where bring-up clears it.
  uint32_t pcr;
};

// The pin map, in the order bring-up writes it.
const PinCase kPinMap[] = {
    {Port::A, 2, 0x00000140},  {Port::A, 12, 0x00000140}, {Port::D, 2, 0x00000140}, {Port::D, 3, 0x00000140},
    {Port::A, 13, 0x01000340}, {Port::A, 5, 0x01000140},  {Port::A, 4, 0x01000140}, {Port::C, 2, 0x01000140},
    {Port::C, 3, 0x01000140},  {Port::C, 8, 0x010B0114},  {Port::D, 4, 0x010B0114}, {Port::E, 0, 0x00000340},
    {Port::E, 1, 0x00000340},  {Port::C, 11, 0x010B0102}, {Port::C, 5, 0x010B0116}, {Port::C, 4, 0x010A0100},
    {Port::B, 2, 0x00000140},  {Port::B, 3, 0x00000140},
};

TEST_F(BringUp, WritesThePinMapInOrderAndItHoldsAfterwards) {
  std::vector<Write> expected;
  for (const PinCase& p : kPinMap) {
    expected.push_back({pcrAddress(p.port, p.pin), p.pcr});
  }
  // Ports A to E, and in each block only the 32 pin control registers (32 x 4 = 0x80 bytes), which
  // keeps out the port's other registers.
  std::vector<Write> pcr =
      writesTo([](uint32_t a) { return a >= 0x40049000u && a < 0x4004E000u && (a & 0xFFF) < 0x80; });
  // More pin control writes may follow the map, such as those for PTB0 and PTB1, so only the
  // leading entries are compared. The assertion also keeps resize from padding a short list with
  // zero writes.
  ASSERT_GE(pcr.size(), expected.size());
  pcr.resize(expected.size());
  EXPECT_EQ(pcr, expected);
  // Reading back shows that no later step changed a pin of the map and that no interrupt flag is
  // pending on them.
  for (const PinCase& p : kPinMap) {
    EXPECT_EQ(car.chip().read(pcrAddress(p.port, p.pin), 4), p.pcr & ~kIsf)
        << linecar::chip::pinName({p.port, p.pin}) << " after bring-up (ISF reads as the flag)";
  }
  for (unsigned pin : {0u, 1u}) {
    EXPECT_EQ(car.chip().read(pcrAddress(Port::B, pin), 4), 0x200u) << "PTB" << pin << ": I2C0 (MUX 2)";
  }
}

TEST_F(BringUp, SetsTheDataDirectionsByReadModifyWriteInOrder) {
  // Port A appears twice: 0x2034 sets pins 2, 4, 5 and 13, and the later 0x3034 adds pin 12 while
  // keeping those. A plain write of the new bit would lose the earlier outputs.
  const std::vector<Write> expected{
      {gpioAddress(Port::A, 0x14), 0x2034}, {gpioAddress(Port::D, 0x14), 0x0C},
      {gpioAddress(Port::C, 0x14), 0x0C},   {gpioAddress(Port::E, 0x14), 0x01},
      {gpioAddress(Port::A, 0x14), 0x3034}, {gpioAddress(Port::B, 0x14), 0x0C},
  };
  EXPECT_EQ(writesTo([](uint32_t a) { return a >= 0x400FF000u && a < 0x400FF118u && (a & 0x3F) == 0x14; }),
            expected);
}

TEST_F(BringUp, DrivesTheOutputLevelsThroughSetAndClearOnly) {
  const std::vector<Write> expected{
      {gpioAddress(Port::A, 0x8), 0x1004}, {gpioAddress(Port::C, 0x8), 0x0C},
      {gpioAddress(Port::A, 0x8), 0x1020}, {gpioAddress(Port::A, 0x8), 0x04},
      {gpioAddress(Port::A, 0x4), 0x2000}, {gpioAddress(Port::D, 0x8), 0x04},
      {gpioAddress(Port::E, 0x8), 0x03},   {gpioAddress(Port::B, 0x4), 0x0C},
  };
  EXPECT_EQ(writesTo([](uint32_t a) {
              // The latch (0x0) and toggle (0xC) registers are selected too, although none is
              // expected: a write to either would appear as an extra entry and fail the
              // comparison.
              const uint32_t r = a & 0x3F;
              return a >= 0x400FF000u && a < 0x400FF118u && (r == 0x0 || r == 0x4 || r == 0x8 || r == 0xC);
            }),
            expected);
  struct Level {
    Port port;
    uint8_t pin;
    bool high;
  };
  // PTA4, PTA5, PTC2 and PTC3 are the motor pins; low on all four means that neither motor is
  // driven after bring-up.
  for (const Level& l : {Level{Port::A, 2, false}, Level{Port::A, 12, false}, Level{Port::A, 4, false},
                         Level{Port::A, 5, false}, Level{Port::C, 2, false}, Level{Port::C, 3, false},
                         Level{Port::D, 2, false}, Level{Port::D, 3, false}, Level{Port::B, 2, true},
                         Level{Port::B, 3, true}}) {
    EXPECT_EQ(car.chip().pinLevel({l.port, l.pin}), l.high) << linecar::chip::pinName({l.port, l.pin});
  }
  // PTA13 is routed to the servo timer, so its pin level does not show the latch. The output
  // register is read instead, where bit 13 is 0x2000.
  EXPECT_EQ(car.chip().read(gpioAddress(Port::A, 0x0), 4), 0x2000u) << "PTA13 latch high";
}

TEST_F(BringUp, LoadsTheFourTimerChannels) {
  // In 48 MHz clocks: 4800000 is 100 ms, the velocity window; 120000 is 2.5 ms; 857 is about 18
  // us; 480000 is 10 ms. Channel 3 is loaded but not started.
  const uint32_t ldval[4] = {4800000, 120000, 857, 480000};
  for (int n = 0; n < 4; ++n) {
    EXPECT_EQ(car.chip().pit().ldval(n), ldval[n]) << "channel " << n;
    EXPECT_EQ(car.chip().pit().running(n), n != 3) << "channel " << n;
  }
  EXPECT_EQ(freq_khz, 48000);
  // Bit 0 enables the counter and bit 2 selects the processor clock. The interrupt enable, bit 1,
  // is not checked.
  EXPECT_EQ(car.chip().read(0xE000E010u, 4) & 0x5u, 0x5u)
      << "the receiver tick (SysTick) counts from bring-up on";
}

TEST_F(BringUp, SetsTheFifteenPrioritiesLastAndEnablesOnlyTheHandledInterrupts) {
  // Lower numbers are more urgent. The receiver's port interrupts, 42 and 43, stand at 0 so that
  // they can preempt the processing tick, 32, at 1.
  const std::vector<std::pair<int, uint8_t>> priorities{{11, 2},  {18, 8},  {19, 8}, {22, 1}, {25, 15},
                                                        {26, 15}, {30, 8},  {31, 8}, {32, 1}, {33, 15},
                                                        {40, 15}, {41, 15}, {42, 0}, {43, 0}, {44, 15}};
  std::vector<Write> expected;
  for (const auto& [irq, priority] : priorities) {
    // One byte per interrupt with the priority in its upper four bits: IRQ 22 at priority 1 is
    // 0x10 written to 0xE000E416.
    expected.push_back({0xE000E400u + static_cast<uint32_t>(irq), priority * 16u});
  }
  const std::vector<Write> ip = writesTo([](uint32_t a) { return a >= 0xE000E400u && a < 0xE000E4F0u; });
  EXPECT_EQ(ip, expected);
  EXPECT_TRUE(std::equal(ip.begin(), ip.end(), writes.end() - static_cast<long>(ip.size())))
      << "the priorities are the last writes of the bring-up";
  for (int irq = 0; irq < linecar::chip::kIrqCount; ++irq) {
    const auto it =
        std::find_if(priorities.begin(), priorities.end(), [irq](auto& p) { return p.first == irq; });
    // Interrupts outside the table keep the reset value 0, the most urgent level. Every interrupt
    // enabled below is in the table, so none runs at that level by default.
    EXPECT_EQ(car.chip().nvic().priority(irq), it == priorities.end() ? 0 : it->second * 16) << "IRQ " << irq;
  }
  const std::set<int> enabled{22, 30, 31, 32, 33, 42, 43};
  for (int irq = 0; irq < linecar::chip::kIrqCount; ++irq) {
    EXPECT_EQ(car.chip().nvic().enabled(irq), enabled.count(irq) == 1) << "IRQ " << irq;
  }
}

// With the bring-up's priorities, drive-channel pulses (5.4 ms periods, 0.06: -75) that arrive while the
// frame cycle's processing tick (telemetry, about 14 ms) runs are measured there, edge by edge.
TEST_F(BringUp, TheDriveChannelIsMeasuredDuringTheProcessingTick) {
  constexpr int kPit2 = 32, kPortD = 43;
  linecar::board::RcReceiver receiver(car.chip());
  int edgesInProcessing = 0, waitingEdges = 0, commandsInProcessing = 0;
  uint64_t edges = 0;
  car.chip().onPinChange({Port::D, 4}, [&](linecar::chip::Pin, bool level) {
    // Every earlier edge has had its handler run by now, unless it waits.
    if (car.chip().nvic().active(kPit2) && counter == 260) {
      ++edgesInProcessing;
      // edges does not yet include the current edge, so fewer handler entries than edges means
      // that an earlier edge is still waiting. Counting this edge first would report a wait every
      // time.
      waitingEdges += car.rig().cpu().entries(kPortD) < edges ? 1 : 0;
      // Looked at on falling edges, since the rising edge before it is what turns the measured
      // pulse into a command.
      commandsInProcessing += !level && wantedSpeedL == -75 ? 1 : 0;
    }
    ++edges;
  });
  receiver.drive().setPulses(60 * 240, 1000 * 240);
  car.rig().run([] { EnableInterrupts; }, 1'000);
  car.rig().idleFor(48'000'000 / 20);  // 50 ms: two processing ticks
  // Two ticks of about 14 ms hold roughly ten edges. Without this lower bound the check for
  // waiting edges could pass with no edge inside a tick.
  EXPECT_GT(edgesInProcessing, 8);
  EXPECT_EQ(waitingEdges, 0) << "drive edges waited behind the processing tick";
  EXPECT_GT(commandsInProcessing, 0) << "no command from a pulse inside the processing tick";
}

TEST_F(BringUp, SerialPortAt115200AndPwmTimersAtTheirPeriods) {
  const uint32_t uart1 = 0x4006B000u;
  // The divisor is split: its upper five bits are in the first register, the lower eight in the
  // second.
  const uint32_t sbr = ((car.chip().read(uart1 + 0x0, 1) & 0x1Fu) << 8) | car.chip().read(uart1 + 0x1, 1);
  EXPECT_EQ(sbr, 26u) << "48 MHz / (16 x 115200) = 26.04";
  // With the fraction the divisor is 26 + 1/32, which gives about 115246 baud, 0.04 % above
  // nominal.
  EXPECT_EQ(car.chip().read(uart1 + 0xA, 1) & 0x1Fu, 1u) << "BRFA: 0.04 x 32 = 1";
  EXPECT_EQ(car.chip().read(0x40038008u, 4), 3479u) << "FTM0 MOD: 48 MHz / 13797";
  EXPECT_EQ(car.chip().read(0x40039008u, 4), 7500u) << "FTM1 MOD: 48 MHz / 128 / 50";
}

TEST_F(BringUp, PowerModesGatesAndAccelerometer) {
  // This register accepts one write after reset, so the value has to be right the first time; the
  // write count below confirms there is no second.
  EXPECT_EQ(writes.front(), (Write{0x4007E000u, 0x2A})) << "PMPROT is the first register written";
  EXPECT_EQ(car.chip().smc().pmprot(), 0x2A);
  EXPECT_EQ(car.chip().smc().pmprotWrites(), 1u);
  EXPECT_EQ(car.chip().read(0x40048038u, 4) & 0x3E00u, 0x3E00u) << "PORTA..PORTE clock gates";
  EXPECT_TRUE(car.accelerometer().active());
  EXPECT_EQ(car.accelerometer().reg(0x0E) & 0x3, 2) << "8 g range";
}

TEST_F(BringUp, TakesItsStepsInOrder) {
  // Each step is placed by its first write only and may return to its registers later. Pin control
  // is found by PTA2, the first entry of the pin map, and the pin interrupts by the enable
  // register for IRQ 32 to 63.
  const std::vector<std::pair<const char*, size_t>> steps{
      {"SMC", firstWriteTo(0x4007E000u, 4)},           {"GPIO directions", firstWriteTo(0x400FF014u, 4)},
      {"pin control", firstWriteTo(0x40049008u, 4)},   {"pin interrupts", firstWriteTo(0xE000E104u, 4)},
      {"PIT", firstWriteTo(0x40037000u, 0x140)},       {"receiver tick", firstWriteTo(0xE000E010u, 0x10)},
      {"ADC0", firstWriteTo(0x4003B000u, 0x70)},       {"I2C0", firstWriteTo(0x40066000u, 0xC)},
      {"UART1", firstWriteTo(0x4006B000u, 0x32)},      {"FTM", firstWriteTo(0x40038000u, 0x2000)},
      {"priorities", firstWriteTo(0xE000E400u, 0xF0)},
  };
  // Comparing neighbours is enough: if each step starts before the next, the whole order holds.
  for (size_t i = 1; i < steps.size(); ++i) {
    EXPECT_LT(steps[i - 1].second, steps[i].second) << steps[i - 1].first << " before " << steps[i].first;
  }
}

}  // namespace
