/*
 * Turns a block's code bytes into a Block record once and keeps it: flash blocks in a vector
 * indexed by halfword, others in a map keyed by full address. Decoding takes its counts and loop
 * shapes from the timing model, then adds the refill and the function figures. Because `plain` is
 * settled while decoding, stopAt has to come before the stop address is decoded.
 */
#include "emu/block_table.h"

#include <algorithm>

namespace linecar::emu {

BlockTable::BlockTable(const uint8_t* flash, uint32_t flashSize, const uint8_t* ram, uint32_t ramBase,
                       uint32_t ramSize, FunctionFigureBook& functions)
    : flashCode_(flash),
      flashSize_(flashSize),
      ram_(ram),
      ramBase_(ramBase),
      ramSize_(ramSize),
      functions_(functions),
      flash_(flashSize / 2) {}

const uint8_t* BlockTable::code(uint32_t address, uint32_t size) const {
  if (address <= flashSize_ && size <= flashSize_ - address) {
    return flashCode_ + address;
  }
  // An address below ramBase_ wraps to a large unsigned offset. Comparing size with the room left
  // keeps address + size from overflowing.
  if (address - ramBase_ <= ramSize_ && size <= ramSize_ - (address - ramBase_)) {
    return ram_ + (address - ramBase_);
  }
  return nullptr;
}

void BlockTable::forgetFlash() {
  // Clears the cached refills too, since they depend on the first halfword at the target.
  std::fill(flash_.begin(), flash_.end(), Block{});  // decoded from the old bytes
}

const Block* BlockTable::decode(uint64_t address, uint32_t size) {
  // A new map entry has size 0 and so counts as undecoded.
  Block& block = address < flashSize_ ? flash_[address / 2] : other_[address];
  if (block.size == size) {
    return &block;
  }
  const uint8_t* code = this->code(static_cast<uint32_t>(address), size);
  if (code == nullptr) {
    return nullptr;
  }
  const BlockTiming timing = timing_.block(code, size, static_cast<uint32_t>(address));
  block.size = static_cast<uint16_t>(size);
  block.instructions = timing.instructions;
  block.cycles = timing.cycles;
  block.endsInBranch = timing.endsInBranch;
  block.pollLoop = timing.pollLoop;
  block.frameLoop = timing.frameLoop;
  block.writesMasks = timing.writesMasks;
  block.writesControl = timing.writesControl;
  block.countRegister = -1;
  // The head of a counting polling loop branches to a tail that branches back to it.
  if (!timing.pollLoop && timing.branchTarget != 0 && timing.branchTarget != address &&
      address < flashSize_ && timing.branchTarget < flashSize_) {
    // The tail's length is unknown, so it grows by halfwords until it ends in a branch: for a
    // 2-byte SUBS and a 2-byte BNE, size 2 shows no branch and size 4 does.
    for (uint32_t tailSize = 2; tailSize <= 16 && timing.branchTarget + tailSize <= flashSize_;
         tailSize += 2) {
      const uint8_t* tail = this->code(timing.branchTarget, tailSize);
      const BlockTiming t = timing_.block(tail, tailSize, timing.branchTarget);
      if (t.endsInBranch) {
        if (t.branchTarget == address) {
          const int counter = timing_.countedPoll(code, size, static_cast<uint32_t>(address), tail, tailSize,
                                                  timing.branchTarget);
          block.countRegister = static_cast<int8_t>(counter <= 12 ? counter : -1);
          block.tail = timing.branchTarget;
          block.tailSize = static_cast<uint8_t>(tailSize);
        }
        break;
      }
    }
  }
  block.divides = 0;
  if (!timing.divides.empty()) {
    divides_.push_back(timing.divides);
    // Taken after the push, so the first list gets 1 and divides() reads index 0.
    block.divides = static_cast<uint16_t>(divides_.size());
  }
  // refillAt stands last for its side effect: it returns at least 1, and stores the refill a plain
  // block needs.
  block.plain = address < flashSize_ && address != stop_ && !block.pollLoop && !block.writesMasks &&
                !block.writesControl && block.countRegister < 0 && block.divides == 0 &&
                refillAt(address) != 0;
  block.entry = functions_.startsFunction(static_cast<uint32_t>(address));
  block.counters = functions_.addBlock(static_cast<uint32_t>(address), timing.instructions, timing.cycles);
  return &block;
}

uint32_t BlockTable::refillAnew(uint64_t address) {
  const auto work = [this](uint64_t at) {
    const uint8_t* target = code(static_cast<uint32_t>(at), 2);
    // Unreadable code passes halfword 0, which counts as a 16-bit instruction.
    return ThumbTiming::refill(static_cast<uint32_t>(at),
                               target != nullptr ? static_cast<uint16_t>(target[0] | target[1] << 8) : 0);
  };
  if (address >= flashSize_) {
    return work(address);
  }
  Block& block = flash_[address / 2];
  if (block.refill == 0) {
    block.refill = static_cast<uint8_t>(work(address));
  }
  return block.refill;
}

}  // namespace linecar::emu
