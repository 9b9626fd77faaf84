// The emulator front end on its own test image: interrupts through the chip's NVIC and PIT models with
// nesting, a soft-double result that preemption must not corrupt, cycles of loops, divides and tail-chains,
// busy-wait and WFI skipping, per-handler counts, the stack's high-water mark, and the faults that stop a
// run.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "emu/elf_image.h"
#include "emu/emulator.h"
#include "sim/chip/chip.h"
#include "tests/emu/test_image_scenarios.h"

namespace {

const linecar::emu::ElfImage& testImage() {
  static const linecar::emu::ElfImage image = linecar::emu::ElfImage::load(EMU_TEST_IMAGE);
  return image;
}

void select(linecar::emu::Emulator& e, TestImageScenario scenario) {
  const uint32_t value = static_cast<uint32_t>(scenario);
  e.writeMemory(testImage().symbol("scenario").address, &value, sizeof value);
}

class TestImage : public ::testing::Test {
 protected:
  linecar::emu::Emulator& start(TestImageScenario scenario) {
    emulator = std::make_unique<linecar::emu::Emulator>(chip, testImage());
    select(*emulator, scenario);
    return *emulator;
  }
  linecar::emu::HandlerFigures handler(const std::string& name) {
    for (const linecar::emu::HandlerFigures& h : emulator->handlers()) {
      if (h.name == name) {
        return h;
      }
    }
    ADD_FAILURE() << name << " was never entered";
    return {};
  }
  uint32_t word(const char* symbol) { return emulator->read<uint32_t>(symbol); }
  // The tail-chain scenario with its own interrupts masked, run to its end, and PIT3 (IRQ 33) made more
  // urgent than PIT2: the start of the late-arrival cases.
  linecar::emu::Emulator& startWithPit3MoreUrgent() {
    linecar::emu::Emulator& e = start(kTailChain);
    const uint32_t none = 0;
    e.writeMemory(testImage().symbol("pend_mask").address, &none, sizeof none);
    EXPECT_TRUE(e.runTo(testImage().symbol("tail_chain_done").address, 100'000));
    chip.write(kIpPit3, 0x10, 1);
    return e;
  }
  static constexpr uint32_t kIspr1 = 0xE000E204u, kIpPit3 = 0xE000E400u + 33;

  linecar::chip::Chip chip;
  std::unique_ptr<linecar::emu::Emulator> emulator;
};

// The image's computation, on the host: IEEE double arithmetic gives the same bits as libgcc's soft float.
double expectedSoftDouble() {
  double acc = 0.0;
  for (int i = 1; i <= 3000; ++i) {
    acc = acc * 0.999 + static_cast<double>(i) / 7.0;
  }
  return acc;
}

TEST_F(TestImage, RunToStopsBeforeTheFirstInstructionOfMain) {
  linecar::emu::Emulator& e = start(kInterrupts);
  const uint32_t main = testImage().symbol("main").address;
  ASSERT_TRUE(e.runTo(main, 10'000));
  EXPECT_EQ(e.pc(), main);
  EXPECT_EQ(word("finished"), 0u);
  EXPECT_EQ(word("data_word"), 0x12345678u) << "the reset path copied .data from its flash image";

  const uint64_t before = chip.now();
  EXPECT_FALSE(e.runTo(testImage().symbol("timed_sequence").address, 10'000)) << "never called here";
  EXPECT_GE(chip.now(), before + 10'000);
}

TEST_F(TestImage, ASegmentOutsideTheFlashIsRefused) {
  std::ifstream in(EMU_TEST_IMAGE, std::ios::binary);
  std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  uint32_t phoff;
  std::memcpy(&phoff, file.data() + 28, 4);
  const uint32_t ram = 0x20000000u;
  std::memcpy(file.data() + phoff + 12, &ram, 4);  // the code segment's load address
  const linecar::emu::ElfImage moved = linecar::emu::ElfImage::parse(file, "moved.elf");
  try {
    linecar::emu::Emulator e(chip, moved);
    ADD_FAILURE() << "programmed";
  } catch (const linecar::emu::ImageError& error) {
    EXPECT_NE(std::string(error.what()).find("outside the 128 KiB flash"), std::string::npos) << error.what();
  }
}

TEST_F(TestImage, NestedTimerInterruptsLeaveThePreemptedSoftDoubleIntact) {
  linecar::emu::Emulator& e = start(kInterrupts);
  e.run(8'000'000);
  ASSERT_EQ(word("finished"), 1u);
  EXPECT_EQ(e.read<double>("result"), expectedSoftDouble());

  EXPECT_GT(word("preemptions"), 0u) << "PIT1 (priority 1) preempts PIT0 (priority 2)";
  EXPECT_EQ(e.maxNesting(), 2);
  const linecar::emu::HandlerFigures pit0 = handler("PIT0_IRQHandler");
  const linecar::emu::HandlerFigures pit1 = handler("PIT1_IRQHandler");
  EXPECT_EQ(pit0.exception, 16 + 30);
  EXPECT_EQ(pit1.exception, 16 + 31);
  EXPECT_LE(pit0.entries - word("pit0_entries"), 1u) << "the last entry perhaps still running";
  EXPECT_LE(pit1.entries - word("pit1_entries"), 1u) << "the last entry perhaps still running";
  // Every expiry is taken, the last perhaps not yet.
  EXPECT_LE(chip.pit().expiries(0) - pit0.entries, 1u);
  EXPECT_LE(chip.pit().expiries(1) - pit1.entries, 1u);
  EXPECT_EQ(e.instructions(), e.threadInstructions() + pit0.instructions + pit1.instructions);
  EXPECT_EQ(chip.now(), e.executedCycles() + e.skippedCycles()) << "model time is work or waiting";
  EXPECT_GT(e.stackHighWater(), 0u);
  EXPECT_LE(e.stackHighWater(), e.stackSize());
}

TEST_F(TestImage, RunsInSlicesBehaveExactlyAsOneRun) {
  start(kInterrupts).run(3'000'000);
  const double whole = emulator->read<double>("result");
  const uint64_t instructions = emulator->instructions();
  const uint64_t cycles = emulator->executedCycles();
  const uint64_t entries = handler("PIT1_IRQHandler").entries;
  const uint64_t now = chip.now();

  linecar::chip::Chip fresh;
  linecar::emu::Emulator sliced(fresh, testImage());
  select(sliced, kInterrupts);
  while (fresh.now() < now) {
    sliced.run(std::min<uint64_t>(997, now - fresh.now()));
  }
  EXPECT_EQ(fresh.now(), now);
  EXPECT_EQ(sliced.read<double>("result"), whole);
  EXPECT_EQ(sliced.instructions(), instructions);
  EXPECT_EQ(sliced.executedCycles(), cycles);
  for (const linecar::emu::HandlerFigures& h : sliced.handlers()) {
    if (h.name == "PIT1_IRQHandler") {
      EXPECT_EQ(h.entries, entries);
    }
  }
}

// A run that ends inside a skipped busy-wait goes on skipping in the next: the poll is not run again.
TEST_F(TestImage, RunsInSlicesSkipABusyWaitAsOneRun) {
  start(kPolling).run(495'000);
  const uint64_t instructions = emulator->instructions();
  const uint64_t skipped = emulator->skippedCycles();

  linecar::chip::Chip fresh;
  linecar::emu::Emulator sliced(fresh, testImage());
  select(sliced, kPolling);
  while (fresh.now() < chip.now()) {
    sliced.run(std::min<uint64_t>(997, chip.now() - fresh.now()));
  }
  EXPECT_EQ(sliced.read<uint32_t>("polls_done"), word("polls_done"));
  EXPECT_EQ(sliced.instructions(), instructions);
  EXPECT_EQ(sliced.skippedCycles(), skipped);
}

TEST_F(TestImage, ExceptionEntryAndReturnKeepTheCallerSavedRegistersOnAMisalignedStack) {
  linecar::emu::Emulator& e = start(kPreservation);
  e.run(100'000);
  ASSERT_EQ(word("finished"), 1u);
  EXPECT_EQ(word("registers_intact"), 1u);
  EXPECT_GE(handler("PIT1_IRQHandler").entries, 3u);
}

TEST_F(TestImage, ALoopCostsItsInstructionsAndTheRefillOfEachTakenBranch) {
  linecar::emu::Emulator& e = start(kCounting);
  e.run(100'000);
  ASSERT_EQ(word("finished"), 1u);
  // Between the reads: 99 passes of subs/add.w/bne (3 cycles), the ldr (2) and b (1) after the loop, and a
  // refill of 1 + the flash wait state after each of the 99 taken bne.
  EXPECT_EQ(word("counted_cycles"), 99u * 3 + 2 + 1 + 99 * (1 + linecar::emu::kFlashWaitStates));
}

TEST_F(TestImage, ADivideCostsCyclesByItsOperands) {
  linecar::emu::Emulator& e = start(kDividing);
  e.run(100'000);
  ASSERT_EQ(word("finished"), 1u);
  const uint32_t around = 2 + 1 + 2 + 4;  // refill, b, refill, the block of the second read
  const uint32_t operands[3][2] = {{5, 10}, {100, 10}, {0xFFFFFFFFu, 1}};
  for (int i = 0; i < 3; ++i) {
    const uint32_t divide = linecar::emu::ThumbTiming::divide(operands[i][0], operands[i][1], false);
    const std::vector<uint8_t> bytes = e.readMemory(testImage().symbol("divide_cycles").address + 4 * i, 4);
    uint32_t counted;
    std::memcpy(&counted, bytes.data(), 4);
    EXPECT_EQ(counted, divide + around) << operands[i][0] << " / " << operands[i][1];
  }
}

// Two handlers pending at once: the second follows the first's return by a tail-chain of 6 cycles instead of
// a return and an entry (24).
TEST_F(TestImage, APendingHandlerTailChainsOntoTheReturn) {
  const auto timeToDone = [this](uint32_t pending) {
    linecar::chip::Chip fresh;
    linecar::emu::Emulator e(fresh, testImage());
    select(e, kTailChain);
    e.writeMemory(testImage().symbol("pend_mask").address, &pending, sizeof pending);
    EXPECT_TRUE(e.runTo(testImage().symbol("tail_chain_done").address, 100'000));
    return fresh.now();
  };
  const uint64_t one = timeToDone(1);
  const uint64_t two = timeToDone(3);
  const uint64_t handler = 3 + 1 + 2 + 2 + 1;  // literal load, movs, str, ldr after a store, bx
  EXPECT_EQ(two - one, linecar::emu::kTailChainCycles + handler);
}

// PIT3 made more urgent than PIT2 and pending 5 cycles into PIT2's entry: a late arrival. It runs in PIT2's
// place on the one frame (no nesting), and PIT2 follows by a tail-chain; each handler's own cycles are an
// entry, its five instructions and a return, as any entry's.
TEST_F(TestImage, OneArrivingDuringAnEntryRunsInItsPlaceAndTheDisplacedOneFollows) {
  linecar::emu::Emulator& e = startWithPit3MoreUrgent();
  ASSERT_FALSE(HasFailure());
  chip.write(kIspr1, 1u, 4);  // PIT2
  linecar::chip::Event late([this] { chip.write(kIspr1, 2u, 4); });
  chip.clock().schedule(late, chip.now() + 5);
  e.run(1000);
  const uint64_t own =
      linecar::emu::kExceptionEntryCycles + (3 + 1 + 2 + 2 + 1) + linecar::emu::kExceptionReturnCycles;
  for (const char* name : {"PIT2_IRQHandler", "PIT3_IRQHandler"}) {
    const linecar::emu::HandlerFigures h = handler(name);
    EXPECT_EQ(h.entries, 1u) << name;
    EXPECT_EQ(h.instructions, 5u) << name;
    EXPECT_EQ(h.cycles, own) << name;
  }
  EXPECT_EQ(e.maxNesting(), 1) << "one frame";
  EXPECT_FALSE(chip.nvic().pending(32) || chip.nvic().pending(33));
  // Outside thread mode: the entry, the switch (what a nested entry cost), PIT3, the displaced entry's
  // tail-chain (what the return into its unrun handler cost), PIT2, the return. Taken in order instead (PIT3
  // pending first) it would be 12 + 9 + 6 + 9 + 12.
  EXPECT_EQ(e.executedCycles() - e.threadCycles(), 12u + 12 + 9 + 12 + 9 + 12);
}

// The walk of kMasking with IRQ 35 pending: at which of its stages the interrupt is taken. PRIMASK and
// BASEPRI are read again only after a block that writes them has run; each stage is such a block, or (8) one
// whose start took the interrupt before its CPSID ran.
TEST_F(TestImage, APendingInterruptIsTakenWherePrimaskAndBasepriLetItIn) {
  struct Stage {
    uint32_t stage;
    const char* what;
    bool taken;
  };
  const Stage stages[] = {
      {1, "CPSID i", false},
      {2, "BASEPRI 0x40 over priority 0x40", false},
      {3, "CPSIE i under BASEPRI", false},
      {4, "MSR CONTROL", false},
      {5, "BASEPRI_MAX 0x20", false},
      {6, "BASEPRI_MAX 0x60, ignored", false},
      {7, "BASEPRI 0", true},
      {8, "pending before a block starting with CPSID", true},
      {9, "pending after that CPSID ran", false},
      {10, "CPSIE i", true},
      {11, "pending under PRIMASK for good", false},
  };
  linecar::emu::Emulator& e = start(kMasking);
  e.run(20'000);
  ASSERT_EQ(word("mask_stage"), 11u);
  const auto log = e.read<std::array<uint32_t, 8>>("pended_log");
  const uint32_t entries = std::min<uint32_t>(word("pended_entries"), 8);
  for (const Stage& s : stages) {
    const bool taken = std::count(log.begin(), log.begin() + entries, s.stage) == 1;
    EXPECT_EQ(taken, s.taken) << "stage " << s.stage << ": " << s.what;
  }
  EXPECT_EQ(word("pended_entries"), 3u);
}

// A wait on UART1 S1, whose reads repeat, that an interrupt comes in at: the first pass after the return is
// counted without running when the frame comes back as stacked, and runs when it does not. Here the handler
// points the stacked r0 at a word with RDRF set, and the wait ends at that pass, as on a traced chip, where
// every pass runs.
TEST_F(TestImage, AWaitAnInterruptChangedTheFrameOfRunsItsNextPass) {
  struct Outcome {
    uint32_t released;
    uint64_t instructions;
    uint64_t now;
    uint64_t executed;
    bool operator==(const Outcome&) const = default;
  };
  const auto outcome = [](bool traced) {
    linecar::chip::Chip c;
    if (traced) {
      c.startTrace();
    }
    linecar::emu::Emulator e(c, testImage());
    select(e, kResumedWait);
    linecar::chip::Event release([&c] { c.write(0xE000E204u, 1u << 4, 4); });  // NVIC_ISPR1: IRQ 36
    c.clock().schedule(release, 5000);                                         // well into the wait
    e.run(10'000);
    return Outcome{e.read<uint32_t>("released"), e.instructions(), c.now(), e.executedCycles()};
  };
  const Outcome known = outcome(false);
  const Outcome ran = outcome(true);
  EXPECT_EQ(known.released, 1u);
  EXPECT_TRUE(known == ran) << known.instructions << " instructions, " << known.executed << " cycles against "
                            << ran.instructions << ", " << ran.executed;
}

// A run that ends at a handler's first block start, and a more urgent interrupt made pending before the next:
// it still arrives late (in the entered one's place, on its frame), as the core would take it.
TEST_F(TestImage, ALateArrivalAcrossTheEndOfARunTakesTheEnteredOnesPlace) {
  linecar::emu::Emulator& e = startWithPit3MoreUrgent();
  ASSERT_FALSE(HasFailure());
  chip.write(kIspr1, 1u, 4);                   // PIT2
  e.run(linecar::emu::kExceptionEntryCycles);  // its entry, up to its handler's first block start
  chip.write(kIspr1, 2u, 4);                   // PIT3
  e.run(1000);
  EXPECT_EQ(handler("PIT2_IRQHandler").entries, 1u);
  EXPECT_EQ(handler("PIT3_IRQHandler").entries, 1u);
  EXPECT_EQ(e.maxNesting(), 1) << "one frame";
}

TEST_F(TestImage, HandlerFiguresCountTheInstructionsOfEachEntry) {
  linecar::emu::Emulator& e = start(kCounting);
  e.run(100'000);
  const linecar::emu::HandlerFigures pit3 = handler("PIT3_IRQHandler");
  EXPECT_GE(pit3.entries, 90u) << "every 1000 cycles, main asleep in WFI";
  EXPECT_EQ(pit3.maxPerEntry, 5u);
  EXPECT_EQ(pit3.instructions, 5u * pit3.entries);
  // ldr r0, =literal 3 (the flash wait), movs 1, str 2, ldr after a store 2, bx lr 1; entry and return 12.
  const uint64_t ownCycles = 9;
  const uint64_t entry =
      linecar::emu::kExceptionEntryCycles + ownCycles + linecar::emu::kExceptionReturnCycles;
  EXPECT_EQ(pit3.maxCycles, entry);
  EXPECT_EQ(pit3.maxCyclesPerEntry, entry);
  EXPECT_EQ(pit3.cycles, entry * pit3.entries);
  EXPECT_EQ(e.handlerCycles(), pit3.entries * entry);
  EXPECT_EQ(e.entryCycles(pit3.exception), (std::map<uint64_t, uint64_t>{{entry, pit3.entries}}));
  const std::vector<linecar::emu::FunctionFigures> functions = e.functions();
  const auto own =
      std::find_if(functions.begin(), functions.end(),
                   [](const linecar::emu::FunctionFigures& f) { return f.name == "PIT3_IRQHandler"; });
  ASSERT_NE(own, functions.end());
  EXPECT_EQ(own->calls, pit3.entries);
  EXPECT_EQ(own->instructions, pit3.instructions);
  EXPECT_EQ(own->cycles, 9 * pit3.entries);
  EXPECT_GT(e.skippedCycles(), 80'000u) << "WFI sleeps to the next timer expiry";
}

// 50 periods of 10000 cycles polled with interrupts masked: the skip must land on each expiry, neither
// before (a lost poll) nor after (time gained).
TEST_F(TestImage, BusyWaitSkipsExactlyToEachTimerExpiry) {
  linecar::emu::Emulator& e = start(kPolling);
  e.run(495'000);
  EXPECT_EQ(word("polls_done"), 49u);
  e.run(10'000);
  EXPECT_EQ(word("polls_done"), 50u);
  EXPECT_GT(e.skippedCycles(), 450'000u);
  EXPECT_LT(e.instructions(), 50'000u);
  const std::vector<linecar::emu::FunctionFigures> functions = e.functions();
  const auto poll =
      std::find_if(functions.begin(), functions.end(),
                   [](const linecar::emu::FunctionFigures& f) { return f.name == "wait_until_set"; });
  ASSERT_NE(poll, functions.end());
  EXPECT_EQ(poll->calls, 50u) << "the polling loop's jumps back to the first instruction are no calls";
}

TEST_F(TestImage, StackHighWaterMarkIsTheDeepestWordWritten) {
  linecar::emu::Emulator& e = start(kDeepStack);
  e.run(200'000);
  ASSERT_EQ(word("finished"), 1u);
  EXPECT_EQ(e.stackHighWater(), e.stackTop() - word("deepest_sp"));
  EXPECT_GT(e.stackHighWater(), 21u * 100u);
  EXPECT_EQ(e.stackTop(), 0x20002000u);
  EXPECT_EQ(e.stackSize(), 0x800u);
}

TEST_F(TestImage, StackPerContextCountsEachHandlersOwnUseAndKeepsTheHighWaterMark) {
  start(kInterrupts).run(3'000'000);
  const uint32_t unmeasured = emulator->stackHighWater();

  linecar::chip::Chip fresh;
  linecar::emu::Emulator e(fresh, testImage());
  select(e, kInterrupts);
  e.measureStackPerContext();
  e.run(3'000'000);
  EXPECT_EQ(e.stackHighWater(), unmeasured) << "painting again loses nothing of the deepest word";
  uint32_t thread = 0, pit0 = 0, pit1 = 0;
  for (const linecar::emu::StackUse& u : e.stackUse()) {
    (u.exception == 0 ? thread : u.name == "PIT0_IRQHandler" ? pit0 : pit1) = u.bytes;
  }
  EXPECT_GT(thread, 0u);
  EXPECT_GE(pit0, 32u) << "its exception frame at least";
  // PIT1's handler needs no stack of its own: its frame, and the word that 8-aligns it when the
  // preempted code's stack pointer was not.
  EXPECT_TRUE(pit1 == 32u || pit1 == 36u) << pit1;
  EXPECT_LE(e.stackHighWater(), thread + pit0 + pit1) << "no run goes deeper than its contexts nested";
}

TEST_F(TestImage, StackPerContextOfThreadModeIsItsDeepestWord) {
  linecar::emu::Emulator& e = start(kDeepStack);
  e.measureStackPerContext();
  e.run(200'000);
  ASSERT_EQ(word("finished"), 1u);
  const std::vector<linecar::emu::StackUse> use = e.stackUse();
  ASSERT_EQ(use.size(), 1u);
  EXPECT_EQ(use[0].name, "thread mode");
  EXPECT_EQ(use[0].bytes, e.stackTop() - word("deepest_sp"));
}

struct FaultCase {
  TestImageScenario scenario;
  std::vector<std::string> message;
};

class Faults : public TestImage, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(Faults, StopTheRunWithAMessageNamingTheCause) {
  linecar::emu::Emulator& e = start(GetParam().scenario);
  try {
    e.run(100'000);
    FAIL() << "the run went on";
  } catch (const linecar::emu::Fault& fault) {
    const std::string what = fault.what();
    for (const std::string& part : GetParam().message) {
      EXPECT_NE(what.find(part), std::string::npos) << what << "\n  lacks: " << part;
    }
  }
  EXPECT_EQ(word("finished"), 0u);
  const uint64_t stoppedAt = chip.now();
  EXPECT_THROW(e.run(1000), linecar::emu::Fault) << "a stopped run stays stopped";
  EXPECT_EQ(chip.now(), stoppedAt);
}

INSTANTIATE_TEST_SUITE_P(
    TestImage, Faults,
    ::testing::Values(FaultCase{kUnhandledInterrupt, {"IRQ 40", "Default_Handler", "thread mode"}},
                      FaultCase{kUnmappedRead, {"read of unmapped memory", "0x60000000"}},
                      FaultCase{kClosedGate, {"0x40037000", "clock gate", "SIM_SCGC6 bit 23"}},
                      FaultCase{kFlashWrite, {"write to flash", "0x00001000"}},
                      FaultCase{kDefaultHandlerCall, {"reached Default_Handler"}},
                      FaultCase{kUndefinedInstruction, {"the core stopped", "Invalid instruction"}},
                      FaultCase{kProcessStack, {"thread mode on the process stack is not modelled"}}));

}  // namespace
