// Reading the image: loadable segments at their flash addresses, symbols, and files that are no image.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "emu/elf_image.h"

namespace {

// Reads the whole image afresh on each call, so each broken case below edits a copy of its own and
// no change leaks into the next.
std::vector<uint8_t> fileBytes() {
  std::ifstream in(EMU_TEST_IMAGE, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Bytes are counted from the segment's load address, so a run address must be converted first, and
// all four bytes must lie inside the segment. The copy avoids an unaligned read.
uint32_t wordAt(const linecar::emu::Segment& s, uint32_t address) {
  uint32_t w;
  std::memcpy(&w, s.bytes.data() + (address - s.loadAddress), 4);
  return w;
}

TEST(ElfImage, SegmentsSitAtTheirLoadAddresses) {
  const linecar::emu::ElfImage image = linecar::emu::ElfImage::load(EMU_TEST_IMAGE);
  ASSERT_EQ(image.segments().size(), 2u) << "code in flash and .data's initial values; .bss is not loaded";
  const linecar::emu::Segment& code = image.segments()[0];
  const linecar::emu::Segment& data = image.segments()[1];
  EXPECT_EQ(code.loadAddress, 0u);
  // A Cortex-M vector table begins with the initial stack pointer, then the reset vector.
  EXPECT_EQ(wordAt(code, 0), image.symbol("__StackTop").address);
  // The vector carries the Thumb bit, which the loader strips from function symbols, so it is put
  // back before comparing.
  EXPECT_EQ(wordAt(code, 4), image.symbol("Reset_Handler").address | 1u);

  EXPECT_EQ(data.runAddress, 0x20000000u);
  EXPECT_EQ(data.loadAddress, image.symbol("__data_load__").address);
  // The symbol holds a RAM address while the bytes are indexed by flash address. With a load
  // address of 0x1000, a word at 0x20000004 would be looked up at 0x1004.
  EXPECT_EQ(wordAt(data, data.loadAddress + image.symbol("data_word").address - data.runAddress),
            0x12345678u);
}

TEST(ElfImage, FunctionSymbolsLoseTheThumbBit) {
  const linecar::emu::ElfImage image = linecar::emu::ElfImage::load(EMU_TEST_IMAGE);
  const linecar::emu::Symbol handler = image.symbol("PIT0_IRQHandler");
  EXPECT_TRUE(handler.function);
  EXPECT_EQ(handler.address % 2, 0u);
  // A lookup must also accept an address with the Thumb bit set, the form that vectors and return
  // addresses have.
  ASSERT_NE(image.functionAt(handler.address | 1u), nullptr);
  EXPECT_EQ(image.functionAt(handler.address | 1u)->name, "PIT0_IRQHandler");
  // Two bytes in is past the entry point but still inside the body. The result is an index into
  // functions(), and -1 when no function covers the address, as for the variable below.
  const int index = image.functionContaining(handler.address + 2);
  ASSERT_GE(index, 0);
  EXPECT_EQ(image.functions()[index].name, "PIT0_IRQHandler");
  EXPECT_EQ(image.functionContaining(image.symbol("scenario").address), -1);
  EXPECT_FALSE(image.symbol("scenario").function);
  // find() reports a missing name through its result, while symbol() throws.
  EXPECT_FALSE(image.find("no_such_symbol"));
  EXPECT_THROW(image.symbol("no_such_symbol"), linecar::emu::ImageError);
}

// Field access on a copy of the test image, to break one thing in it.
uint32_t get32(const std::vector<uint8_t>& f, uint64_t at) {
  uint32_t v;
  std::memcpy(&v, f.data() + at, 4);
  return v;
}
void put32(std::vector<uint8_t>& f, uint64_t at, uint32_t v) {
  std::memcpy(f.data() + at, &v, 4);
}
void put16(std::vector<uint8_t>& f, uint64_t at, uint16_t v) {
  std::memcpy(f.data() + at, &v, 2);
}
uint16_t get16(const std::vector<uint8_t>& f, uint64_t at) {
  uint16_t v;
  std::memcpy(&v, f.data() + at, 2);
  return v;
}
// The file header gives the table's offset at 28 and its entry size at 42. With an offset of 52
// and entries of 32 bytes, header 1 is at 52 + 32 = 84.
uint64_t programHeader(const std::vector<uint8_t>& f, unsigned i) {
  return get32(f, 28) + i * get16(f, 42);
}
uint64_t sectionHeader(const std::vector<uint8_t>& f, unsigned i) {
  return get32(f, 32) + i * get16(f, 46);
}
// Finds the section whose type word, at +4, is 2 (a symbol table), and returns the offset of its
// header, not of the symbols.
uint64_t symbolTableHeader(const std::vector<uint8_t>& f) {
  for (unsigned i = 0; i < get16(f, 48); ++i) {
    if (get32(f, sectionHeader(f, i) + 4) == 2) {
      return sectionHeader(f, i);
    }
  }
  // Not an ImageError, so a test image unfit for these cases is not mistaken for a refusal by the
  // loader.
  throw std::logic_error("the test image has no symbol table");
}
// The link field, at +24 of the symbol table's header, is the section index of the string table
// that holds its names.
uint64_t stringTableHeader(const std::vector<uint8_t>& f) {
  return sectionHeader(f, get32(f, symbolTableHeader(f) + 24));
}
// The name offset of the first symbol the loader reads a name for.
uint32_t firstNamedSymbol(const std::vector<uint8_t>& f) {
  const uint64_t table = symbolTableHeader(f);
  // The section header holds the table's offset at +16 and its size in bytes at +20; a symbol
  // takes 16 bytes.
  for (uint64_t e = get32(f, table + 16); e < get32(f, table + 16) + get32(f, table + 20); e += 16) {
    // Passes over symbols with name offset 0, which have no name, and those with section index 0,
    // which are undefined here.
    if (get32(f, e) != 0 && get16(f, e + 14) != 0) {
      return get32(f, e);
    }
  }
  throw std::logic_error("the test image has no named symbol");
}

// The parameter is unused but gives this the signature withWord expects, so file header fields can
// be changed the same way as table fields.
uint64_t fileHeader(const std::vector<uint8_t>&) {
  return 0;
}

// The test image with one 32-bit or 16-bit field of a header changed, or cut short.
std::vector<uint8_t> withWord(uint64_t (*where)(const std::vector<uint8_t>&), unsigned field,
                              uint32_t value) {
  auto f = fileBytes();
  // The header is located while the copy is still intact, then the field is overwritten.
  put32(f, where(f) + field, value);
  return f;
}
// The field is an offset from the start of the file, so this reaches the file header only.
std::vector<uint8_t> withHalf(unsigned field, uint16_t value) {
  auto f = fileBytes();
  put16(f, field, value);
  return f;
}
std::vector<uint8_t> cutTo(std::size_t size) {
  auto f = fileBytes();
  f.resize(size);
  return f;
}

// make is a plain function pointer, so its lambdas capture nothing and build the file only when
// the test reaches the case. message need only be a part of the error text.
struct BadFile {
  const char* name;
  std::vector<uint8_t> (*make)();
  const char* message;
};

// Near the top of 32 bits, so that an end computed in 32 bits would wrap: 0xFFFFFFF0 + 52 gives
// 0x24, which looks to be inside the file.
constexpr uint32_t kFarAway = 0xFFFFFFF0u;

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
       // The machine field is little-endian and its high byte is 0 for both values, so the low
       // byte alone turns ARM (40) into x86-64 (62).
       f[18] = 62;
       return f;
     },
     "not an ARM executable"},
    {"cut short", [] { return cutTo(200); }, "a segment runs past the end of the file"},
    {"only the file header", [] { return cutTo(52); },
     "the program header table runs past the end of the file"},
    {"program headers far away", [] { return withWord(fileHeader, 28, kFarAway); },
     "the program header table runs past the end of the file"},
    {"65535 program headers", [] { return withHalf(44, 0xFFFF); },
     "the program header table runs past the end of the file"},
    {"program header entries of 8 bytes", [] { return withHalf(42, 8); },
     "the program header table has entries of 8 bytes"},
    {"segment bytes far away",
     [] { return withWord([](auto& f) { return programHeader(f, 0); }, 4, kFarAway); },
     "a segment runs past the end of the file"},
    {"segment larger than the file",
     [] {
       auto f = fileBytes();
       // Both the file size and the memory size grow; raising the first alone could be refused for
       // exceeding the memory size instead.
       put32(f, programHeader(f, 0) + 16, static_cast<uint32_t>(f.size()));
       put32(f, programHeader(f, 0) + 20, static_cast<uint32_t>(f.size()));
       return f;
     },
     "a segment runs past the end of the file"},
    {"segment with more bytes than memory",
     [] { return withWord([](auto& f) { return programHeader(f, 0); }, 20, 4); }, "has room for only 4"},
    {"no loadable segment",
     [] {
       auto f = fileBytes();
       for (unsigned i = 0; i < get16(f, 44); ++i) {
         // Type 0 marks a header as unused, so the table stays well formed but nothing in it
         // loads.
         put32(f, programHeader(f, i), 0);
       }
       return f;
     },
     "has no loadable segment"},
    {"section headers far away", [] { return withWord(fileHeader, 32, kFarAway); },
     "the section header table runs past the end of the file"},
    {"section header entries of 0 bytes", [] { return withHalf(46, 0); },
     "the section header table has entries of 0 bytes"},
    {"string table index out of range", [] { return withWord(symbolTableHeader, 24, 0xFFFF); },
     "as its string table"},
    {"string table of another kind", [] { return withWord(symbolTableHeader, 24, 0); },
     "string table is a section of another kind"},
    {"string table far away", [] { return withWord(stringTableHeader, 16, kFarAway); },
     "the string table runs past the end of the file"},
    {"string table past the end",
     [] {
       auto f = fileBytes();
       // The table starts inside the file and only its end lies beyond, so checking the start
       // alone would not catch it.
       put32(f, stringTableHeader(f) + 16, static_cast<uint32_t>(f.size()) - 4);
       return f;
     },
     "the string table runs past the end of the file"},
    {"string table of 4 GiB", [] { return withWord(stringTableHeader, 20, 0xFFFFFFFFu); },
     "the string table runs past the end of the file"},
    {"symbol table far away", [] { return withWord(symbolTableHeader, 16, kFarAway); },
     "the symbol table runs past the end of the file"},
    {"symbol table of 4 GiB", [] { return withWord(symbolTableHeader, 20, 0xFFFFFFF0u); },
     "the symbol table runs past the end of the file"},
    {"symbol entries of 0 bytes", [] { return withWord(symbolTableHeader, 36, 0); },
     "the symbol table has entries of 0 bytes"},
    {"name outside the string table",
     [] {
       auto f = fileBytes();
       // The table now ends exactly where the name starts: for a name at offset 1 the size is 1,
       // and the only valid offset is 0.
       put32(f, stringTableHeader(f) + 20, firstNamedSymbol(f));
       return f;
     },
     "a symbol name lies outside its string table"},
    {"name without its end",
     [] {
       auto f = fileBytes();
       // One byte longer than the case above: the name's first character is inside, its
       // terminating zero is not.
       put32(f, stringTableHeader(f) + 20, firstNamedSymbol(f) + 1);
       return f;
     },
     "a symbol name runs past the end of its string table"},
};

