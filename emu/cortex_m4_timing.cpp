#include "emu/cortex_m4_timing.h"

#include <capstone/capstone.h>

#include <algorithm>
#include <bit>
#include <stdexcept>

#include "emu/emulator.h"

namespace linecar::emu {
namespace {

enum class Access { kNone, kLoad, kStore, kPair, kMultiple };

struct Decoded {
  uint32_t cycles = 1;
  Access access = Access::kNone;
  bool writesPc = false;
  bool dataProcessing = false;  // computes a register: a following address that uses it stalls
  uint16_t written = 0;         // core registers written, one bit each (r0..r15)
  uint16_t addressing = 0;      // registers the address of a load or store is formed from
  int loaded = -1;              // destination of a single load
  bool immediateStore = false;  // STR/STRB/STRH [Rn, #imm]: the data phase overlaps what follows
  bool loads = false;           // reads memory into registers: a single load, LDRD, LDM, POP
};

int coreRegister(unsigned reg) {
  switch (reg) {
    case ARM_REG_SP:
      return 13;
    case ARM_REG_LR:
      return 14;
    case ARM_REG_PC:
      return 15;
    default:
      return reg >= ARM_REG_R0 && reg <= ARM_REG_R12 ? static_cast<int>(reg - ARM_REG_R0) : -1;
  }
}

uint16_t bit(unsigned reg) {
  const int r = coreRegister(reg);
  return r < 0 ? 0 : static_cast<uint16_t>(1u << r);
}

Access accessOf(unsigned id) {
  switch (id) {
    case ARM_INS_LDR:
    case ARM_INS_LDRB:
    case ARM_INS_LDRH:
    case ARM_INS_LDRSB:
    case ARM_INS_LDRSH:
    case ARM_INS_LDRT:
    case ARM_INS_LDRBT:
    case ARM_INS_LDRHT:
    case ARM_INS_LDRSBT:
    case ARM_INS_LDRSHT:
    case ARM_INS_LDREX:
    case ARM_INS_LDREXB:
    case ARM_INS_LDREXH:
      return Access::kLoad;
    case ARM_INS_STR:
    case ARM_INS_STRB:
    case ARM_INS_STRH:
    case ARM_INS_STRT:
    case ARM_INS_STRBT:
    case ARM_INS_STRHT:
    case ARM_INS_STREX:
    case ARM_INS_STREXB:
    case ARM_INS_STREXH:
      return Access::kStore;
    case ARM_INS_LDRD:
    case ARM_INS_STRD:
      return Access::kPair;
    case ARM_INS_LDM:
    case ARM_INS_LDMDB:
    case ARM_INS_STM:
    case ARM_INS_STMDB:
    case ARM_INS_PUSH:
    case ARM_INS_POP:
      return Access::kMultiple;
    default:
      return Access::kNone;
  }
}

Decoded classify(csh handle, const cs_insn& insn) {
  Decoded d;
  const cs_arm& arm = insn.detail->arm;
  d.access = accessOf(insn.id);
  cs_regs read{}, write{};
  uint8_t readCount = 0, writeCount = 0;
  if (cs_regs_access(handle, &insn, read, &readCount, write, &writeCount) == CS_ERR_OK) {
    for (uint8_t i = 0; i < writeCount; ++i) {
      d.written |= bit(write[i]);
    }
  }
  for (uint8_t i = 0; i < arm.op_count; ++i) {
    const cs_arm_op& op = arm.operands[i];
    if (op.type == ARM_OP_REG && (op.access & CS_AC_WRITE) != 0) {
      d.written |= bit(op.reg);
    }
    if (op.type == ARM_OP_MEM) {
      d.addressing |= static_cast<uint16_t>(bit(op.mem.base) | bit(op.mem.index));
    }
  }
  d.writesPc = (d.written & (1u << 15)) != 0;
  switch (insn.id) {
    case ARM_INS_B:
    case ARM_INS_BL:
    case ARM_INS_BLX:
    case ARM_INS_BX:
    case ARM_INS_CBZ:
    case ARM_INS_CBNZ:
      d.writesPc = true;
      d.written &= static_cast<uint16_t>(~(1u << 15));
      return d;
    case ARM_INS_TBB:
    case ARM_INS_TBH:
      // The table load, then the branch: 6 at zero wait states with the refill (the TRM's load/store rules;
      // the target is formed from the loaded entry), the refill's 1 charged at the target. The table is read
      // from flash through the PC: its wait state too.
      d.writesPc = true;
      d.cycles = 5 + kFlashWaitStates;
      d.loads = true;
      return d;
    case ARM_INS_SDIV:
    case ARM_INS_UDIV:
      d.cycles = ThumbTiming::kLeastDivideCycles;  // the operands add the rest as the block starts
      d.dataProcessing = true;
      return d;
    case ARM_INS_ISB:
      d.cycles = 1 + 1 + kFlashWaitStates;  // flushes the pipeline: a refill from the next instruction
      return d;
    default:
      break;
  }
  d.loads = d.access == Access::kLoad || insn.id == ARM_INS_LDRD || insn.id == ARM_INS_LDM ||
            insn.id == ARM_INS_LDMDB || insn.id == ARM_INS_POP;
  switch (d.access) {
    case Access::kLoad:
      d.cycles = 2;
      if (arm.op_count > 0 && arm.operands[0].type == ARM_OP_REG) {
        d.loaded = coreRegister(arm.operands[0].reg);
      }
      if (d.loaded == 15) {
        d.cycles +=
            2;  // LDR PC: 2 for the load, 3 for the reload at zero wait states; the refill's 1 at the target
      }
      // A literal in flash: the data read misses the speculation buffer, which holds the next code word.
      for (uint8_t i = 0; i < arm.op_count; ++i) {
        if (arm.operands[i].type == ARM_OP_MEM && arm.operands[i].mem.base == ARM_REG_PC) {
          d.cycles += kFlashWaitStates;
        }
      }
      break;
    case Access::kStore:
      // An immediate-offset store takes 1: its data phase runs under the next instruction, unless that one is
      // a load, which waits a cycle for the bus (charged with the load).
      d.immediateStore = !arm.writeback && arm.op_count == 2 && arm.operands[1].type == ARM_OP_MEM &&
                         arm.operands[1].mem.index == ARM_REG_INVALID;
      d.cycles = d.immediateStore ? 1 : 2;
      break;
    case Access::kPair:
      d.cycles = 3;
      break;
    case Access::kMultiple: {
      // PUSH/POP list only registers; LDM/STM name the base register first.
      const bool push = insn.id == ARM_INS_PUSH || insn.id == ARM_INS_POP;
      const uint32_t registers = arm.op_count - (push ? 0u : 1u);
      d.cycles = 1 + registers;
      d.addressing |= push ? bit(ARM_REG_SP) : (arm.op_count > 0 ? bit(arm.operands[0].reg) : 0);
      break;
    }
    case Access::kNone:
      d.dataProcessing = !d.writesPc;
      break;
  }
  return d;
}

constexpr uint8_t kUnknown = 13;

// The instructions a polling loop may hold besides its loads and its closing branch: register-only ones that
// read no flags (unless conditional, which the check below excludes).
bool plainDataProcessing(unsigned id) {
  switch (id) {
    case ARM_INS_MOV:
    case ARM_INS_MVN:
    case ARM_INS_LSL:
    case ARM_INS_LSR:
    case ARM_INS_ASR:
    case ARM_INS_AND:
    case ARM_INS_ORR:
    case ARM_INS_EOR:
    case ARM_INS_BIC:
    case ARM_INS_TST:
    case ARM_INS_TEQ:
    case ARM_INS_CMP:
    case ARM_INS_CMN:
    case ARM_INS_ADD:
    case ARM_INS_SUB:
    case ARM_INS_UXTB:
    case ARM_INS_UXTH:
    case ARM_INS_SXTB:
    case ARM_INS_SXTH:
    case ARM_INS_UBFX:
    case ARM_INS_SBFX:
      return true;
    default:
      return false;
  }
}

bool conditional(const cs_arm& arm) {
  return arm.cc != ARM_CC_AL && arm.cc != ARM_CC_INVALID;
}

// What one pass of a polling loop carries into the next. `pass` holds its instructions in the order they run:
// the last branches back to `start`; a conditional branch before it (from the loop's head to its tail) stays
// in the loop when taken. Registers are one bit each (r0..r15), the flags bit 16.
struct PassVerdict {
  bool fixedPoint = false;
  int counter = -1;  // the one register it counts down with SUBS rN, #1 and closes on with BNE; -1: none
  int loads = 0;
  uint32_t used = 0;  // registers and flags read or written
};

PassVerdict analysePass(csh handle, const std::vector<const cs_insn*>& pass, uint32_t start) {
  constexpr uint32_t kFlags = 1u << 16;
  PassVerdict verdict;
  if (pass.size() < 2) {
    return verdict;
  }
  struct Use {
    uint32_t read = 0;
    uint32_t written = 0;
    bool decrement = false;  // SUBS rN, rN, #1
  };
  std::vector<Use> uses(pass.size());
  uint32_t writtenInLoop = 0;
  bool loads = false;
  for (size_t i = 0; i < pass.size(); ++i) {
    const cs_insn& insn = *pass[i];
    const cs_arm& arm = insn.detail->arm;
    const bool last = i + 1 == pass.size();
    if (insn.id == ARM_INS_B || insn.id == ARM_INS_CBZ || insn.id == ARM_INS_CBNZ) {
      const bool cb = insn.id != ARM_INS_B;
      if (!cb && (!conditional(arm) || arm.op_count != 1)) {
        return verdict;
      }
      if (cb && arm.op_count != 2) {
        return verdict;
      }
      const uint32_t target = static_cast<uint32_t>(arm.operands[cb ? 1 : 0].imm);
      const uint32_t next = static_cast<uint32_t>(pass[i + (last ? 0 : 1)]->address);
      if (target != (last ? start : next)) {
        return verdict;  // leaves the loop when taken
      }
      uses[i].read = cb ? bit(arm.operands[0].reg) : kFlags;
      verdict.used |= uses[i].read;
      continue;
    }
    const bool load = accessOf(insn.id) == Access::kLoad;  // a single load of any width
    if (last || (!load && !plainDataProcessing(insn.id)) || conditional(arm) || arm.writeback) {
      return verdict;  // stores, multiple loads, calls, IT blocks, flag readers, address write-back
    }
    loads = loads || load;
    verdict.loads += load ? 1 : 0;
    cs_regs read{}, write{};
    uint8_t readCount = 0, writeCount = 0;
    if (cs_regs_access(handle, &insn, read, &readCount, write, &writeCount) != CS_ERR_OK) {
      return verdict;
    }
    for (uint8_t r = 0; r < readCount; ++r) {
      uses[i].read |= bit(read[r]);
    }
    for (uint8_t r = 0; r < writeCount; ++r) {
      uses[i].written |= bit(write[r]);
    }
    if (arm.update_flags || insn.id == ARM_INS_TST || insn.id == ARM_INS_TEQ || insn.id == ARM_INS_CMP ||
        insn.id == ARM_INS_CMN) {
      uses[i].written |= kFlags;
    }
    if ((uses[i].written & (1u << 15)) != 0) {
      return verdict;
    }
    uses[i].decrement = insn.id == ARM_INS_SUB && arm.update_flags &&
                        uses[i].read == uses[i].written - kFlags && std::has_single_bit(uses[i].read) &&
                        arm.op_count >= 2 && arm.operands[arm.op_count - 1].type == ARM_OP_IMM &&
                        arm.operands[arm.op_count - 1].imm == 1;
    writtenInLoop |= uses[i].written;
    verdict.used |= uses[i].read | uses[i].written;
  }
  if (!loads) {
    return verdict;
  }
  uint32_t defined = 0;  // written earlier in this pass
  uint32_t carried = 0;  // read before this pass writes it
  for (const Use& u : uses) {
    carried |= u.read & writtenInLoop & ~defined;
    defined |= u.written;
  }
  if (carried == 0) {
    verdict.fixedPoint = true;
    return verdict;
  }
  // A counter: carried alone, read and written only by its decrement, whose flags the closing BNE tests.
  if ((carried & kFlags) != 0 || !std::has_single_bit(carried) || pass.back()->detail->arm.cc != ARM_CC_NE ||
      pass.back()->id != ARM_INS_B) {
    return verdict;
  }
  int decrement = -1;
  for (size_t i = 0; i < uses.size(); ++i) {
    if (((uses[i].read | uses[i].written) & carried) != 0) {
      if (!uses[i].decrement || decrement >= 0) {
        return verdict;
      }
      decrement = static_cast<int>(i);
    }
  }
  for (size_t i = static_cast<size_t>(decrement) + 1; i + 1 < uses.size(); ++i) {
    if ((uses[i].written & kFlags) != 0) {
      return verdict;
    }
  }
  verdict.counter = std::countr_zero(carried);
  return verdict;
}

// A Thumb-2 instruction is 32 bits when its first halfword starts with 0b11101, 0b11110 or 0b11111.
bool wide(uint16_t halfword) {
  return (halfword >> 11) >= 0x1Du;
}

// What an instruction writes of the special registers: CPS (1011 0110 011x xxxx) the masks, MSR (1111 0011
// 100x nnnn, 10x0 xxxx SYSm) the register SYSm names; -1 for any other instruction. Told from the encoding,
// so that bytes capstone does not take are judged as well.
constexpr int kCps = 256;
int specialWrite(const uint8_t* code, uint32_t size) {
  const uint16_t first = static_cast<uint16_t>(code[0] | code[1] << 8);
  if (size < 4) {
    return (first & 0xFFE0u) == 0xB660u ? kCps : -1;
  }
  const uint16_t second = static_cast<uint16_t>(code[2] | code[3] << 8);
  return (first & 0xFFE0u) == 0xF380u && (second & 0xD000u) == 0x8000u ? second & 0xFF : -1;
}

// PRIMASK, BASEPRI, BASEPRI_MAX and FAULTMASK are SYSm 16..19, CONTROL 20.
void noteSpecialWrite(BlockTiming& timing, const uint8_t* code, uint32_t size) {
  const int written = specialWrite(code, size);
  timing.writesMasks = timing.writesMasks || written == kCps || (written >= 16 && written <= 19);
  timing.writesControl = timing.writesControl || written == 20;
}

}  // namespace

ThumbTiming::ThumbTiming() {
  csh handle = 0;
  if (cs_open(CS_ARCH_ARM, static_cast<cs_mode>(CS_MODE_THUMB | CS_MODE_MCLASS), &handle) != CS_ERR_OK) {
    throw std::runtime_error("capstone: cannot open a Thumb disassembler");
  }
  cs_option(handle, CS_OPT_DETAIL, CS_OPT_ON);
  handle_ = static_cast<uintptr_t>(handle);
}

ThumbTiming::~ThumbTiming() {
  csh handle = static_cast<csh>(handle_);
  cs_close(&handle);
}

BlockTiming ThumbTiming::block(const uint8_t* code, uint32_t size, uint32_t address) const {
  const csh handle = static_cast<csh>(handle_);
  BlockTiming timing;
  cs_insn* insns = nullptr;
  const size_t count = cs_disasm(handle, code, size, address, 0, &insns);
  uint32_t offset = 0;
  Decoded previous;
  uint16_t written = 0;  // registers written so far in the block
  for (size_t i = 0; i < count; ++i) {
    const Decoded d = classify(handle, insns[i]);
    if (insns[i].id == ARM_INS_SDIV || insns[i].id == ARM_INS_UDIV) {
      const cs_arm& arm = insns[i].detail->arm;
      DivideTiming divide{kUnknown, kUnknown, insns[i].id == ARM_INS_SDIV};
      if (arm.op_count == 3) {
        const int n = coreRegister(arm.operands[1].reg);
        const int m = coreRegister(arm.operands[2].reg);
        if (n >= 0 && n <= 12 && m >= 0 && m <= 12 && (written & ((1u << n) | (1u << m))) == 0) {
          divide.dividend = static_cast<uint8_t>(n);
          divide.divisor = static_cast<uint8_t>(m);
        }
      }
      timing.divides.push_back(divide);
    }
    written |= d.written;
    uint32_t cycles = d.cycles;
    if ((d.access == Access::kLoad || (d.access == Access::kStore && !d.immediateStore)) &&
        previous.access == Access::kLoad && previous.loaded >= 0 &&
        (d.addressing & (1u << previous.loaded)) == 0) {
      cycles -= 1;  // address phase overlapped with the previous load's data phase
    }
    if (d.loads && previous.immediateStore) {
      cycles += 1;  // the store's data phase still holds the bus
    }
    if (d.access != Access::kNone && previous.dataProcessing && (d.addressing & previous.written) != 0) {
      cycles += 1;
    }
    timing.cycles += cycles;
    timing.endsInBranch = d.writesPc;
    noteSpecialWrite(timing, insns[i].bytes, insns[i].size);
    offset += insns[i].size;
    previous = d;
  }
  timing.instructions = static_cast<uint16_t>(count);
  if (offset == size && count > 0) {
    std::vector<const cs_insn*> pass;
    for (size_t i = 0; i < count; ++i) {
      pass.push_back(&insns[i]);
    }
    const PassVerdict verdict = analysePass(handle, pass, address);
    timing.pollLoop = verdict.fixedPoint;
    constexpr uint32_t kFrameRegisters = 0xFu | 1u << 12 | 1u << 14 | 1u << 16;  // r0-r3, r12, lr, the flags
    timing.frameLoop = verdict.fixedPoint && verdict.loads == 1 && (verdict.used & ~kFrameRegisters) == 0;
    const cs_insn& last = insns[count - 1];
    const cs_arm& arm = last.detail->arm;
    if ((last.id == ARM_INS_B || last.id == ARM_INS_CBZ || last.id == ARM_INS_CBNZ) && arm.op_count > 0 &&
        arm.operands[arm.op_count - 1].type == ARM_OP_IMM) {
      timing.branchTarget = static_cast<uint32_t>(arm.operands[arm.op_count - 1].imm);
    }
  }
  if (count > 0) {
    cs_free(insns, count);
  }
  // Whatever capstone does not take counts one cycle per instruction, by length.
  while (offset + 1 < size) {
    const uint32_t length =
        wide(static_cast<uint16_t>(code[offset] | code[offset + 1] << 8)) && offset + 3 < size ? 4 : 2;
    noteSpecialWrite(timing, code + offset, length);
    offset += length;
    ++timing.instructions;
    ++timing.cycles;
    timing.endsInBranch = false;
  }
  return timing;
}

int ThumbTiming::countedPoll(const uint8_t* head, uint32_t headSize, uint32_t headAddress,
                             const uint8_t* tail, uint32_t tailSize, uint32_t tailAddress) const {
  const csh handle = static_cast<csh>(handle_);
  cs_insn* headInsns = nullptr;
  cs_insn* tailInsns = nullptr;
  const size_t headCount = cs_disasm(handle, head, headSize, headAddress, 0, &headInsns);
  const size_t tailCount = cs_disasm(handle, tail, tailSize, tailAddress, 0, &tailInsns);
  std::vector<const cs_insn*> pass;
  uint32_t headBytes = 0;
  for (size_t i = 0; i < headCount; ++i) {
    pass.push_back(&headInsns[i]);
    headBytes += headInsns[i].size;
  }
  uint32_t tailBytes = 0;
  for (size_t i = 0; i < tailCount; ++i) {
    pass.push_back(&tailInsns[i]);
    tailBytes += tailInsns[i].size;
  }
  const int counter = headBytes == headSize && tailBytes == tailSize && headCount > 0 && tailCount > 0
                          ? analysePass(handle, pass, headAddress).counter
                          : -1;
  if (headCount > 0) {
    cs_free(headInsns, headCount);
  }
  if (tailCount > 0) {
    cs_free(tailInsns, tailCount);
  }
  return counter;
}

uint32_t ThumbTiming::refill(uint32_t target, uint16_t halfword) {
  uint32_t cycles = 1;
  if (wide(halfword) && (target & 2u) != 0) {
    cycles += 1;
  }
  if (target - kFlashBase < kFlashSize) {
    cycles += kFlashWaitStates;
  }
  return cycles;
}

uint32_t ThumbTiming::divide(uint32_t dividend, uint32_t divisor, bool isSigned) {
  if (divisor == 0) {
    return 2;
  }
  if (isSigned) {
    dividend = static_cast<int32_t>(dividend) < 0 ? 0u - dividend : dividend;
    divisor = static_cast<int32_t>(divisor) < 0 ? 0u - divisor : divisor;
  }
  const int bits = std::countl_zero(divisor) - std::countl_zero(dividend) + 1;
  if (bits <= 0) {
    return 2;
  }
  return std::min<uint32_t>(12, 2 + (static_cast<uint32_t>(bits) + 2) / 3);
}

}  // namespace linecar::emu
