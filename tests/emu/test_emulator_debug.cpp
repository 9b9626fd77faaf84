// Debugging the emulated core: a halted, stepped or breakpointed run ends exactly as a free one (soft-double
// routines with IT blocks and nested interrupts on the test image, telemetry bytes on the real image),
// interrupts that become pending while stepping are taken, watchpoints stop after the access, and the
// debugger's memory access reaches registers through the chip model.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "emu/elf_image.h"
#include "emu/emulator.h"
#include "sim/board/car_board.h"
#include "sim/board/push_button.h"
#include "sim/chip/chip.h"
#include "sim/world/closed_loop.h"
#include "sim/world/track.h"
#include "tests/emu/test_image_scenarios.h"

namespace {

using linecar::emu::DebugStop;
using linecar::emu::Resume;
using linecar::emu::StopCause;

// The image loads on the first call and lives until the process ends, so emulators and symbol
// references taken from it stay valid across tests.
const linecar::emu::ElfImage& testImage() {
  static const linecar::emu::ElfImage image = linecar::emu::ElfImage::load(EMU_TEST_IMAGE);
  return image;
}

// A debugger that answers every halt through a function and counts the stops by cause.
class Scripted : public linecar::emu::Debugger {
 public:
  explicit Scripted(std::function<Resume(const DebugStop&)> answer) : answer_(std::move(answer)) {}
  // Counts before it answers, so a function that looks at the counts already finds the current
  // stop among them.
  Resume halted(const DebugStop& stop) override {
    ++stops[static_cast<int>(stop.cause)];
    return answer_(stop);
  }
  bool poll() override { return false; }
  uint64_t count(StopCause cause) const { return stops[static_cast<int>(cause)]; }
  // Indexed by the numeric value of StopCause, which must therefore stay within 0..3.
  uint64_t stops[4] = {};

 private:
  std::function<Resume(const DebugStop&)> answer_;
};

// What a run of the test image ends with.
struct Outcome {
  uint64_t now;
  uint64_t instructions;
  uint32_t finished;
  double result;
  uint32_t pit0Entries;
  uint32_t pit1Entries;
  // Compares member by member and exactly, the double included: a result off by one bit in its
  // last place fails, and a NaN would not even equal itself.
  bool operator==(const Outcome&) const = default;
};

// Lets a failed EXPECT_EQ print both outcomes as text rather than as raw bytes.
std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  return out << "now " << o.now << ", " << o.instructions << " instructions, finished " << o.finished
             << ", result " << o.result << ", PIT0 " << o.pit0Entries << ", PIT1 " << o.pit1Entries;
}

// Each test gets a fresh chip and core, with model time at 0 and nothing executed yet.
class Debugging : public ::testing::Test {
 protected:
  Debugging() : emulator(chip, testImage()) {}
  // Must come before the first run, so that the image finds its scenario when it starts. The
  // variable is written as four raw bytes.
  void select(TestImageScenario scenario) {
    const uint32_t value = static_cast<uint32_t>(scenario);
    emulator.writeMemory(testImage().symbol("scenario").address, &value, sizeof value);
  }
  // The members are filled by position, in the same order as in freeRun; a change to one has to be
  // made in the other, or the comparison mixes up fields.
  Outcome outcome() {
    return Outcome{chip.now(),
                   emulator.instructions(),
                   emulator.read<uint32_t>("finished"),
                   emulator.read<double>("result"),
                   emulator.read<uint32_t>("pit0_entries"),
                   emulator.read<uint32_t>("pit1_entries")};
  }
  // Symbol addresses compare directly with a stop's pc: they come without the Thumb bit that
  // vector table entries carry.
  uint32_t address(const char* symbol) { return testImage().symbol(symbol).address; }

  // Declared before the emulator because members are constructed in this order and the emulator's
  // constructor takes the chip.
  linecar::chip::Chip chip;
  linecar::emu::Emulator emulator;
};

