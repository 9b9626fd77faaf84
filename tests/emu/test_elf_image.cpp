// Reading the image: loadable segments at their flash addresses, symbols, and files that are no image.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "emu/elf_image.h"

namespace {

std::vector<uint8_t> fileBytes() {
  std::ifstream in(EMU_TEST_IMAGE, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint32_t wordAt(const emu::Segment& s, uint32_t address) {
  uint32_t w;
  std::memcpy(&w, s.bytes.data() + (address - s.loadAddress), 4);
  return w;
}

TEST(ElfImage, SegmentsSitAtTheirLoadAddresses) {
  const emu::ElfImage image = emu::ElfImage::load(EMU_TEST_IMAGE);
  ASSERT_EQ(image.segments().size(), 2u) << "code in flash and .data's initial values; .bss is not loaded";
  const emu::Segment& code = image.segments()[0];
  const emu::Segment& data = image.segments()[1];
  EXPECT_EQ(code.loadAddress, 0u);
  EXPECT_EQ(wordAt(code, 0), image.symbol("__StackTop").address);
  EXPECT_EQ(wordAt(code, 4), image.symbol("Reset_Handler").address | 1u);

  EXPECT_EQ(data.runAddress, 0x20000000u);
  EXPECT_EQ(data.loadAddress, image.symbol("__data_load__").address);
  EXPECT_EQ(wordAt(data, data.loadAddress + image.symbol("data_word").address - data.runAddress),
            0x12345678u);
}

TEST(ElfImage, FunctionSymbolsLoseTheThumbBit) {
  const emu::ElfImage image = emu::ElfImage::load(EMU_TEST_IMAGE);
  const emu::Symbol handler = image.symbol("PIT0_IRQHandler");
  EXPECT_TRUE(handler.function);
  EXPECT_EQ(handler.address % 2, 0u);
  ASSERT_NE(image.functionAt(handler.address | 1u), nullptr);
  EXPECT_EQ(image.functionAt(handler.address | 1u)->name, "PIT0_IRQHandler");
  const int index = image.functionContaining(handler.address + 2);
  ASSERT_GE(index, 0);
  EXPECT_EQ(image.functions()[index].name, "PIT0_IRQHandler");
  EXPECT_EQ(image.functionContaining(image.symbol("scenario").address), -1);
  EXPECT_FALSE(image.symbol("scenario").function);
  EXPECT_FALSE(image.find("no_such_symbol"));
  EXPECT_THROW(image.symbol("no_such_symbol"), emu::ImageError);
}

struct BadFile {
  const char* name;
  std::vector<uint8_t> (*make)();
  const char* message;
};

const BadFile kBadFiles[] = {
    {"empty", [] { return std::vector<uint8_t>{}; }, "not an ELF file"},
    {"text", [] { return std::vector<uint8_t>(64, 'x'); }, "not an ELF file"},
    {"64-bit",
     [] {
       auto f = fileBytes();
       f[4] = 2;
       return f;
     },
     "not a 32-bit little-endian"},
    {"other machine",
     [] {
       auto f = fileBytes();
       f[18] = 62;
       return f;
     },
     "not an ARM executable"},
    {"cut short",
     [] {
       auto f = fileBytes();
       f.resize(200);
       return f;
     },
     "runs past the end of the file"},
};

TEST(ElfImage, FilesThatAreNoImageAreRejectedByName) {
  for (const BadFile& bad : kBadFiles) {
    try {
      emu::ElfImage::parse(bad.make(), "image.elf");
      ADD_FAILURE() << bad.name << " was accepted";
    } catch (const emu::ImageError& e) {
      EXPECT_NE(std::string(e.what()).find(bad.message), std::string::npos) << bad.name << ": " << e.what();
      EXPECT_EQ(std::string(e.what()).rfind("image.elf: ", 0), 0u) << e.what();
    }
  }
  EXPECT_THROW(emu::ElfImage::load("/nonexistent/linecar_fw"), emu::ImageError);
}

}  // namespace
