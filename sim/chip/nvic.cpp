/*
 * Decodes register accesses to the interrupt controller and the system control block and turns
 * them into model state. For interrupt lines, a write changes the enable, pending or priority
 * state and then calls update(), which works out afresh the most urgent waiting interrupt and the
 * priority of the active ones. The header's inline code answers from those kept results, so a
 * change made here without update() would leave them stale. The system control block shares none
 * of that state: it keeps register values and throws NotModelled for settings whose effect it does
 * not have.
 */
#include "nvic.h"

#include <algorithm>
#include <bit>
#include <string>

#include "nvic_regs.h"

namespace linecar::chip {

using namespace nvic_regs;
namespace {

// The two 32-bit words of each bit register that hold IRQ 0..45; the rest of the eight read as zero.
bool bitWord(uint32_t offset, uint32_t base, unsigned& word) {
  // All eight words match, so word runs from 0 to 7: offset 0x184 against base 0x180 gives 1.
  // Callers must test word < 2 before they shift by 32 * word, as shifting a 64-bit value by 64 or
  // more is undefined. On a mismatch word keeps its value.
  if (offset >= base && offset < base + 32 && offset % 4 == 0) {
    word = (offset - base) / 4;
    return true;
  }
  return false;
}

// IRQ 0..45.
constexpr uint64_t kAllLines = (uint64_t{1} << kIrqCount) - 1;

}  // namespace

NvicModel::NvicModel() : Peripheral("NVIC") {}

void NvicModel::noLine(int irq) {
  throw NotModelled("NVIC: interrupt line " + std::to_string(irq) + " does not exist on this chip");
}

void NvicModel::update() {
  updateUrgent();
  updateActivePriority();
}

void NvicModel::findUrgent() {
  // The candidates in ascending order, so that a later line wins only with a more urgent priority.
  int best = -1;
  for (Lines waiting = enabled_ & pending_ & ~active_; waiting != 0; waiting &= waiting - 1) {
    const int irq = std::countr_zero(waiting);
    if (best < 0 || priority_[irq] < priority_[best]) {
      best = irq;
    }
  }
  urgent_ = best;
  urgentPriority_ = best >= 0 ? priority_[best] : kThreadPriority + 1;
}

void NvicModel::findActivePriority() {
  // Starts at 256, which any priority byte undercuts: with lines at 0x80 and 0x20 active the
  // result is 0x20.
  int p = kThreadPriority;
  for (Lines running = active_; running != 0; running &= running - 1) {
    p = std::min<int>(p, priority_[std::countr_zero(running)]);
  }
  activePriority_ = p;
}

void NvicModel::pend(int irq) {
  checkIrq(irq);
  pending_ |= Lines{1} << irq;
  update();
}

uint32_t NvicModel::read(uint32_t offset, unsigned size) {
  if (offset >= kIp && offset < kIpEnd) {
    uint32_t v = 0;
    for (unsigned i = 0; i < size; ++i) {
      const unsigned irq = offset - kIp + i;
      v |= static_cast<uint32_t>(irq < kIrqCount ? priority_[irq] : 0) << (8 * i);
    }
    if (size != 1 && size != 4) {
      noRegister(offset, size, false);
    }
    return v;
  }
  requireSize(offset, size, 4, false);
  unsigned word = 0;
  // Bits of IRQ 32 * word .. 32 * word + 31; the lines above 45 do not exist and read as zero.
  auto bits = [&](Lines lines) { return word < 2 ? static_cast<uint32_t>(lines >> (32 * word)) : 0u; };
  if (bitWord(offset, kIser, word) || bitWord(offset, kIcer, word)) {
    return bits(enabled_);
  }
  if (bitWord(offset, kIspr, word) || bitWord(offset, kIcpr, word)) {
    return bits(pending_);
  }
  if (bitWord(offset, kIabr, word)) {
    return bits(active_);
  }
  noRegister(offset, size, false);
}

void NvicModel::write(uint32_t offset, uint32_t value, unsigned size) {
  if (offset >= kIp && offset < kIpEnd) {
    if (size != 1 && size != 4) {
      noRegister(offset, size, true);
    }
    for (unsigned i = 0; i < size; ++i) {
      const unsigned irq = offset - kIp + i;
      if (irq < kIrqCount) {
        priority_[irq] = static_cast<uint8_t>((value >> (8 * i)) & kPriorityBits);
      }
    }
    update();
    return;
  }
  requireSize(offset, size, 4, true);
  unsigned word = 0;
  // The lines of this word that the value's ones name.
  auto named = [&] { return word < 2 ? (Lines{value} << (32 * word)) & kAllLines : Lines{0}; };
  if (bitWord(offset, kIser, word)) {
    enabled_ |= named();
  } else if (bitWord(offset, kIcer, word)) {
    enabled_ &= ~named();
  } else if (bitWord(offset, kIspr, word)) {
    pending_ |= named();
  } else if (bitWord(offset, kIcpr, word)) {
    pending_ &= ~named();
  } else if (offset == kStir) {
    const int irq = static_cast<int>(value & kIntid);
    // Must come before the shift: the field can hold up to 511, and 46 or more throws with
    // pending_ untouched.
    checkIrq(irq);
    pending_ |= Lines{1} << irq;
  } else {
    noRegister(offset, size, true);
  }
  update();
}

ScbModel::ScbModel() : Peripheral("SCB") {}

using namespace scb_regs;

uint32_t ScbModel::read(uint32_t offset, unsigned size) {
  if (offset >= kShpr1 && offset < kShpr1 + kShprBytes) {
    uint32_t v = 0;
    for (unsigned i = 0; i < size; ++i) {
      v |= static_cast<uint32_t>(shp_[offset - kShpr1 + i]) << (8 * i);
    }
    return v;
  }
  requireSize(offset, size, 4, false);
  switch (offset) {
    case kCpuid:
      return kCpuidM4r0p1;
    case kIcsr:
      return 0;
    case kVtor:
      return 0;
    case kAircr:
      // The key field reads back as 0xFA05, not the 0x05FA that write() demands, so a
      // read-modify-write has to replace the upper half or it is ignored.
      return (kVectkeystat << 16) | (aircr_ & kPrigroup);
    case kScr:
      return scr_;
    case kCcr:
      return ccr_;
    case kShcsr:
      return shcsr_;
    case kCpacr:
      return cpacr_;
    default:
      noRegister(offset, size, false);
  }
}

void ScbModel::write(uint32_t offset, uint32_t value, unsigned size) {
  if (offset >= kShpr1 && offset < kShpr1 + kShprBytes) {
    // A word at 0x20 fills bytes 8 to 11, the priorities of exceptions 12 to 15.
    for (unsigned i = 0; i < size && offset - kShpr1 + i < kShprBytes; ++i) {
      shp_[offset - kShpr1 + i] = static_cast<uint8_t>((value >> (8 * i)) & kPriorityBits);
    }
    return;
  }
  requireSize(offset, size, 4, true);
  switch (offset) {
    case kVtor:
      if (value != 0) {
        throw NotModelled("SCB: moving the vector table (VTOR) is not modelled");
      }
      return;
    case kAircr:
      if ((value >> 16) != kVectkey) {
        return;  // a write without the key is ignored
      }
      if (value & kSysresetreq) {
        throw NotModelled("SCB: system reset request (AIRCR SYSRESETREQ) is not modelled");
      }
      aircr_ = value & kPrigroup;
      if (aircr_ != 0) {
        throw NotModelled("SCB: priority grouping other than PRIGROUP 0 is not modelled");
      }
      return;
    case kScr:
      scr_ = value & kScrWritable;
      return;
    case kCcr:
      ccr_ = value & kCcrWritable;
      return;
    case kShcsr:
      shcsr_ = value;
      return;
    case kCpacr:
      cpacr_ = value;
      return;
    default:
      noRegister(offset, size, true);
  }
}

}  // namespace linecar::chip