TEST(ElfImage, BrokenFilesAreRefusedWithTheReason) {
  for (const BadFile& bad : kBadFiles) {
    try {
      linecar::emu::ElfImage::parse(bad.make(), "image.elf");
      // Does not stop the loop, so one run reports every case that was wrongly accepted.
      ADD_FAILURE() << bad.name << " was accepted";
    } catch (const linecar::emu::ImageError& e) {
      EXPECT_NE(std::string(e.what()).find(bad.message), std::string::npos) << bad.name << ": " << e.what();
      // Searching backwards from position 0 can match only at the start, so the message must begin
      // with the name given to parse().
      EXPECT_EQ(std::string(e.what()).rfind("image.elf: ", 0), 0u) << e.what();
    }
  }
  EXPECT_THROW(linecar::emu::ElfImage::load("/nonexistent/linecar_fw"), linecar::emu::ImageError);
}

TEST(ElfImage, FilesOfUnboundedOrHugeSizeAreRefusedByTheirSize) {
  EXPECT_THROW(
      {
        try {
          // This device never reaches an end, so the loader has to bound what it reads by itself.
          linecar::emu::ElfImage::load("/dev/zero");
        } catch (const linecar::emu::ImageError& e) {
          EXPECT_NE(std::string(e.what()).find("larger than 64 MiB"), std::string::npos) << e.what();
          // Thrown on so that the enclosing EXPECT_THROW still sees the exception after its text
          // was checked.
          throw;
        }
      },
      linecar::emu::ImageError);

  // A sparse file just over the limit, whose start is the valid image: refused before it is read.
  const std::filesystem::path huge =
      std::filesystem::temp_directory_path() / ("linecar_huge_" + std::to_string(::getpid()) + ".elf");
  {
    // The inner scope closes the stream, so the image is written out before the file is resized.
    const auto image = fileBytes();
    std::ofstream out(huge, std::ios::binary);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  }
  std::filesystem::resize_file(huge, linecar::emu::ElfImage::kMaxFileSize + 1);
  EXPECT_THROW(linecar::emu::ElfImage::load(huge.string()), linecar::emu::ImageError);
  // Cut back to the image's own length as a control: if it loads now, its size was the only reason
  // for the refusal.
  std::filesystem::resize_file(huge, fileBytes().size());
  EXPECT_NO_THROW(linecar::emu::ElfImage::load(huge.string())) << "the same file at its own size loads";
  std::filesystem::remove(huge);
}

}  // namespace
