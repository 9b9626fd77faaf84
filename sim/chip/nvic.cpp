#include "nvic.h"

#include <string>

namespace chip {
namespace {

// The two 32-bit words of each bit register that hold IRQ 0..45; the rest of the eight read as zero.
bool bitWord(uint32_t offset, uint32_t base, unsigned& word) {
  if (offset >= base && offset < base + 32 && offset % 4 == 0) {
    word = (offset - base) / 4;
    return true;
  }
  return false;
}

}  // namespace

NvicModel::NvicModel() : Peripheral("NVIC") {}

void NvicModel::checkIrq(int irq) {
  if (irq < 0 || irq >= kIrqCount) {
    throw NotModelled("NVIC: interrupt line " + std::to_string(irq) + " does not exist on this chip");
  }
}

void NvicModel::setLine(int irq, bool level) {
  checkIrq(irq);
  if (level && !line_[irq]) {
    pending_[irq] = true;
  }
  line_[irq] = level;
}

std::optional<int> NvicModel::mostUrgentPending() const {
  std::optional<int> best;
  for (int irq = 0; irq < kIrqCount; ++irq) {
    if (enabled_[irq] && pending_[irq] && !active_[irq] && (!best || priority_[irq] < priority_[*best])) {
      best = irq;
    }
  }
  return best;
}

int NvicModel::activePriority() const {
  int p = kThreadPriority;
  for (int irq = 0; irq < kIrqCount; ++irq) {
    if (active_[irq] && priority_[irq] < p) {
      p = priority_[irq];
    }
  }
  return p;
}

void NvicModel::activate(int irq) {
  checkIrq(irq);
  pending_[irq] = false;
  active_[irq] = true;
}

void NvicModel::deactivate(int irq) {
  checkIrq(irq);
  active_[irq] = false;
  if (line_[irq]) {
    pending_[irq] = true;
  }
}

uint32_t NvicModel::read(uint32_t offset, unsigned size) {
  unsigned word = 0;
  auto bits = [&](const std::array<bool, kIrqCount>& flags) {
    uint32_t v = 0;
    for (int b = 0; b < 32; ++b) {
      const int irq = static_cast<int>(word) * 32 + b;
      if (irq < kIrqCount && flags[irq]) {
        v |= 1u << b;
      }
    }
    return v;
  };
  if (offset >= 0x300 && offset < 0x3F0) {
    uint32_t v = 0;
    for (unsigned i = 0; i < size; ++i) {
      const unsigned irq = offset - 0x300 + i;
      v |= static_cast<uint32_t>(irq < kIrqCount ? priority_[irq] : 0) << (8 * i);
    }
    if (size != 1 && size != 4) {
      noRegister(offset, size, false);
    }
    return v;
  }
  requireSize(offset, size, 4, false);
  if (bitWord(offset, 0x000, word) || bitWord(offset, 0x080, word)) {
    return bits(enabled_);
  }
  if (bitWord(offset, 0x100, word) || bitWord(offset, 0x180, word)) {
    return bits(pending_);
  }
  if (bitWord(offset, 0x200, word)) {
    return bits(active_);
  }
  noRegister(offset, size, false);
}

void NvicModel::write(uint32_t offset, uint32_t value, unsigned size) {
  if (offset >= 0x300 && offset < 0x3F0) {
    if (size != 1 && size != 4) {
      noRegister(offset, size, true);
    }
    for (unsigned i = 0; i < size; ++i) {
      const unsigned irq = offset - 0x300 + i;
      if (irq < kIrqCount) {
        priority_[irq] = static_cast<uint8_t>((value >> (8 * i)) & 0xF0u);
      }
    }
    return;
  }
  requireSize(offset, size, 4, true);
  unsigned word = 0;
  auto apply = [&](std::array<bool, kIrqCount>& flags, bool set) {
    for (int b = 0; b < 32; ++b) {
      const int irq = static_cast<int>(word) * 32 + b;
      if (irq < kIrqCount && ((value >> b) & 1u)) {
        flags[irq] = set;
      }
    }
  };
  if (bitWord(offset, 0x000, word)) {
    apply(enabled_, true);
  } else if (bitWord(offset, 0x080, word)) {
    apply(enabled_, false);
  } else if (bitWord(offset, 0x100, word)) {
    apply(pending_, true);
  } else if (bitWord(offset, 0x180, word)) {
    apply(pending_, false);
  } else if (offset == 0xE00) {
    const int irq = static_cast<int>(value & 0x1FFu);
    checkIrq(irq);
    pending_[irq] = true;
  } else {
    noRegister(offset, size, true);
  }
}

ScbModel::ScbModel() : Peripheral("SCB") {}

uint32_t ScbModel::read(uint32_t offset, unsigned size) {
  if (offset >= 0x18 && offset < 0x24) {
    uint32_t v = 0;
    for (unsigned i = 0; i < size; ++i) {
      v |= static_cast<uint32_t>(shp_[offset - 0x18 + i]) << (8 * i);
    }
    return v;
  }
  requireSize(offset, size, 4, false);
  switch (offset) {
    case 0x00:
      return 0x410FC241u;  // Cortex-M4 r0p1
    case 0x04:
      return 0;
    case 0x08:
      return 0;
    case 0x0C:
      return 0xFA050000u | (aircr_ & 0x700u);
    case 0x10:
      return scr_;
    case 0x14:
      return ccr_;
    case 0x24:
      return shcsr_;
    case 0x88:
      return cpacr_;
    default:
      noRegister(offset, size, false);
  }
}

void ScbModel::write(uint32_t offset, uint32_t value, unsigned size) {
  if (offset >= 0x18 && offset < 0x24) {
    for (unsigned i = 0; i < size && offset - 0x18 + i < 12; ++i) {
      shp_[offset - 0x18 + i] = static_cast<uint8_t>((value >> (8 * i)) & 0xF0u);
    }
    return;
  }
  requireSize(offset, size, 4, true);
  switch (offset) {
    case 0x08:
      if (value != 0) {
        throw NotModelled("SCB: moving the vector table (VTOR) is not modelled");
      }
      return;
    case 0x0C:
      if ((value >> 16) != 0x05FAu) {
        return;  // a write without the key is ignored
      }
      if (value & 0x4u) {
        throw NotModelled("SCB: system reset request (AIRCR SYSRESETREQ) is not modelled");
      }
      aircr_ = value & 0x700u;
      if (aircr_ != 0) {
        throw NotModelled("SCB: priority grouping other than PRIGROUP 0 is not modelled");
      }
      return;
    case 0x10:
      scr_ = value & 0x16u;
      return;
    case 0x14:
      ccr_ = value & 0x31Bu;
      return;
    case 0x24:
      shcsr_ = value;
      return;
    case 0x88:
      cpacr_ = value;
      return;
    default:
      noRegister(offset, size, true);
  }
}

}  // namespace chip
