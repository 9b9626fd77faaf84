// The host core: preemption only by a more urgent interrupt, PRIMASK, tail-chaining, the default handler,
// the time budget and busy-wait skipping.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/chip/chip.h"
#include "sim/chip/gpio_regs.h"
#include "sim/chip/host_cpu.h"
#include "sim/chip/nvic_regs.h"

namespace {

constexpr uint32_t kIser0 = chip::nvic_regs::kBase + chip::nvic_regs::kIser, kIser1 = kIser0 + 4;
constexpr uint32_t kIp = chip::nvic_regs::kBase + chip::nvic_regs::kIp;

chip::Chip* g_chip = nullptr;
chip::HostCpu* g_cpu = nullptr;
std::vector<std::string> g_log;

// A register access as the host build makes one.
void access() {
  g_chip->read(chip::gpio_regs::kBase[0] + chip::gpio_regs::kPdor, 4);
  g_cpu->afterAccess();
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
  chip::Chip chip;
  chip::HostCpu cpu{chip};
  std::array<chip::HostCpu::Handler, 256> table{};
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
  table[16 + 43] = [] {
    g_log.push_back("low in");
    g_chip->nvic().setLine(43, false);
  };
  chip::Event rise([this] { chip.nvic().setLine(33, true); });
  chip.clock().schedule(rise, chip.now() + chip::HostCpu::kCyclesPerAccess + 5);
  chip.nvic().setLine(43, true);
  access();
  EXPECT_EQ(g_log, (std::vector<std::string>{"same", "low in"}));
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
  } catch (const chip::UnexpectedInterrupt& e) {
    EXPECT_EQ(e.irq(), 19);
  }
}

TEST_F(HostCpu, DeadlineEndsTheRunAndBusyWaitsSkipToTheNextEvent) {
  chip::Event event([] {});
  chip.clock().schedule(event, 100000);
  cpu.setDeadline(200000);
  access();
  access();
  access();  // the same read a third time: a poll
  EXPECT_EQ(chip.now(), 100000u);
  EXPECT_THROW(
      {
        for (;;) {
          access();
        }
      },
      chip::RunEnded);
  EXPECT_EQ(chip.now(), 200000u);
}

}  // namespace
