// The host core: preemption only by a more urgent interrupt, PRIMASK, tail-chaining, the default handler,
// the time budget, and the wait rule for marked busy-waits against the same loops read by read.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "sim/chip/chip.h"
#include "sim/chip/gpio_regs.h"
#include "sim/chip/host_cpu.h"
#include "sim/chip/nvic_regs.h"
#include "sim/chip/pit_regs.h"
#include "sim/chip/port_regs.h"
#include "sim/chip/system_integration_regs.h"
#include "sim/chip/uart_regs.h"

namespace {

constexpr uint32_t kIser0 = linecar::chip::nvic_regs::kBase + linecar::chip::nvic_regs::kIser,
                   kIser1 = kIser0 + 4;
constexpr uint32_t kIp = linecar::chip::nvic_regs::kBase + linecar::chip::nvic_regs::kIp;

linecar::chip::Chip* g_chip = nullptr;
linecar::chip::HostCpu* g_cpu = nullptr;
std::vector<std::string> g_log;

// A register access as the host build makes one. The tests raise lines by hand, as a write would.
void access() {
  g_chip->write(linecar::chip::gpio_regs::kBase[0] + linecar::chip::gpio_regs::kPdor, 0, 4);
  g_cpu->afterWrite();
}
void defaultHandler() {}
void lowHandler() {  // IRQ 43, priority 15
  g_log.push_back("low in");
  g_chip->nvic().setLine(43, false);
  g_chip->nvic().setLine(32, true);  // raise a more urgent one from inside
  access();
  g_log.push_back("low out");
}
void midHandler() {  // IRQ 32, priority 1
  g_log.push_back("mid in");
  g_chip->nvic().setLine(32, false);
  g_chip->nvic().setLine(33, true);  // same priority: must wait
  access();
  g_log.push_back("mid out");
}
void sameHandler() {  // IRQ 33, priority 1
  g_log.push_back("same");
  g_chip->nvic().setLine(33, false);
}

class HostCpu : public ::testing::Test {
 protected:
  void SetUp() override {
    g_chip = &chip;
    g_cpu = &cpu;
    g_log.clear();
    table.fill(defaultHandler);
    table[16 + 43] = lowHandler;
    table[16 + 32] = midHandler;
    table[16 + 33] = sameHandler;
    cpu.setVectorTable(table.data(), defaultHandler);
    chip.write(kIser1, 0xFFFu, 4);  // IRQ 32..43
    chip.write(kIp + 43, 0xF0, 1);
    chip.write(kIp + 32, 0x10, 1);
    chip.write(kIp + 33, 0x10, 1);
  }
  linecar::chip::Chip chip;
  linecar::chip::HostCpu cpu{chip};
  std::array<linecar::chip::HostCpu::Handler, 256> table{};
};

TEST_F(HostCpu, MoreUrgentPreemptsAndEqualPriorityWaitsForTheReturn) {
  chip.nvic().setLine(43, true);
  access();
  EXPECT_EQ(g_log, (std::vector<std::string>{"low in", "mid in", "mid out", "same", "low out"}));
  EXPECT_EQ(cpu.maxNesting(), 2);
  EXPECT_EQ(cpu.entries(33), 1u);
}

TEST_F(HostCpu, OneThatArrivesDuringAnEntryRunsBeforeTheHandlersFirstInstruction) {
  // The more urgent line rises 5 cycles into the 12-cycle entry of the less urgent one: late arrival.
  // It runs in the entered one's place: that one is pending again, not active, and follows by a tail-chain
  // that costs nothing more (its entry was charged), after the switch's 12 cycles.
  static uint64_t sameAt = 0, lowAt = 0;
  table[16 + 33] = [] {
    sameAt = g_chip->now();
    g_log.push_back(g_chip->nvic().active(43) ? "same, low active" : "same, low pending");
    g_chip->nvic().setLine(33, false);
  };
  table[16 + 43] = [] {
    lowAt = g_chip->now();
    g_log.push_back("low in");
    g_chip->nvic().setLine(43, false);
  };
  const uint64_t start = chip.now();
  linecar::chip::Event rise([this] { chip.nvic().setLine(33, true); });
  chip.clock().schedule(rise, chip.now() + linecar::chip::HostCpu::kCyclesPerAccess + 5);
  chip.nvic().setLine(43, true);
  access();
  EXPECT_EQ(g_log, (std::vector<std::string>{"same, low pending", "low in"}));
  const uint64_t entry = linecar::chip::HostCpu::kEntryCycles;
  EXPECT_EQ(sameAt, start + linecar::chip::HostCpu::kCyclesPerAccess + 2 * entry);
  EXPECT_EQ(lowAt, sameAt);
  EXPECT_EQ(cpu.maxNesting(), 1) << "one frame";
  EXPECT_EQ(cpu.entries(43), 1u);
  EXPECT_EQ(cpu.entries(33), 1u);
}

TEST_F(HostCpu, PrimaskHoldsInterruptsUntilCpsie) {
  cpu.setPrimask(true);
  chip.nvic().setLine(33, true);
  access();
  EXPECT_TRUE(g_log.empty());
  cpu.setPrimask(false);
  EXPECT_EQ(g_log, (std::vector<std::string>{"same"}));
}

TEST_F(HostCpu, DefaultHandlerEndsTheRunNamingTheInterrupt) {
  chip.write(kIser0, 1u << 19, 4);
  chip.nvic().setLine(19, true);
  try {
    access();
    FAIL() << "no stop";
  } catch (const linecar::chip::UnexpectedInterrupt& e) {
    EXPECT_EQ(e.irq(), 19);
  }
}

TEST_F(HostCpu, DeadlineEndsTheRunAtTheFirstAccessPastIt) {
  cpu.setDeadline(chip.now() + 10);
  access();
  access();
  EXPECT_THROW(access(), linecar::chip::RunEnded);
  EXPECT_EQ(chip.now(), 12u);
}

// ---- the wait rule -------------------------------------------------------------------------------------

namespace sir = linecar::chip::system_integration_regs;
namespace pr = linecar::chip::pit_regs;
constexpr uint32_t kScgc5 = sir::kBase + sir::kScgc5, kScgc6 = sir::kBase + sir::kScgc6;
constexpr uint32_t kPitMcr = pr::kBase + pr::kMcr;
constexpr uint32_t kPitLdval0 = pr::kBase + pr::channel(0, pr::kLdval),
                   kPitTctrl0 = pr::kBase + pr::channel(0, pr::kTctrl),
                   kPitTflg0 = pr::kBase + pr::channel(0, pr::kTflg);
constexpr uint32_t kPitLdval1 = pr::kBase + pr::channel(1, pr::kLdval),
                   kPitTctrl1 = pr::kBase + pr::channel(1, pr::kTctrl),
                   kPitTflg1 = pr::kBase + pr::channel(1, pr::kTflg);
constexpr uint32_t kPortcIsfr = linecar::chip::port_regs::kBase[2] + linecar::chip::port_regs::kIsfr;

namespace ur = linecar::chip::uart_regs;
constexpr uint32_t kScgc4 = sir::kBase + sir::kScgc4;
constexpr uint32_t kUart1 = ur::kBase[1];

uint64_t g_reads = 0;
uint32_t read(uint32_t address) {
  const uint32_t value = g_cpu->afterRead(g_chip->read(address, 4));
  ++g_reads;
  return value;
}
// A byte read as the host bus makes it: a wait loop's status register (UART1 S1) on its own path.
uint32_t readByte(uint32_t address) {
  ++g_reads;
  uint32_t value = 0;
  if (g_cpu->pendingCharge() == 0 && g_chip->readStatus(address, 1, value)) {
    return g_cpu->afterStatusRead(address, value);
  }
  return g_cpu->afterRead(g_chip->read(address, 1));
}
void write(uint32_t address, uint32_t value, unsigned size = 4) {
  g_chip->write(address, value, size);
  g_cpu->afterWrite();
}
// PIT1's handler: reads the port C flags three times, as PORTC_IRQHandler does (the same value each time:
// no busy-wait), then clears its timer flag.
void pit1Handler() {
  for (int i = 0; i < 3; ++i) {
    read(kPortcIsfr);
  }
  write(kPitTflg1, 1);
}

struct WaitCase {
  const char* shape;
  bool status;  // polls UART1 S1 (a status register) instead of PIT0's flag
  bool counting;
  uint32_t limit;    // polls of a counting wait
  bool interrupted;  // PIT1 interrupts every 300 cycles
  uint64_t reads;    // register reads the marked wait makes (PIT1's handler's included)
  uint64_t polls;    // polls a counting wait counted
  uint64_t cycles;   // model time of the wait
  uint64_t handlerEntries;
};
void PrintTo(const WaitCase& c, std::ostream* os) {
  *os << c.shape;
}

class WaitRule : public ::testing::TestWithParam<WaitCase> {
 protected:
  void SetUp() override {
    g_chip = &chip;
    g_cpu = &cpu;
    g_reads = 0;
    table.fill(defaultHandler);
    table[16 + 31] = pit1Handler;
    cpu.setVectorTable(table.data(), defaultHandler);
  }
  struct Outcome {
    uint64_t reads, polls, cycles, entries;
  };
  // The loop as the firmware writes it: PIT0's flag, set 1000 cycles after the timer starts, or UART1's
  // TDRE, set 1000 cycles after TE (when the idle preamble has gone and the byte waiting behind it moves
  // to the shift register), polled until it shows (or, counting, at most `limit` times), with the mark or
  // read by read.
  Outcome wait(const WaitCase& c, bool marked) {
    write(kScgc5, 0x800);
    write(kScgc6, 0x00800000u);
    write(kPitMcr, 0);
    write(kPitLdval0, 999);
    if (c.interrupted) {
      write(0xE000E100u, 1u << 31);
      write(kPitLdval1, 299);
      write(kPitTctrl1, 3);  // TEN, TIE
    }
    uint32_t address = kPitTflg0;
    uint32_t done = 1;
    if (c.status) {
      // SBR 6, BRFA 8: a character of 5 x (32 x 6 + 8) = 1000 bus cycles.
      write(kScgc4, sir::kUartGate[1].mask);
      write(kUart1 + ur::kBdh, 0, 1);
      write(kUart1 + ur::kBdl, 6, 1);
      write(kUart1 + ur::kC4, 8, 1);
      write(kUart1 + ur::kC2, ur::kTe, 1);
      write(kUart1 + ur::kD, 0x55, 1);  // behind the preamble: TDRE clear
      address = kUart1 + ur::kS1;
      done = ur::kTdre;
    } else {
      write(kPitTctrl0, 1);
    }
    const auto poll = [&] { return c.status ? readByte(address) : read(address); };
    const uint64_t start = g_chip->now();
    g_reads = 0;
    uint64_t polls = 0;
    if (c.counting) {
      for (uint32_t n = 0; n < c.limit; ++n, ++polls) {
        if ((poll() & done) != 0) {
          break;
        }
        if (marked) {
          const uint32_t more = g_cpu->pollAgain(c.limit - 1u - n);
          n += more;
          polls += more;
        }
      }
    } else {
      while ((poll() & done) == 0) {
        if (marked) {
          g_cpu->pollAgain(UINT32_MAX);
        }
      }
    }
    return {g_reads, polls, g_chip->now() - start, g_cpu->entries(31)};
  }
  linecar::chip::Chip chip;
  linecar::chip::HostCpu cpu{chip};
  std::array<linecar::chip::HostCpu::Handler, 256> table{};
};

TEST_P(WaitRule, CostsItsReadsAndTakesTheModelTimeOfTheLoopReadByRead) {
  const WaitCase& c = GetParam();
  const Outcome marked = wait(c, true);
  EXPECT_EQ(marked.reads, c.reads);
  EXPECT_EQ(marked.polls, c.polls);
  EXPECT_EQ(marked.cycles, c.cycles);
  EXPECT_EQ(marked.entries, c.handlerEntries);
  // The same loop without the mark, on a fresh chip: every poll a read.
  linecar::chip::Chip plainChip;
  linecar::chip::HostCpu plainCpu{plainChip};
  g_chip = &plainChip;
  g_cpu = &plainCpu;
  plainCpu.setVectorTable(table.data(), defaultHandler);
  const Outcome plain = wait(c, false);
  EXPECT_EQ(plain.cycles, marked.cycles);
  EXPECT_EQ(plain.polls, marked.polls);
  EXPECT_EQ(plain.entries, marked.entries);
  EXPECT_GT(plain.reads, marked.reads);
}

// PIT0's flag rises 1000 cycles after TEN, which is 4 cycles (its write) before the wait starts: the wait's
// reads fall at 0, 4, ... 996 from its start, the one at 996 sees the flag, the wait ends at 1000.
INSTANTIATE_TEST_SUITE_P(
    Loops, WaitRule,
    ::testing::Values(
        // Nothing but the event: one read before the skip, one that sees the flag.
        WaitCase{"non-counting", false, false, 0, false, 2, 0, 1000, 0},
        // 250 polls counted, two of them reads.
        WaitCase{"counting, the flag in time", false, true, 1000, false, 2, 249, 1000, 0},
        // The limit comes first: 100 polls, one read, 400 cycles.
        WaitCase{"counting, timed out", false, true, 100, false, 1, 100, 400, 0},
        // PIT1 every 300 cycles: after each of its handlers (3 ISFR reads, one write: 28 cycles with the
        // entry) one read of the wait; the handlers' time is not polling time, the flag comes when it comes.
        WaitCase{"non-counting, interrupted", false, false, 0, true, 2 + 3 * 4, 0, 1000, 3},
        WaitCase{"counting, interrupted", false, true, 1000, true, 2 + 3 * 4, 249 - 3 * 7, 1000, 3},
        // UART1 S1 from 8 cycles after TE: TDRE shows at 1000, to the read at 992 of the wait. On a status
        // register the read after each handler is made inside the skip, which goes on, so the loop makes
        // two reads in all, the handlers theirs; the polls and the model time are those read by read.
        WaitCase{"status, non-counting", true, false, 0, false, 2, 0, 996, 0},
        WaitCase{"status, counting", true, true, 1000, false, 2, 248, 996, 0},
        WaitCase{"status, counting, timed out", true, true, 100, false, 1, 100, 400, 0},
        WaitCase{"status, non-counting, interrupted", true, false, 0, true, 2 + 3 * 3, 0, 996, 3},
        WaitCase{"status, counting, interrupted", true, true, 1000, true, 2 + 3 * 3, 248 - 3 * 7, 996, 3},
        // Interrupted while the count runs out: the reads after the handlers count as its polls.
        WaitCase{"status, counting, interrupted, timed out", true, true, 150, true, 1 + 2 * 3, 150, 656, 2}),
    [](const ::testing::TestParamInfo<WaitCase>& info) {
      std::string name;
      for (const char* c = info.param.shape; *c != 0; ++c) {
        if (std::isalnum(static_cast<unsigned char>(*c))) {
          name += *c;
        }
      }
      return name;
    });

TEST_F(HostCpu, ReadsThatAreNoWaitAreNeverSkipped) {
  // Three reads of the same flag register with the same value, and an event due in 100 cycles: no mark,
  // so each is a read at its own time.
  linecar::chip::Event event([] {});
  chip.clock().schedule(event, chip.now() + 100);
  write(kScgc5, 0x800);
  const uint64_t start = chip.now();
  for (int i = 0; i < 3; ++i) {
    read(kPortcIsfr);
  }
  EXPECT_EQ(chip.now() - start, 3 * linecar::chip::HostCpu::kCyclesPerAccess);
  EXPECT_TRUE(event.armed());
}

TEST_F(HostCpu, AMarkedWaitThatNothingCanEndIsNotModelled) {
  write(kScgc5, 0x800);
  read(kPortcIsfr);
  EXPECT_THROW(cpu.pollAgain(UINT32_MAX), linecar::chip::NotModelled);
}

// A marked wait that nothing else ends runs into the deadline, at the first read of its grid at or past it;
// once the deadline is cleared, the same wait has nothing to stop at.
TEST_F(HostCpu, AMarkedWaitEndsAtTheDeadlineAndNotAtOneCleared) {
  write(kScgc5, 0x800);
  const uint64_t start = chip.now();
  cpu.setDeadline(start + 41);
  read(kPortcIsfr);
  EXPECT_THROW(cpu.pollAgain(UINT32_MAX), linecar::chip::RunEnded);
  EXPECT_EQ(chip.now(), start + 44);

  cpu.setDeadline(chip.now() + 40);
  cpu.clearDeadline();
  read(kPortcIsfr);
  EXPECT_THROW(cpu.pollAgain(UINT32_MAX), linecar::chip::NotModelled);
}

}  // namespace

// A time rule's charge for code between accesses lands before the next access: an event that falls due
// within it fires, and the interrupt it raises is taken, before that access; the handler's own charge lands
// before its return.
TEST_F(HostCpu, AChargeLandsBeforeTheNextAccessInTheOrderOfItsEvents) {
  table[16 + 33] = [] {
    g_log.push_back("same at " + std::to_string(g_chip->now()));
    g_chip->nvic().setLine(33, false);
    g_cpu->charge(30);
  };
  linecar::chip::Event rise([this] { chip.nvic().setLine(33, true); });
  chip.clock().schedule(rise, 10);
  cpu.charge(20);
  EXPECT_EQ(cpu.pendingCharge(), 20u);
  EXPECT_EQ(chip.now(), 0u) << "nothing moves before the next access";
  cpu.beforeAccess();
  access();
  g_log.push_back("access done at " + std::to_string(chip.now()));
  // The line rises at 10 inside the charge, is taken at its end (20) with the 12-cycle entry; the handler's
  // 30 land before the return, then the access costs its 4.
  EXPECT_EQ(g_log, (std::vector<std::string>{"same at 32", "access done at 66"}));
  EXPECT_EQ(cpu.pendingCharge(), 0u);
}
