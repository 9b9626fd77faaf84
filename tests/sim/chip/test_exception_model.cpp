// The exception model: what is taken under nesting, PRIMASK and BASEPRI, late arrival, tail-chaining and the
// EXC_RETURN check, as scripts of what a core does at entries, stacking ends and returns.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "sim/chip/chip.h"
#include "sim/chip/exception_model.h"
#include "sim/chip/nvic_regs.h"

namespace {

namespace nvic = linecar::chip::nvic_regs;
using linecar::chip::ExceptionModel;
using linecar::chip::kReturnToHandler;
using linecar::chip::kReturnToThread;

// The + 4 picks the second 32-bit register of each bank, which holds IRQ 32..63, so bit n in it
// stands for IRQ 32 + n.
constexpr uint32_t kIser1 = nvic::kBase + nvic::kIser + 4, kIcpr1 = nvic::kBase + nvic::kIcpr + 4;
// The priority registers hold one byte per IRQ, so IRQ 32 + i has its priority at offset 32 + i
// and takes a one-byte write.
constexpr uint32_t kIp = nvic::kBase + nvic::kIp;

// IRQ 32..35 (exceptions 48..51) with these priorities.
constexpr uint8_t kPriority[4] = {0x80, 0x40, 0x40, 0x10};
// Exception numbers are the IRQ number plus 16, so IRQ 32 is exception 48 and IRQ 35 is 51.
constexpr int kException = 48;

// The meaning of arg depends on the step: kRaise, kLower and kClear take an index 0..3 that is
// added to IRQ 32, while the steps that drive the model take exception numbers such as 48. Mixing
// them up gives a script that fails for the wrong reason.
enum class Op {
  kRaise,   // the line of IRQ 32 + arg goes high (and stays)
  kLower,   // it goes low
  kClear,   // software clears its pending state (ICPR)
  kTake,    // expect preempting() == arg (0: none) and enter it when there is one
  kLate,    // expect lateArrival() == arg and switch to it when there is one
  // The scripts lower an interrupt's line before its return, because a line still high would make
  // the NVIC pend it again.
  kReturn,  // return through `value`; expect arg returned, or -1 for a refused return
  kTail,    // expect tailChain() == arg and enter it when there is one
};

struct Step {
  Op op;
  int arg = 0;
  uint32_t value = 0;
};

// The two masks hold for the whole script: the same primask and basepri go into each question put
// to the model, so a change of mask halfway needs a new kind of step.
struct Script {
  const char* what;
  bool primask;
  // Zero masks nothing. Otherwise priorities numerically equal to it or higher are held back: 0x40
  // stops IRQ 33 (0x40) and lets IRQ 35 (0x10) through.
  uint8_t basepri;
  std::vector<Step> steps;
  // After the script: the active stack from the outside in, and the entries per IRQ 32..35.
  std::vector<int> active;
  // An entry that a late arriver displaced does not count until it is taken again. In the late
  // arrival script 48 is entered, displaced by 51 and then tail-chained, and counts 1, not 2; when
  // software clears it while displaced, it counts 0.
  std::vector<uint64_t> entries;
};

// GoogleTest prints a parameter through this operator, so a failing script is reported by its
// description and not as a dump of its bytes.
std::ostream& operator<<(std::ostream& out, const Script& s) {
  return out << s.what;
}

// What the model publishes, in order: "+48" an entry, "-48" a return.
class Log : public linecar::chip::ExceptionObserver {
 public:
  void entered(int exception) override { events.push_back("+" + std::to_string(exception)); }
  void returned(int exception) override { events.push_back("-" + std::to_string(exception)); }
  std::vector<std::string> events;
};

class Scripts : public ::testing::TestWithParam<Script> {};

// Runs one script on its own chip and model, so no state passes from one script to the next. Each
// step either changes the NVIC or asks the model and then acts on the answer; the test keeps its
// own list of expected events alongside. The ASSERTs stop at the first wrong step, since the later
// ones build on it.
TEST_P(Scripts, TakeWhatTheArchitectureTakes) {
  const Script& s = GetParam();
  linecar::chip::Chip chip;
  // Enables IRQ 32..35, bits 0 to 3; without this a raised line would pend but never be taken.
  chip.write(kIser1, 0xFu, 4);
  for (int i = 0; i < 4; ++i) {
    chip.write(kIp + 32 + static_cast<uint32_t>(i), kPriority[i], 1);
  }
  // The model works on this chip's NVIC, so lines raised and pending bits cleared through the chip
  // are what its next answer rests on.
  ExceptionModel model(chip.nvic());
  Log log;
  model.setObserver(&log);
  std::vector<std::string> published;
  for (size_t n = 0; n < s.steps.size(); ++n) {
    const Step& step = s.steps[n];
    const std::string at = "step " + std::to_string(n);
    switch (step.op) {
      case Op::kRaise:
        chip.nvic().setLine(32 + step.arg, true);
        break;
      case Op::kLower:
        chip.nvic().setLine(32 + step.arg, false);
        break;
      case Op::kClear:
        chip.write(kIcpr1, 1u << step.arg, 4);
        break;
      case Op::kTake:
      // Both steps ask for an exception to enter and share the checks that follow; they differ in
      // the question, preempting() for running code and tailChain() right after a return.
      case Op::kTail: {
        const int taken = step.op == Op::kTake ? model.preempting(s.primask, s.basepri)
                                               : model.tailChain(s.primask, s.basepri);
        ASSERT_EQ(taken, step.arg) << at;
        // due() has to agree with whichever of the two questions was asked: true exactly when
        // there is something to take.
        ASSERT_EQ(model.due(s.primask, s.basepri), taken != 0) << at;
        if (taken != 0) {
          // Has to be read before enter(), because it describes the context being interrupted. In
          // the first script 48 interrupts thread mode and gets kReturnToThread; 49, nesting on
          // 48, gets kReturnToHandler.
          const uint32_t excReturn = model.returnValue();
          ASSERT_EQ(excReturn, model.handlerMode() ? kReturnToHandler : kReturnToThread) << at;
          model.enter(taken);
          published.push_back("+" + std::to_string(taken));
        }
        break;
      }
      case Op::kLate: {
        const int late = model.lateArrival(s.primask, s.basepri);
        ASSERT_EQ(late, step.arg) << at;
        if (late != 0) {
          // Kept before the switch, since afterwards innermost() is the late arriver and the
          // displaced one could no longer be named.
          const int displaced = model.innermost();
          model.switchTo(late);
          // A switch publishes one entry and no return for the displaced exception. The late
          // arrival script therefore gives +48, +51, -51, +48.
          published.push_back("+" + std::to_string(late));
          ASSERT_TRUE(chip.nvic().pending(displaced - 16)) << at << ": the displaced one pends again";
          ASSERT_TRUE(model.displaced(displaced)) << at;
          ASSERT_FALSE(chip.nvic().active(displaced - 16)) << at;
        }
        break;
      }
      case Op::kReturn:
        if (step.arg < 0) {
          // A refused return adds nothing to the published list, and it must leave the stack as it
          // was: in the last script 51 still returns properly after three refusals in a row.
          ASSERT_THROW(model.exceptionReturn(step.value), linecar::chip::ExceptionReturnError) << at;
        } else {
          ASSERT_EQ(model.exceptionReturn(step.value), step.arg) << at;
          ASSERT_FALSE(chip.nvic().active(step.arg - 16)) << at;
          published.push_back("-" + std::to_string(step.arg));
        }
        break;
    }
  }
  std::vector<int> active;
  for (int irq = 0; irq < 4; ++irq) {
    if (chip.nvic().active(32 + irq)) {
      active.push_back(kException + irq);
    }
  }
  // The depth is asserted first, so that innermost() is compared with the script's last element
  // for a stack known to be of the same size.
  ASSERT_EQ(model.depth(), static_cast<int>(s.active.size()));
  if (!s.active.empty()) {
    EXPECT_EQ(model.innermost(), s.active.back());
  }
  // The script lists the stack from the outside in, while the NVIC's bits were collected in IRQ
  // order, so a sorted copy is compared. The nesting itself is covered by depth() and innermost().
  std::vector<int> sortedActive = s.active;
  std::sort(sortedActive.begin(), sortedActive.end());
  EXPECT_EQ(active, sortedActive) << "the NVIC's active bits";
  for (int irq = 0; irq < 4; ++irq) {
    EXPECT_EQ(model.entries(32 + irq), s.entries[irq]) << "IRQ " << 32 + irq;
  }
  // Compares order as well as content, so an event published twice, left out or out of turn fails
  // even where the final state is right.
  EXPECT_EQ(log.events, published) << "the events published";
}

// Priorities: 48 (IRQ 32) 0x80, 49 and 50 0x40, 51 0x10.
INSTANTIATE_TEST_SUITE_P(
    ExceptionModel, Scripts,
    ::testing::Values(
        Script{"a more urgent one nests, an equal one waits, the thread mode return ends it",
               false,
               0,
               {{Op::kRaise, 0},
                {Op::kTake, 48},
                {Op::kLate, 0},
                {Op::kRaise, 1},
                {Op::kTake, 49},
                {Op::kRaise, 2},
                {Op::kTake, 0},
                {Op::kLower, 1},
                {Op::kReturn, 49, kReturnToHandler},
                {Op::kTail, 50},
                {Op::kLower, 2},
                {Op::kReturn, 50, kReturnToHandler},
                {Op::kTail, 0},
                {Op::kLower, 0},
                {Op::kReturn, 48, kReturnToThread}},
               {},
               {1, 1, 1, 0}},
        Script{"PRIMASK masks every configurable priority",
               true,
               0,
               {{Op::kRaise, 3}, {Op::kTake, 0}},
               {},
               {0, 0, 0, 0}},
        Script{"BASEPRI masks its own level and below, not a more urgent one",
               false,
               0x40,
               {{Op::kRaise, 1}, {Op::kTake, 0}, {Op::kRaise, 3}, {Op::kTake, 51}},
               {51},
               {0, 0, 0, 1}},
        Script{
            "late arrival: a more urgent one pending at the end of the stacking runs on the same frame, the "
            "displaced one tail-chains at its return",
            false,
            0,
            {{Op::kRaise, 0},
             {Op::kTake, 48},
             {Op::kRaise, 3},
             {Op::kLate, 51},
             {Op::kLate, 0},
             {Op::kLower, 3},
             {Op::kReturn, 51, kReturnToThread},
             {Op::kTail, 48}},
            {48},
            {1, 0, 0, 1}},
        Script{"no late arrival for an equal priority: it waits and tail-chains",
               false,
               0,
               {{Op::kRaise, 1},
                {Op::kTake, 49},
                {Op::kRaise, 2},
                {Op::kLate, 0},
                {Op::kLower, 1},
                {Op::kReturn, 49, kReturnToThread},
                {Op::kTail, 50}},
               {50},
               {0, 1, 1, 0}},
        Script{"a late arriver that BASEPRI masks does not displace the entry",
               false,
               0x20,
               {{Op::kRaise, 3}, {Op::kTake, 51}, {Op::kRaise, 1}, {Op::kLate, 0}},
               {51},
               {0, 0, 0, 1}},
        Script{"a displaced entry that software cleared is not taken",
               false,
               0,
               {{Op::kRaise, 0},
                {Op::kTake, 48},
                {Op::kRaise, 3},
                {Op::kLate, 51},
                {Op::kLower, 0},
                {Op::kClear, 0},
                {Op::kLower, 3},
                {Op::kReturn, 51, kReturnToThread},
                {Op::kTail, 0}},
               {},
               {0, 0, 0, 1}},
        Script{"tail-chain: at the return the most urgent pending one is taken without unstacking",
               false,
               0,
               {{Op::kRaise, 0},
                {Op::kTake, 48},
                {Op::kRaise, 1},
                {Op::kRaise, 3},
                {Op::kTake, 51},
                {Op::kLower, 3},
                {Op::kReturn, 51, kReturnToHandler},
                {Op::kTail, 49}},
               {48, 49},
               {1, 1, 0, 1}},
        Script{"a pending one that does not preempt the context returned to is not tail-chained",
               false,
               0,
               {{Op::kRaise, 1},
                {Op::kTake, 49},
                {Op::kRaise, 3},
                {Op::kTake, 51},
                {Op::kRaise, 0},
                {Op::kLower, 3},
                {Op::kReturn, 51, kReturnToHandler},
                {Op::kTail, 0}},
               {49},
               {0, 1, 0, 1}},
        Script{
            "bad EXC_RETURN: none active, thread mode with one still active, handler mode at the outermost, "
            "the process stack, an FPU frame",
            false,
            0,
            {{Op::kReturn, -1, kReturnToThread},
             {Op::kRaise, 1},
             {Op::kTake, 49},
             {Op::kRaise, 3},
             {Op::kTake, 51},
             {Op::kReturn, -1, kReturnToThread},
             {Op::kReturn, -1, 0xFFFFFFFDu},
             {Op::kReturn, -1, 0xFFFFFFE1u},
             {Op::kLower, 3},
             {Op::kReturn, 51, kReturnToHandler},
             {Op::kReturn, -1, kReturnToHandler}},
            {49},
            {0, 1, 0, 1}}));

}  // namespace
