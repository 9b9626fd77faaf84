// Cycles of Thumb code on the MK20D5's Cortex-M4 at 48 MHz, for budgets: the processor's published cycle
// counts per instruction class (zero-wait-state memory), with the flash's wait state at this clock added
// where the core cannot hide it.
//
// Per instruction: data processing, multiply, multiply-accumulate and long multiply 1; a single load 2, 1
// when it follows a single load whose result it does not address with (the core pipelines the pair); a store
// with an immediate offset 1 (its data phase runs under the next instruction; one more when that one is a
// load or LDM/POP), other single stores as loads; LDRD/STRD 3; LDM/STM/PUSH/POP 1 + registers; one more for a
// load or store whose address register the instruction just before computed (no forwarding path); a branch or
// any write of the PC 1, plus the pipeline refill when taken; LDR PC 4 (the load, then a reload of 3 in all)
// and TBB/TBH 5 plus the table's flash wait state, each with the refill; SDIV/UDIV 2..12 by the operands'
// sizes.
//
// Flash: the firmware runs the flash at core / 2 (24 MHz, OUTDIV4 = 1). A read that misses the flash memory
// controller's speculation buffer then waits one flash clock: one wait state. Sequential fetches are served
// by the speculation buffer and the core's prefetch queue and cost nothing more; a taken branch into flash
// and a PC-relative literal load pay the wait state (the controller's small cache, which would hit in a tight
// loop, is not modelled).
#ifndef LINECAR_EMU_CORTEX_M4_TIMING_H
#define LINECAR_EMU_CORTEX_M4_TIMING_H

#include <cstdint>
#include <vector>

namespace linecar::emu {

inline constexpr uint32_t kFlashWaitStates = 1;
// Exception entry (eight words stacked while the vector and the handler's first instruction are fetched) and
// return (unstacking while the return address is fetched), and the tail-chain from one handler straight into
// the next, which skips both the unstacking and the stacking.
inline constexpr uint64_t kExceptionEntryCycles = 12;
inline constexpr uint64_t kExceptionReturnCycles = 12;
inline constexpr uint64_t kTailChainCycles = 6;

// A divide in a block: its operand registers (r0..r12; 13 or more when they are not known as the block
// starts, because an instruction before it in the block writes them, or are SP/PC).
struct DivideTiming {
  uint8_t dividend = 0;
  uint8_t divisor = 0;
  bool isSigned = false;
};

struct BlockTiming {
  uint16_t instructions = 0;
  // The block run straight through, its last instruction's branch (if any) not taken, each divide at its
  // least (2 cycles).
  uint32_t cycles = 0;
  // The last instruction may write the PC: when the next block is not the one that follows in memory, the
  // branch was taken and the pipeline refill is added.
  bool endsInBranch = false;
  // The block is a loop that polls memory and is its own fixed point: it ends in a conditional branch back to
  // its start, stores nothing, and every register or flag it reads it either wrote itself earlier in the
  // same pass or never writes. Two passes that load the same value then leave the core in the same state, so
  // the loop runs on unchanged until what it loads changes. A loop that counts (its counter read before it
  // is written in the pass) or stores is no fixed point.
  bool pollLoop = false;
  // Such a loop with a single load, whose registers (those it reads and writes, and the flags) are all ones
  // an exception frame holds: r0-r3, r12, lr. Its state between two passes is the frame's.
  bool frameLoop = false;
  // Where the last instruction branches to when it is a direct branch (B, B<c>, CBZ, CBNZ); 0 otherwise.
  uint32_t branchTarget = 0;
  // The block writes what masks interrupts: CPS, or MSR to PRIMASK, BASEPRI, BASEPRI_MAX or FAULTMASK (an MSR
  // to another special register does not). Exception entry and return leave these alone on the M4.
  bool writesMasks = false;
  // The block writes CONTROL (MSR CONTROL).
  bool writesControl = false;
  std::vector<DivideTiming> divides;
};

class ThumbTiming {
 public:
  ThumbTiming();
  ~ThumbTiming();
  ThumbTiming(const ThumbTiming&) = delete;
  ThumbTiming& operator=(const ThumbTiming&) = delete;

  // The cycles of `size` bytes of Thumb code at `address`. Bytes that do not decode count one cycle per
  // instruction by their length.
  BlockTiming block(const uint8_t* code, uint32_t size, uint32_t address) const;

  // A polling loop of two blocks that counts its passes: the head (loading, ending in a conditional branch
  // to the tail, taken to stay in the loop) and the tail (ending in BNE back to the head). The register it
  // counts down by SUBS rN, #1, when that counter is all that one pass carries into the next; -1 otherwise.
  // While what it loads stays the same, n passes of it are n times one pass with the counter n lower.
  int countedPoll(const uint8_t* head, uint32_t headSize, uint32_t headAddress, const uint8_t* tail,
                  uint32_t tailSize, uint32_t tailAddress) const;

  // Pipeline refill after a taken branch to `target`, whose first halfword is `halfword`: 1, one more when a
  // 32-bit instruction starts at a halfword that is not word-aligned (two fetches), plus the flash wait state
  // for a target in flash.
  static uint32_t refill(uint32_t target, uint16_t halfword);

  // SDIV/UDIV: 2 to 12 cycles, ending early for short quotients. The core's exact rule is not published;
  // modelled as 2 cycles plus one for every 3 bits of quotient length (clz(divisor) - clz(dividend) + 1),
  // at most 12; division by zero 2. A divide whose operands are not known as its block starts costs 12.
  static uint32_t divide(uint32_t dividend, uint32_t divisor, bool isSigned);
  static constexpr uint32_t kLeastDivideCycles = 2;
  static constexpr uint32_t kMostDivideCycles = 12;

 private:
  uintptr_t handle_ = 0;
};

}  // namespace linecar::emu

#endif
