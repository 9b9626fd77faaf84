// The Cortex-M4 cycle model on hand-assembled Thumb sequences (encodings as arm-none-eabi-as gives them), the
// refill after a taken branch, and the divide's operand-dependent cycles.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "emu/cortex_m4_timing.h"

namespace {

// Halfwords in memory order: little endian.
std::vector<uint8_t> bytes(const std::vector<uint16_t>& halfwords) {
  // Low byte first, as a Thumb halfword lies in memory: 0xEB01 becomes 01, EB. The cast keeps the
  // low eight bits, so the first push needs no mask. A wide instruction is two halfwords with its
  // first half at the lower address, so the list order must stay as written.
  std::vector<uint8_t> code;
  for (const uint16_t h : halfwords) {
    code.push_back(static_cast<uint8_t>(h));
    code.push_back(static_cast<uint8_t>(h >> 8));
  }
  return code;
}

// The block of these halfwords, decoded as if it started at 0x1000.
linecar::emu::BlockTiming blockOf(const std::vector<uint16_t>& halfwords) {
  // block() takes a pointer and a length in bytes, not halfwords, so the vector must live until
  // the call returns.
  const std::vector<uint8_t> code = bytes(halfwords);
  // The start address takes part in decoding. Branch targets and PC-relative loads are worked out
  // from it, so the branch offsets in the tables below hold for 0x1000 and would point elsewhere
  // if this changed.
  return linecar::emu::ThumbTiming().block(code.data(), static_cast<uint32_t>(code.size()), 0x1000);
}

// One row of the cycle table. The instruction count differs from the number of halfwords when a
// wide encoding is present: adds with add.w is three halfwords but two instructions.
struct Sequence {
  // Printed when an expectation fails. The suites are instantiated without a name generator, so
  // the test names carry just the row's index.
  std::string what;
  std::vector<uint16_t> halfwords;
  uint32_t instructions;
  uint32_t cycles;
  // True when the last instruction of the block can redirect the PC, which includes a POP or a
  // load into pc. A branch with more code after it does not count, as the last row shows.
  bool endsInBranch;
};

class Sequences : public ::testing::TestWithParam<Sequence> {};

// The expected cycles leave out the refill after a taken branch, except for tbb, whose row
// includes it at zero wait states. Otherwise that cost depends on the target and is tested on its
// own under Refill.
TEST_P(Sequences, CostTheCyclesOfTheirInstructionClasses) {
  const Sequence& s = GetParam();
  const linecar::emu::BlockTiming t = blockOf(s.halfwords);
  EXPECT_EQ(t.instructions, s.instructions) << s.what;
  EXPECT_EQ(t.cycles, s.cycles) << s.what;
  EXPECT_EQ(t.endsInBranch, s.endsInBranch) << s.what;
}

// Several rows come in pairs that differ in one hazard. Two independent loads cost 2 + 1 = 3, but
// 2 + 2 = 4 when the second uses the first one's result as its address. A store and then a POP of
// two registers costs 1 for the store, 1 of waiting and 1 + 2 for the POP, which makes 5. When a
// rule in the model changes, check both rows of its pair.
INSTANTIATE_TEST_SUITE_P(
    CortexM4, Sequences,
    ::testing::Values(
        Sequence{"adds r0, r1, r2; add.w r0, r1, r2, lsl #3", {0x1888, 0xEB01, 0x00C2}, 2, 2, false},
        Sequence{"muls; mla; umull; smlal: single-cycle multipliers",
                 {0x4348, 0xFB01, 0x3002, 0xFBA2, 0x0103, 0xFBC2, 0x0103},
                 4,
                 4,
                 false},
        Sequence{"ldr r0, [r1]", {0x6808}, 1, 2, false},
        Sequence{"ldr r0, [r1]; ldr r2, [r3, #4]: the second load pipelines", {0x6808, 0x685A}, 2, 3, false},
        Sequence{"ldr r0, [r1]; ldr r1, [r0]: addressed by the load before, no pipelining",
                 {0x6808, 0x6801},
                 2,
                 4,
                 false},
        Sequence{"ldr r0, [r1]; str r2, [r3]: a store after a load pipelines", {0x6808, 0x601A}, 2, 3, false},
        Sequence{
            "str r0, [r1]; str r2, [r3]: an immediate-offset store takes 1", {0x6008, 0x601A}, 2, 2, false},
        Sequence{"str, str, strb, strh with immediate offsets: 1 each, 4 in a row",
                 {0x6048, 0x6088, 0x7308, 0x81C8},
                 4,
                 4,
                 false},
        Sequence{"str r0, [r1, #4]; ldr r2, [r3]: a load right after a store waits a cycle",
                 {0x6048, 0x681A},
                 2,
                 4,
                 false},
        Sequence{"str r0, [r1]; pop {r4, pc}: so does a POP", {0x6008, 0xBD10}, 2, 5, true},
        Sequence{"str r0, [r1, r2]: a register offset takes 2", {0x5088}, 1, 2, false},
        Sequence{"str r0, [r1], #4: so does write-back", {0xF841, 0x0B04}, 1, 2, false},
        Sequence{"ldr.w pc, [r0]: the load, the reload (the refill's 1 at the target)",
                 {0xF8D0, 0xF000},
                 1,
                 4,
                 true},
        Sequence{"adds r1, #4; ldr r0, [r1]: the address just computed stalls a cycle",
                 {0x3104, 0x6808},
                 2,
                 4,
                 false},
        Sequence{"ldrd r0, r1, [r2]", {0xE9D2, 0x0100}, 1, 3, false},
        Sequence{"push {r4, r5, r6, lr}", {0xB570}, 1, 5, false},
        Sequence{"pop {r4, r5, r6, pc}: 1 + 4, the refill when it returns", {0xBD70}, 1, 5, true},
        Sequence{"ldmia r0!, {r1, r2, r3}", {0xC80E}, 1, 4, false},
        Sequence{"ldr r0, [pc, #8]: a literal in flash waits for it", {0x4802}, 1, 3, false},
        Sequence{"beq: 1 when not taken", {0xD0FE}, 1, 1, true}, Sequence{"bl", {0xF7FF, 0xFFFE}, 1, 1, true},
        Sequence{"bx lr", {0x4770}, 1, 1, true}, Sequence{"mov pc, lr", {0x46F7}, 1, 1, true},
        Sequence{"tbb [pc, r0]: 6 with the refill at zero wait states, the table's flash wait state",
                 {0xE8DF, 0xF000},
                 1,
                 6,
                 true},
        Sequence{"udiv r0, r1, r2; sdiv r3, r4, r5: 2 each at least",
                 {0xFBB1, 0xF0F2, 0xFB94, 0xF3F5},
                 2,
                 4,
                 false},
        Sequence{"a branch inside the block does not end it", {0xD0FE, 0x1888}, 2, 2, false}));

// A divide's length depends on its operands, so the block reports which registers hold them. That
// works only for values still unchanged from the start of the block. Here r0 is the first
// quotient, and reading it at the block's start would give the second divide a stale divisor.
TEST(Divides, AreKnownByTheirOperandsUnlessTheBlockWritesThemFirst) {
  // udiv r0, r1, r2; sdiv r3, r4, r0 (r0 was just written)
  const std::vector<uint8_t> code{0xB1, 0xFB, 0xF2, 0xF0, 0x94, 0xFB, 0xF0, 0xF3};
  const linecar::emu::ThumbTiming timing;
  const linecar::emu::BlockTiming t = timing.block(code.data(), static_cast<uint32_t>(code.size()), 0x1000);
  // An ASSERT, because the lines below index both entries and must not run on a shorter list.
  ASSERT_EQ(t.divides.size(), 2u);
  // Operands are given as register numbers, so 1 and 2 stand for r1 and r2, not for values.
  EXPECT_EQ(t.divides[0].dividend, 1);
  EXPECT_EQ(t.divides[0].divisor, 2);
  EXPECT_FALSE(t.divides[0].isSigned);
  // Register numbers up to 12 name general registers, so a number above 12 cannot be mistaken for
  // an operand to read. The test accepts any such number and does not fix which one is used.
  EXPECT_GT(t.divides[1].divisor, 12) << "unknown as the block starts";
  EXPECT_TRUE(t.divides[1].isSigned);
}

// Code is fetched a word at a time. A wide instruction at 0x104 fits in one word, while at 0x102
// its second half lies in the word at 0x104, which costs one more cycle.
TEST(Refill, IsOneCyclePlusTheFlashWaitAndASecondFetchForAnUnalignedWideTarget) {
  const uint16_t narrow = 0xBF00;  // nop
  // The first halfword is enough to tell the width: top five bits 11101, 11110 or 11111 mark a
  // 32-bit instruction. 0xF7FF begins with 11110, and 0xBF00 with 10111, which is narrow.
  const uint16_t wide = 0xF7FF;    // first half of a bl
  EXPECT_EQ(linecar::emu::ThumbTiming::refill(0x100, narrow), 1 + linecar::emu::kFlashWaitStates);
  EXPECT_EQ(linecar::emu::ThumbTiming::refill(0x104, wide), 1 + linecar::emu::kFlashWaitStates);
  EXPECT_EQ(linecar::emu::ThumbTiming::refill(0x102, wide), 2 + linecar::emu::kFlashWaitStates);
  EXPECT_EQ(linecar::emu::ThumbTiming::refill(0x1FFFF000, narrow), 1u) << "SRAM has no wait state";
}

// Operands are raw 32-bit register contents, and isSigned decides how they are read. The same
// 0xFFFFFFFF is the largest unsigned number or -1.
struct Division {
  uint32_t dividend, divisor;
  bool isSigned;
  uint32_t cycles;
};

class Divisions : public ::testing::TestWithParam<Division> {};

TEST_P(Divisions, EndEarlyForShortQuotients) {
  const Division& d = GetParam();
  EXPECT_EQ(linecar::emu::ThumbTiming::divide(d.dividend, d.divisor, d.isSigned), d.cycles)
      << d.dividend << " / " << d.divisor;
}

// The length follows the size of the quotient, not of the operands. For -100 / 10 the magnitude is
// 10, binary 1010, so four bits and 4 cycles, the same as for 100 / 10 unsigned. A zero quotient
// and a zero divisor both take the minimum of 2.
INSTANTIATE_TEST_SUITE_P(CortexM4, Divisions,
                         ::testing::Values(Division{5, 10, false, 2},            // quotient 0
                                           Division{7, 0, false, 2},             // by zero
                                           Division{100, 10, false, 4},          // 4 quotient bits
                                           Division{0xFFFFFFFFu, 1, false, 12},  // 32 bits, capped
                                           Division{0xFFFFFFFFu, 1, true, 3},    // -1 / 1: one bit
                                           Division{static_cast<uint32_t>(-100), 10, true, 4}));

}  // namespace