constexpr uint64_t kWholeRun = 8'000'000;  // the soft-double computation under interrupts ends before this

// The free run of the soft-double computation under nested PIT interrupts.
Outcome freeRun(uint64_t cycles) {
  // A chip and core of its own, with no debugger attached, so the reference shares nothing with
  // the fixture except the image.
  linecar::chip::Chip chip;
  linecar::emu::Emulator e(chip, testImage());
  // The same scenario the tests select; a test that compares with this run must select kInterrupts
  // too.
  const uint32_t scenario = kInterrupts;
  e.writeMemory(testImage().symbol("scenario").address, &scenario, sizeof scenario);
  e.run(cycles);
  return Outcome{chip.now(),
                 e.instructions(),
                 e.read<uint32_t>("finished"),
                 e.read<double>("result"),
                 e.read<uint32_t>("pit0_entries"),
                 e.read<uint32_t>("pit1_entries")};
}

TEST_F(Debugging, HaltBeforeTheFirstInstructionAndContinueChangeNothing) {
  select(kInterrupts);
  uint32_t resetVector;
  // Word 0 of the vector table is the initial stack pointer and word 1, at address 4, the reset
  // vector. The returned bytes live until the end of this statement, long enough for the copy.
  std::memcpy(&resetVector, emulator.readMemory(4, 4).data(), 4);
  Scripted debugger([&](const DebugStop& stop) {
    // Bit 0 of a vector only marks Thumb state; the program counter never shows it.
    EXPECT_EQ(stop.pc, resetVector & ~1u);
    EXPECT_EQ(chip.now(), 0u);
    return Resume::kContinue;
  });
  emulator.attachDebugger(&debugger);
  emulator.requestHalt();
  emulator.run(kWholeRun);
  // One request gives one stop: after kContinue the run must not halt again.
  EXPECT_EQ(debugger.count(StopCause::kHaltRequest), 1u);
  EXPECT_EQ(outcome(), freeRun(kWholeRun));
}

TEST_F(Debugging, SteppingEveryInstructionGivesTheFreeRunsResultTimeAndInterrupts) {
  select(kInterrupts);
  const uint32_t pit1 = address("PIT1_IRQHandler");
  uint64_t steps = 0;
  uint64_t intoPit1 = 0;
  Scripted debugger([&](const DebugStop& stop) {
    ++steps;
    // Counted by address alone, so this is how often a step ended on the handler's first
    // instruction.
    intoPit1 += stop.pc == pit1 ? 1 : 0;
    return Resume::kStep;
  });
  emulator.attachDebugger(&debugger);
  emulator.requestHalt();
  const uint64_t window = 1'500'000;  // well inside the computation: hundreds of PIT1 entries
  emulator.run(window);
  const Outcome stepped = outcome();
  EXPECT_EQ(stepped, freeRun(window));
  // A step moves by one instruction, by an IT block with what it covers, or into a handler.
  EXPECT_GT(steps, stepped.instructions * 8 / 10);
  // The one extra stop is the requested halt, which comes before any instruction has run. IT
  // blocks pull the number down, since several instructions then share a step.
  EXPECT_LE(steps, stepped.instructions + 1);
  EXPECT_EQ(intoPit1, stepped.pit1Entries)
      << "each PIT1 interrupt was taken at a step, into its first instruction";

  // Continuing from the last step finishes the computation as the free run does.
  emulator.attachDebugger(nullptr);
  // run() takes a length, not an end time, so the remainder brings the model to the same end as
  // one run of kWholeRun. The debugger's last answer was kStep; with it detached the core has to
  // run on freely.
  emulator.run(kWholeRun - chip.now());
  EXPECT_EQ(outcome(), freeRun(kWholeRun));
  // Without this, two runs that both stopped short of the end could still compare equal.
  EXPECT_EQ(outcome().finished, 1u);
}

