// The cycle model's table of decoded translation blocks: each block's instructions and cycles
// (emu/cortex_m4_timing.h), its divides, the refill of a taken branch to it, whether it starts a function,
// and the polling-loop shapes that decoding proves. Decoded once per address (and size) and looked up at
// every block start, so all the block start needs is worked out here.
#ifndef LINECAR_EMU_BLOCK_TABLE_H
#define LINECAR_EMU_BLOCK_TABLE_H

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "emu/cortex_m4_timing.h"
#include "emu/function_figures.h"

namespace linecar::emu {

struct Block {
  uint16_t size = 0;  // 0: not decoded yet
  uint16_t instructions = 0;
  uint32_t cycles = 0;
  uint16_t divides = 0;  // 1 + index in the table's divide lists, 0 for none
  uint8_t refill = 0;    // of a taken branch to this address; 0: not worked out yet
  bool entry = false;    // starts at the function's first instruction
  bool endsInBranch = false;
  bool pollLoop = false;       // a polling loop that is its own fixed point (ThumbTiming)
  bool frameLoop = false;      // one with a single load and only registers a frame holds (ThumbTiming)
  bool writesMasks = false;    // CPS, or MSR to PRIMASK, BASEPRI, BASEPRI_MAX or FAULTMASK (ThumbTiming)
  bool writesControl = false;  // MSR CONTROL (ThumbTiming)
  // Flash code that is no polling loop, has no divide, writes no interrupt mask and is not where the run
  // stops (stopAt), its refill worked out: its block start needs nothing but its counts (the emulator's quick
  // block start).
  bool plain = false;
  // The head of a polling loop that counts its passes: the register it counts with (-1: none) and its
  // tail block, which starts at its branch target.
  int8_t countRegister = -1;
  uint8_t tailSize = 0;
  uint32_t tail = 0;
  FunctionFigureBook::BlockCounters* counters = nullptr;  // in the per-function figures
};

class BlockTable {
 public:
  // The code: the flash (`flashSize` bytes at address 0, one entry per halfword) and the RAM at `ramBase`.
  BlockTable(const uint8_t* flash, uint32_t flashSize, const uint8_t* ram, uint32_t ramBase, uint32_t ramSize,
             FunctionFigureBook& functions);

  // Inline: at every block start. The block as decoded before, or nullptr.
  const Block* find(uint64_t address, uint32_t size) const {
    return address < flashSize_ && flash_[address / 2].size == size ? &flash_[address / 2] : nullptr;
  }
  // Decodes the block if it is not yet (a block decoded again with another size, as a debugger's step cuts
  // blocks short, counts apart); nullptr when its code is not in flash or RAM.
  const Block* decode(uint64_t address, uint32_t size);
  // The flash block at `address` (decoded or not).
  const Block& flashBlock(uint32_t address) const { return flash_[address / 2]; }
  // The refill of a taken branch to `address`. Inline: at every taken branch; worked out once per flash
  // address.
  uint32_t refillAt(uint64_t address) {
    return address < flashSize_ && flash_[address / 2].refill != 0 ? flash_[address / 2].refill
                                                                   : refillAnew(address);
  }
  const std::vector<DivideTiming>& divides(const Block& block) const { return divides_[block.divides - 1]; }
  // A block at `address` ends the run when it starts (Default_Handler): it is never plain.
  void stopAt(uint32_t address) { stop_ = address; }
  // The flash was programmed: its blocks are decoded again.
  void forgetFlash();

 private:
  const uint8_t* code(uint32_t address, uint32_t size) const;
  uint32_t refillAnew(uint64_t address);
  const uint8_t* flashCode_;
  uint32_t flashSize_;
  const uint8_t* ram_;
  uint32_t ramBase_;
  uint32_t ramSize_;
  FunctionFigureBook& functions_;
  ThumbTiming timing_;
  uint32_t stop_ = 1;  // odd: no block start
  std::vector<Block> flash_;
  std::unordered_map<uint64_t, Block> other_;
  std::vector<std::vector<DivideTiming>> divides_;
};

}  // namespace linecar::emu

#endif