// Polling loops, each block assembled at its own start: which ones a second pass that loads the same value
// leaves where it was, and which of those hold their state in registers an exception frame holds (one load,
// r0-r3, r12, lr and the flags only).
struct Loop {
  std::string what;
  std::vector<uint16_t> halfwords;
  bool pollLoop;
  // Can be true only together with pollLoop in these rows, so the rows that are no fixed point
  // leave it at false. Exception entry stacks r0-r3, r12, lr, the return address and the flags,
  // but not r4-r11, which is why the same loop on r4 and r5 fails here.
  bool frameLoop = false;
};

class Loops : public ::testing::TestWithParam<Loop> {};

// The branch has to land exactly on the block's start to make a loop. With 0xD5FC at 0x1004 the PC
// reads as 0x1008, and the offset of -8 gives 0x1000. A sequence with one more halfword needs a
// different offset, as 0xD5FB in the row that stores.
TEST_P(Loops, AreFixedPointsOnlyWhenNothingCarriesFromOnePassToTheNext) {
  const Loop& l = GetParam();
  const linecar::emu::BlockTiming t = blockOf(l.halfwords);
  EXPECT_EQ(t.pollLoop, l.pollLoop) << l.what;
  EXPECT_EQ(t.frameLoop, l.frameLoop) << l.what;
}