TEST_F(Debugging, BreakpointsOnEveryInstructionOfTheSoftDoubleRoutinesChangeNothing) {
  select(kInterrupts);
  uint64_t insideMultiply = 0;
  const linecar::emu::Symbol multiply = testImage().symbol("__aeabi_dmul");
  const linecar::emu::Symbol add = testImage().symbol("__aeabi_dadd");
  Scripted debugger([&](const DebugStop& stop) {
    EXPECT_EQ(stop.cause, StopCause::kBreakpoint);
    // The entry address is left out, so only stops within the routine's body count.
    insideMultiply += stop.pc > multiply.address && stop.pc < multiply.address + multiply.size ? 1 : 0;
    return Resume::kContinue;
  });
  emulator.attachDebugger(&debugger);
  for (const linecar::emu::Symbol& routine : {multiply, add}) {
    // Thumb instructions start at even addresses but may be 2 or 4 bytes long, so a step of 2
    // covers every possible start.
    for (uint32_t at = routine.address; at < routine.address + routine.size; at += 2) {
      emulator.addBreakpoint(at);  // some are the second halves of 32-bit instructions: never reached
    }
  }
  const uint64_t window = 100'000;  // each hooked instruction looks at every breakpoint: slow
  emulator.run(window);
  EXPECT_EQ(outcome(), freeRun(window));
  // Shows that the breakpoints were really hit; the comparison above would also hold if none had
  // ever stopped the core.
  EXPECT_GT(insideMultiply, 1'000u);
  emulator.clearDebugPoints();
  emulator.run(kWholeRun - chip.now());
  EXPECT_EQ(outcome(), freeRun(kWholeRun));
}

TEST_F(Debugging, ABreakpointStopsBeforeItsInstructionEachTimeAndStepsLeaveIt) {
  select(kInterrupts);
  const uint32_t pit1 = address("PIT1_IRQHandler");
  std::vector<uint32_t> entriesAtStop;
  int stepsLeft = 0;
  Scripted debugger([&](const DebugStop& stop) {
    if (stop.cause == StopCause::kBreakpoint) {
      EXPECT_EQ(stop.pc, pit1);
      EXPECT_EQ(emulator.coreRegister(linecar::emu::CoreRegister::kPc), pit1);
      // The low nine bits of xPSR hold the active exception number, which is 16 plus the IRQ
      // number: 47 for IRQ 31.
      EXPECT_EQ(emulator.coreRegister(linecar::emu::CoreRegister::kXpsr) & 0x1FFu, 16u + 31u)
          << "in the handler";
      entriesAtStop.push_back(emulator.read<uint32_t>("pit1_entries"));
      stepsLeft = 3;
    }
    if (stop.cause == StopCause::kStep) {
      // A step that leaves a breakpoint has to execute the instruction there, not halt on it
      // again.
      EXPECT_NE(stop.pc, pit1);
    }
    // With 3 set at the breakpoint, the answers are step, step, step, continue: the breakpoint
    // stop and the first two step stops use up the count, and the third step stop finds 0. That
    // makes three kStep stops for each entry.
    return stepsLeft-- > 0 ? Resume::kStep : Resume::kContinue;
  });
  emulator.attachDebugger(&debugger);
  emulator.run(10'000);  // the handler's code is translated already when the breakpoint comes
  const uint32_t entriesBefore = emulator.read<uint32_t>("pit1_entries");
  ASSERT_GT(entriesBefore, 0u);
  emulator.addBreakpoint(pit1);
  emulator.run(20'000);
  ASSERT_GE(entriesAtStop.size(), 5u);
  for (size_t i = 0; i < entriesAtStop.size(); ++i) {
    // The first stop still sees the old count. With 8 entries before, the stops read 8, 9, 10 and
    // so on.
    EXPECT_EQ(entriesAtStop[i], entriesBefore + i) << "stopped before the handler counted the entry";
  }
  EXPECT_EQ(debugger.count(StopCause::kStep), 3 * entriesAtStop.size());
  emulator.removeBreakpoint(pit1);
  const size_t stopsBefore = entriesAtStop.size();
  emulator.run(20'000);
  EXPECT_EQ(entriesAtStop.size(), stopsBefore) << "removed";
  emulator.addBreakpoint(pit1);
  emulator.run(20'000);
  EXPECT_GT(entriesAtStop.size(), stopsBefore) << "put back";
  emulator.clearDebugPoints();
  emulator.run(kWholeRun - chip.now());
  EXPECT_EQ(outcome(), freeRun(kWholeRun));
}

TEST_F(Debugging, WatchpointsStopAfterTheAccessWithTheWatchedAddress) {
  select(kInterrupts);
  const uint32_t entries = address("pit1_entries");
  const uint32_t busy = address("in_pit0");
  const linecar::emu::Symbol& handler = testImage().symbol("PIT1_IRQHandler");
  std::vector<uint32_t> seen;
  uint64_t reads = 0;
  Scripted debugger([&](const DebugStop& stop) {
    EXPECT_EQ(stop.cause, StopCause::kWatchpoint);
    if (stop.watch == linecar::emu::WatchKind::kWrite) {
      EXPECT_EQ(stop.dataAddress, entries);
      // Its last statement stores the count: the stop comes before its return, as the DWT's does.
      EXPECT_TRUE(stop.pc > handler.address && stop.pc < handler.address + handler.size)
          << std::hex << stop.pc;
      EXPECT_EQ(emulator.coreRegister(linecar::emu::CoreRegister::kXpsr) & 0x1FFu, 47u)
          << "still in PIT1's handler";
      seen.push_back(emulator.read<uint32_t>("pit1_entries"));
    } else {
      EXPECT_EQ(stop.watch, linecar::emu::WatchKind::kRead);
      // The handler reads the whole word from busy to busy + 3, yet the stop reports the watched
      // byte, not the start of the access.
      EXPECT_EQ(stop.dataAddress, busy + 2) << "the watched byte the word read touched";
      ++reads;
    }
    return Resume::kContinue;
  });
  ASSERT_TRUE(emulator.runTo(address("main"), 10'000)) << "past the reset path's clearing of .bss";
  emulator.attachDebugger(&debugger);
  ASSERT_TRUE(emulator.addWatchpoint(entries, 4, linecar::emu::WatchKind::kWrite));
  EXPECT_FALSE(emulator.addWatchpoint(0x40037100u, 4, linecar::emu::WatchKind::kWrite)) << "not RAM";
  emulator.run(100'000);
  ASSERT_GE(seen.size(), 20u);
  for (size_t i = 0; i < seen.size(); ++i) {
    // The first store makes the count 1, so stop 0 must read 1; a stop ahead of the store would
    // read 0.
    EXPECT_EQ(seen[i], i + 1) << "the store had completed";
  }
  // As many stops as entries: no write of the counter slipped past the watchpoint.
  EXPECT_EQ(seen.size(), emulator.read<uint32_t>("pit1_entries"));

  emulator.clearDebugPoints();
  // The handler has been counting since the start, while the read watchpoint only counts from here
  // on.
  const uint32_t entriesBefore = emulator.read<uint32_t>("pit1_entries");
  ASSERT_TRUE(emulator.addWatchpoint(busy + 2, 1, linecar::emu::WatchKind::kRead))
      << "a byte inside the word";
  emulator.run(100'000);
  EXPECT_EQ(reads, emulator.read<uint32_t>("pit1_entries") - entriesBefore) << "PIT1 reads in_pit0 once";
  EXPECT_GE(reads, 20u);

  emulator.clearDebugPoints();
  emulator.run(kWholeRun - chip.now());
  EXPECT_EQ(outcome(), freeRun(kWholeRun));
}

TEST_F(Debugging, KillEndsTheRunForGood) {
  select(kInterrupts);
  Scripted debugger([](const DebugStop&) { return Resume::kKill; });
  emulator.attachDebugger(&debugger);
  emulator.requestHalt();
  EXPECT_THROW(emulator.run(1000), linecar::emu::Fault);
  // No new halt is requested: the kill itself must persist and refuse the second run.
  EXPECT_THROW(emulator.run(1000), linecar::emu::Fault);
  EXPECT_EQ(emulator.instructions(), 0u);
}

// A debugger's write of PRIMASK or BASEPRI decides what may be taken from the next block start on, as the
// firmware's own CPS and MSR do.
TEST_F(Debugging, AWriteOfTheMaskRegistersDecidesWhatIsTaken) {
  select(kMasking);
  emulator.run(20'000);  // the walk done, IRQ 35 pending under PRIMASK for good
  ASSERT_EQ(emulator.read<uint32_t>("mask_stage"), 11u);
  ASSERT_EQ(emulator.read<uint32_t>("pended_entries"), 3u);
  // BASEPRI masks every priority value equal to or above its own, so the pending interrupt at 0x40
  // stays blocked once PRIMASK is cleared.
  emulator.setCoreRegister(linecar::emu::CoreRegister::kBasepri, 0x40);
  emulator.setCoreRegister(linecar::emu::CoreRegister::kPrimask, 0);
  emulator.run(1000);
  EXPECT_EQ(emulator.read<uint32_t>("pended_entries"), 3u) << "BASEPRI 0x40 masks priority 0x40";
  // Zero switches BASEPRI masking off instead of masking everything, so the pending interrupt is
  // taken and makes the fourth entry.
  emulator.setCoreRegister(linecar::emu::CoreRegister::kBasepri, 0);
  emulator.run(1000);
  EXPECT_EQ(emulator.read<uint32_t>("pended_entries"), 4u);
}

TEST_F(Debugging, MemoryThroughTheChipModelAndWhatItRefuses) {
  select(kInterrupts);
  emulator.run(10'000);  // the PITs are set up
  uint8_t bytes[16];
  ASSERT_TRUE(emulator.debugRead(0x40037110u, 16, bytes)) << "PIT channel 1: LDVAL, CVAL, TCTRL, TFLG";
  uint32_t ldval;
  std::memcpy(&ldval, bytes, 4);
  EXPECT_EQ(ldval, 1199u);
  const uint32_t newLoad = 2399;
  ASSERT_TRUE(emulator.debugWrite(0x40037110u, reinterpret_cast<const uint8_t*>(&newLoad), 4));
  // Read from the PIT model itself, which shows that the write reached the peripheral and not just
  // some memory behind the address.
  EXPECT_EQ(chip.pit().ldval(1), 2399u);

  ASSERT_TRUE(emulator.debugRead(0x40037111u, 1, bytes))
      << "a byte of a 32-bit register, as a probe reads it";
  // Little-endian: offset 1 holds bits 8 to 15, and 2399 is 0x95F, so the byte is 9.
  EXPECT_EQ(bytes[0], 2399u >> 8);
  EXPECT_FALSE(emulator.debugRead(0x60000000u, 4, bytes)) << "unmapped";
  // Two of the four bytes still lie in the SRAM; the read is refused as a whole, not shortened.
  EXPECT_FALSE(emulator.debugRead(linecar::emu::kSramBase + linecar::emu::kSramSize - 2, 4, bytes))
      << "past the end of the SRAM";
  const uint8_t zero[4] = {};
  EXPECT_FALSE(emulator.debugWrite(0x100u, zero, 4)) << "flash";
  ASSERT_TRUE(emulator.debugRead(0, 8, bytes)) << "flash reads";
  EXPECT_EQ(emulator.readMemory(0, 8), std::vector<uint8_t>(bytes, bytes + 8));
}

#ifdef LINECAR_FW_ELF

// The real image driving the oval after the button, with the encoder, receiver-free port C and every
// handler at work: what UART1 sent, the model time and the instruction count at the end.
struct CarRun {
  std::vector<uint8_t> telemetry;
  uint64_t now;
  uint64_t instructions;
  uint64_t encoderEdges;
};

// Builds the whole setup anew on each call and passes the emulator to debug before the first
// instruction, so two calls differ only in what debug does.
CarRun driveTheOval(const std::function<void(linecar::emu::Emulator&)>& debug) {
  static const linecar::emu::ElfImage image = linecar::emu::ElfImage::load(LINECAR_FW_ELF);
  constexpr uint64_t kMillisecond = 48'000;
  linecar::chip::Chip chip;
  linecar::board::CarBoard board(chip);
  linecar::world::ClosedLoop loop(chip, board.camera(), linecar::world::Track::named("oval"));
  linecar::board::PushButton button(chip);
  linecar::chip::Event press([&] { button.press(); });
  linecar::chip::Event release([&] { button.release(); });
  // Model time counts 48'000 cycles to a millisecond: the button goes down at cycle 9'600'000 and
  // up at 12'000'000.
  chip.clock().schedule(press, 200 * kMillisecond);
  chip.clock().schedule(release, 250 * kMillisecond);
  linecar::emu::Emulator emulator(chip, image);
  debug(emulator);
  emulator.run(700 * kMillisecond);
  return CarRun{board.host().receivedBytes(), chip.now(), emulator.instructions(), loop.encoderEdges()};
}

TEST(DebuggingTheImage, BreakpointsStepsAndWatchpointsLeaveTheTelemetryAsItWas) {
  const CarRun free = driveTheOval([](linecar::emu::Emulator&) {});
  // More than 25 frames of 157 bytes, so the later comparison has real telemetry to work on.
  ASSERT_GT(free.telemetry.size(), 157u * 25u);
  ASSERT_GT(free.encoderEdges, 10u);

  const linecar::emu::ElfImage& image = linecar::emu::ElfImage::load(LINECAR_FW_ELF);
  const uint32_t steer = image.symbol("calcSteer3").address;
  const uint32_t setServo = image.symbol("setServo").address;
  const uint32_t odometry = image.symbol("odometryL").address;
  uint64_t breaks = 0;
  uint64_t steps = 0;
  uint64_t watches = 0;
  int stepsLeft = 0;
  Scripted debugger([&](const DebugStop& stop) {
    breaks += stop.cause == StopCause::kBreakpoint ? 1 : 0;
    steps += stop.cause == StopCause::kStep ? 1 : 0;
    watches += stop.cause == StopCause::kWatchpoint ? 1 : 0;
    if (stop.cause == StopCause::kBreakpoint) {
      stepsLeft = 400;  // through the steering decision and its soft-double arithmetic
    }
    // Any stop uses up one of the count, a watchpoint's too, and a breakpoint met while stepping
    // starts it again at 400. The first requested halt finds 0 and continues.
    return stepsLeft-- > 0 ? Resume::kStep : Resume::kContinue;
  });
  const CarRun debugged = driveTheOval([&](linecar::emu::Emulator& e) {
    e.attachDebugger(&debugger);
    e.requestHalt();
    e.addBreakpoint(steer);
    e.addBreakpoint(setServo);
    // A failed ASSERT leaves only this lambda; the drive would still run, without the watchpoint.
    ASSERT_TRUE(e.addWatchpoint(odometry, 4, linecar::emu::WatchKind::kWrite));
  });
  EXPECT_GT(breaks, 25u);
  EXPECT_GT(steps, 25u * 400u);
  EXPECT_GT(watches, 10u);
  EXPECT_EQ(debugged.now, free.now);
  EXPECT_EQ(debugged.instructions, free.instructions);
  EXPECT_EQ(debugged.encoderEdges, free.encoderEdges);
  // Compared inside EXPECT_TRUE, so a mismatch prints the message and not the byte vectors.
  EXPECT_TRUE(debugged.telemetry == free.telemetry) << "the UART1 bytes differ";
}

#endif

}  // namespace
