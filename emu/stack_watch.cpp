#include "emu/stack_watch.h"

#include <algorithm>
#include <cstring>

namespace linecar::emu {

bool StackWatch::paint(uint32_t bottom, uint32_t top, uint32_t limit) {
  if (top < ramBase_ || top > ramBase_ + ramSize_ || bottom < ramBase_ || bottom > top) {
    return false;
  }
  top_ = top;
  limit_ = limit;
  paintBottom_ = (bottom + 3u) & ~3u;
  for (uint32_t address = paintBottom_; address + 4 <= top_; address += 4) {
    std::memcpy(ram_ + (address - ramBase_), &kPaint, 4);
  }
  return true;
}

uint32_t StackWatch::word(uint32_t address) const {
  uint32_t value;
  std::memcpy(&value, ram_ + (address - ramBase_), 4);
  return value;
}

uint32_t StackWatch::lowestWritten(uint32_t bottom, uint32_t top) const {
  for (uint32_t address = bottom; address + 4 <= top; address += 4) {
    if (word(address) != kPaint) {
      return address;
    }
  }
  return top;
}

uint32_t StackWatch::highWater() const {
  const uint32_t painted = lowestWritten(paintBottom_, top_);
  return top_ - std::min(painted, lowestSeen_);
}

void StackWatch::measurePerContext() {
  perContext_ = true;
  deepest_.assign(256, 0);
}

void StackWatch::returned(uint32_t sp) {
  const Open done = open_.back();
  open_.pop_back();
  if (perContext_) {
    note(done.exception, done.base, sp, done.base);  // the frame is unstacked already
  }
}

// The words below `top` that the context wrote since they were last painted: its deepest point, from `base`
// (the stack pointer before its exception frame; the stack's top for thread mode). Painted again, so that
// what runs next is measured on its own. The scan starts at the end of .bss, below the stack's limit too:
// an overflow is use as well.
void StackWatch::note(int context, uint32_t base, uint32_t sp, uint32_t top) {
  const uint32_t lowest = std::min(lowestWritten(paintBottom_, top), sp);
  deepest_[context] = std::max(deepest_[context], base - lowest);
  lowestSeen_ = std::min(lowestSeen_, lowest);
  for (uint32_t address = lowest; address + 4 <= top; address += 4) {
    std::memcpy(ram_ + (address - ramBase_), &kPaint, 4);
  }
}

std::vector<StackUse> StackWatch::use(uint32_t sp) const {
  std::vector<StackUse> use;
  if (!perContext_) {
    return use;
  }
  for (int context = 0; context < static_cast<int>(deepest_.size()); ++context) {
    uint32_t deepest = deepest_[context];
    // The context running now: what it wrote since its last look, without painting.
    const int innermost = open_.empty() ? 0 : open_.back().exception;
    if (context == innermost) {
      const uint32_t base = open_.empty() ? top_ : open_.back().base;
      deepest = std::max(deepest, base - std::min(lowestWritten(paintBottom_, sp), sp));
    }
    if (deepest != 0) {
      use.push_back(StackUse{context, "", deepest});
    }
  }
  return use;
}

}  // namespace linecar::emu