// What matters is whether a register is read before the pass writes it. movs r1, #4 sets its
// offset afresh, so the next pass is identical, while adds r0, #4 builds on the last pass and
// moves the address by 4 each time. The last row has the shape of a poll, but its branch goes to
// 0x1006, just past the block.
INSTANTIATE_TEST_SUITE_P(
    CortexM4, Loops,
    ::testing::Values(
        Loop{"ldrb r3, [r0, #4]; lsls r3, r3, #26; bpl start: a status flag into N",
             {0x7903, 0x069B, 0xD5FC},
             true,
             true},
        Loop{"ldr r3, [r0]; tst.w r3, #0x80; beq.w start",
             {0x6803, 0xF013, 0x0F80, 0xF43F, 0xAFFB},
             true,
             true},
        Loop{"movs r1, #4; ldr r3, [r0, r1]; cmp r3, #0; beq start: an offset made afresh in each pass",
             {0x2104, 0x5843, 0x2B00, 0xD0FB},
             true,
             true},
        Loop{"ldrb r5, [r4, #4]; lsls r5, r5, #26; bpl start: r4 and r5 are no frame registers",
             {0x7925, 0x06AD, 0xD5FC},
             true,
             false},
        Loop{"ldr r3, [r0]; ldr r2, [r1]; orrs r3, r2; beq start: two loads",
             {0x6803, 0x680A, 0x4313, 0xD0FB},
             true,
             false},
        Loop{"ldr r3, [r0]; subs r1, #1; bne start: counts its passes", {0x6803, 0x3901, 0xD1FC}, false},
        Loop{"ldrb r3, [r0, #4]; strb r3, [r1]; lsls r3, r3, #26; bpl start: stores",
             {0x7903, 0x700B, 0x069B, 0xD5FB},
             false},
        Loop{"ldr r3, [r0]; adds r2, r2, r3; bpl start: accumulates", {0x6803, 0x18D2, 0xD5FC}, false},
        Loop{"adds r0, #4; ldr r3, [r0]; cmp r3, #0; beq start: the address moves",
             {0x3004, 0x6803, 0x2B00, 0xD0FB},
             false},
        Loop{"ldr r3, [r0, #4]!; cmp r3, #0; beq start: write-back moves the address",
             {0xF850, 0x3F04, 0x2B00, 0xD0FB},
             false},
        Loop{"ldr r3, [r0]; cmp r3, r2; it eq; moveq r2, #1; beq start: conditional execution",
             {0x6803, 0x4293, 0xBF08, 0x2201, 0xD0FA},
             false},
        Loop{"ldrb r3, [r0, #4]; lsls r3, r3, #26; bpl ahead: leaves, does not loop",
             {0x7903, 0x069B, 0xD5FF},
             false}));

