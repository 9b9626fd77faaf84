// The decoded blocks of the cycle model: decoded once per address and size, the polling-loop shapes that
// decoding proves (a fixed point; the head of a counting wait with its tail and counter register), code that
// cannot be read, and a flash programmed anew.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "emu/block_table.h"
#include "emu/elf_image.h"

namespace {

using linecar::emu::Block;
using linecar::emu::BlockTable;

constexpr uint32_t kFlashSize = 128u * 1024u, kRamBase = 0x1FFFE000u, kRamSize = 16u * 1024u;

const linecar::emu::ElfImage& testImage() {
  static const linecar::emu::ElfImage image = linecar::emu::ElfImage::load(EMU_TEST_IMAGE);
  return image;
}

class Blocks : public ::testing::Test {
 protected:
  Blocks() : flash(kFlashSize, 0xFF), ram(kRamSize, 0) {}
  void place(std::vector<uint8_t>& memory, uint32_t at, std::vector<uint16_t> halfwords) {
    std::memcpy(memory.data() + at, halfwords.data(), 2 * halfwords.size());
  }
  std::vector<uint8_t> flash;
  std::vector<uint8_t> ram;
  linecar::emu::FunctionFigureBook functions{testImage()};
  BlockTable table{flash.data(), kFlashSize, ram.data(), kRamBase, kRamSize, functions};
};

TEST_F(Blocks, DecodingFindsTheLoopShapesOnceAndTheFlashDecodesAnewAfterProgramming) {
  // ldrb r3, [r2, #3]; ands.w r0, r3, #2; beq tail / subs r1, #1; bne head: a bounded wait counting in r1.
  place(flash, 0x1000, {0x78D3, 0xF013, 0x0002, 0xD003});
  place(flash, 0x1010, {0x3901, 0xD1F5});
  // ldrb r3, [r0, #4]; lsls r3, r3, #26; bpl start: a fixed point.
  place(flash, 0x2000, {0x7903, 0x069B, 0xD5FC});
  EXPECT_EQ(table.find(0x1000, 8), nullptr);
  const Block* head = table.decode(0x1000, 8);
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(head->instructions, 3u);
  EXPECT_TRUE(head->endsInBranch);
  EXPECT_FALSE(head->pollLoop);
  EXPECT_EQ(head->countRegister, 1);
  EXPECT_EQ(head->tail, 0x1010u);
  EXPECT_EQ(head->tailSize, 4u);
  EXPECT_EQ(table.find(0x1000, 8), head) << "decoded once";
  EXPECT_EQ(table.find(0x1000, 6), nullptr) << "another size is another block";

  const Block* poll = table.decode(0x2000, 6);
  ASSERT_NE(poll, nullptr);
  EXPECT_TRUE(poll->pollLoop);
  EXPECT_EQ(poll->countRegister, -1);

  const uint32_t refill = table.refillAt(0x2000);
  EXPECT_GT(refill, 0u);
  EXPECT_EQ(table.refillAt(0x2000), refill);

  table.forgetFlash();
  EXPECT_EQ(table.find(0x1000, 8), nullptr);
}

// Only a plain block takes the emulator's quick block start, which counts nothing but the block's own
// instructions and cycles: anything whose start needs more (a loop shape, a divide, the run's stop, code in
// RAM) is not plain.
TEST_F(Blocks, OnlyFlashCodeWithoutLoopsDividesOrTheStopIsPlain) {
  struct Case {
    const char* what;
    bool inRam;
    uint32_t at;
    std::vector<uint16_t> code;
    uint32_t size;
    bool plain;
  };
  const std::vector<Case> cases = {
      {"movs r0, #1; bx lr", false, 0x3000, {0x2001, 0x4770}, 4, true},
      {"the same in RAM", true, 0x200, {0x2001, 0x4770}, 4, false},
      {"udiv r0, r1, r2; bx lr", false, 0x3100, {0xFBB1, 0xF0F2, 0x4770}, 6, false},
      {"a fixed point", false, 0x3200, {0x7903, 0x069B, 0xD5FC}, 6, false},
      {"a counting wait's head", false, 0x3300, {0x78D3, 0xF013, 0x0002, 0xD003}, 8, false},
      {"where the run stops", false, 0x3400, {0x2001, 0x4770}, 4, false},
  };
  place(flash, 0x3310, {0x3901, 0xD1F5});  // the counting wait's tail
  table.stopAt(0x3400);
  for (const Case& c : cases) {
    place(c.inRam ? ram : flash, c.at, c.code);
    const Block* block = table.decode(c.inRam ? kRamBase + c.at : c.at, c.size);
    ASSERT_NE(block, nullptr) << c.what;
    EXPECT_EQ(block->plain, c.plain) << c.what;
  }
}

TEST_F(Blocks, CodeInRamDecodesAndCodeNowhereIsRefused) {
  place(ram, 0x100, {0x7903, 0x069B, 0xD5FC});
  const Block* inRam = table.decode(kRamBase + 0x100, 6);
  ASSERT_NE(inRam, nullptr);
  EXPECT_EQ(inRam->instructions, 3u);
  EXPECT_EQ(table.decode(0x40000000u, 4), nullptr);
}

}  // namespace