// Which blocks write what masks interrupts (PRIMASK, BASEPRI, FAULTMASK) or CONTROL: the emulator reads
// PRIMASK and BASEPRI, or CONTROL, again after such a block has run, and only then.
struct MaskWrite {
  std::string what;
  std::vector<uint16_t> halfwords;
  bool writesMasks;
  // Kept apart from writesMasks because the two lead to different registers being read again: msr
  // CONTROL sets this flag and leaves the other false.
  bool writesControl = false;
};

class MaskWrites : public ::testing::TestWithParam<MaskWrite> {};

// The low byte of an MSR's second halfword selects the register, so 0x8810 to 0x8813 are mask
// writes, 0x8814 is CONTROL, and 0x8808 and 0x8800 must set neither flag. Unmasking with cpsie
// counts as a write too. The row with msr between two other instructions checks that the whole
// block is scanned, not just its end.
TEST_P(MaskWrites, AreCpsAndMsrToTheMaskRegistersOrControlOnly) {
  const MaskWrite& m = GetParam();
  const linecar::emu::BlockTiming t = blockOf(m.halfwords);
  EXPECT_EQ(t.writesMasks, m.writesMasks) << m.what;
  EXPECT_EQ(t.writesControl, m.writesControl) << m.what;
}

INSTANTIATE_TEST_SUITE_P(
    CortexM4, MaskWrites,
    ::testing::Values(MaskWrite{"cpsid i", {0xB672}, true}, MaskWrite{"cpsie i", {0xB662}, true},
                      MaskWrite{"cpsie f", {0xB661}, true},
                      MaskWrite{"msr PRIMASK, r0", {0xF380, 0x8810}, true},
                      MaskWrite{"msr BASEPRI, r1", {0xF381, 0x8811}, true},
                      MaskWrite{"msr BASEPRI_MAX, r2", {0xF382, 0x8812}, true},
                      MaskWrite{"msr FAULTMASK, r3", {0xF383, 0x8813}, true},
                      MaskWrite{"movs r0, #0; msr BASEPRI, r0; b start: in the middle of the block",
                                {0x2000, 0xF380, 0x8811, 0xE7FB},
                                true},
                      MaskWrite{"msr CONTROL, r0", {0xF380, 0x8814}, false, true},
                      MaskWrite{"msr MSP, r0", {0xF380, 0x8808}, false},
                      MaskWrite{"msr APSR_nzcvq, r0", {0xF380, 0x8800}, false},
                      MaskWrite{"mrs r0, PRIMASK: a read", {0xF3EF, 0x8010}, false},
                      MaskWrite{"ldr r0, [r1]; str r0, [r2]", {0x6808, 0x6010}, false}));

// Polling loops of a head block at 0x1000 (its first four halfwords) and a tail block at 0x1010: which
// register one that counts its passes counts with.
struct CountedLoop {
  std::string what;
  std::vector<uint16_t> head;
  std::vector<uint16_t> tail;
  uint32_t tailAddress;
  // The number of the counting register, or -1 when the pair of blocks is not a wait that can be
  // counted.
  int counter;
};

class CountedLoops : public ::testing::TestWithParam<CountedLoop> {};

// Both blocks are needed to prove the loop: the head's branch must reach tailAddress and the
// tail's must return to 0x1000. In the first row 0xD003 at 0x1006 gives 0x100A + 6 = 0x1010, and
// 0xD1F5 at 0x1012 gives 0x1016 - 22 = 0x1000.
TEST_P(CountedLoops, CountWithTheRegisterTheirTailDecrements) {
  const CountedLoop& l = GetParam();
  const std::vector<uint8_t> head = bytes(l.head);
  const std::vector<uint8_t> tail = bytes(l.tail);
  const linecar::emu::ThumbTiming timing;
  EXPECT_EQ(timing.countedPoll(head.data(), static_cast<uint32_t>(head.size()), 0x1000, tail.data(),
                               static_cast<uint32_t>(tail.size()), l.tailAddress),
            l.counter)
      << l.what;
}

// Each row after the first breaks one condition. A counter that also addresses the load makes each
// pass read another place, and a store in the tail has an effect of its own. In the last row the
// tail sits at 0x1012 and does branch back to the head, but the head's branch still goes to
// 0x1010, so the two do not form a loop.
INSTANTIATE_TEST_SUITE_P(
    CortexM4, CountedLoops,
    ::testing::Values(
        CountedLoop{"ldrb r3, [r2, #3]; ands.w r0, r3, #2; beq tail / subs r1, #1; bne head: a bounded wait",
                    {0x78D3, 0xF013, 0x0002, 0xD003},
                    {0x3901, 0xD1F5},
                    0x1010,
                    1},
        CountedLoop{"the tail counts by 2", {0x78D3, 0xF013, 0x0002, 0xD003}, {0x3902, 0xD1F5}, 0x1010, -1},
        CountedLoop{"ldrb r3, [r2, r1]: the counter addresses the load",
                    {0x5C53, 0xF013, 0x0002, 0xD003},
                    {0x3901, 0xD1F5},
                    0x1010,
                    -1},
        CountedLoop{"movs r1, #1 in the tail: nothing counts",
                    {0x78D3, 0xF013, 0x0002, 0xD103},
                    {0x2101, 0xD1F5},
                    0x1010,
                    -1},
        CountedLoop{
            "the tail stores", {0x78D3, 0xF013, 0x0002, 0xD003}, {0x3901, 0x6020, 0xD1F4}, 0x1010, -1},
        CountedLoop{"the head's branch leaves the loop",
                    {0x78D3, 0xF013, 0x0002, 0xD003},
                    {0x3901, 0xD1F4},
                    0x1012,
                    -1}));
