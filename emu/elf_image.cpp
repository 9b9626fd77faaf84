/*
 * Turns the bytes of a 32-bit little-endian ARM ELF file into the segments to program and the
 * symbols to look up. Loading reads the whole file into memory and hands it to parsing, which
 * takes the file header, then the program headers, then every symbol table, and builds the lookup
 * indexes last. Reads during parsing go through a bounds-checking reader, and whatever does not
 * fit ends in an ImageError that starts with the image's name. The lookups afterwards work on the
 * finished image and never touch the file again.
 */
#include "emu/elf_image.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace linecar::emu {
namespace {

constexpr uint32_t kPtLoad = 1;
constexpr uint32_t kShtSymtab = 2;
constexpr uint32_t kShtStrtab = 3;
constexpr uint16_t kEmArm = 40;
constexpr uint8_t kSttFunc = 2;
constexpr uint16_t kShnUndef = 0;
// The sizes of the 32-bit ELF structures; the 64-bit ones are larger and laid out differently.
constexpr uint64_t kElfHeaderSize = 52;
constexpr uint64_t kProgramHeaderSize = 32;
constexpr uint64_t kSectionHeaderSize = 40;
constexpr uint64_t kSymbolSize = 16;

// Every offset and size in the file is checked against the file before anything is read through it, so a
// damaged or hostile file is refused by a message and never read outside its bytes.
class Reader {
 public:
  Reader(const std::vector<uint8_t>& file, const std::string& name) : file_(file), name_(name) {}
  bool holds(uint64_t offset, uint64_t count) const {
    // Written with a subtraction so that a huge count cannot wrap the sum: the first test
    // guarantees offset <= size. With a file of 100 bytes, 8 bytes at offset 96 fail because 8 >
    // 4.
    return offset <= file_.size() && count <= file_.size() - offset;
  }
  void require(uint64_t offset, uint64_t count, const std::string& what) const {
    if (!holds(offset, count)) {
      fail(what + " runs past the end of the file (" + std::to_string(count) + " bytes at " +
           std::to_string(offset) + " in " + std::to_string(file_.size()) + ")");
    }
  }
  template <typename T>
  T at(uint64_t offset) const {
    require(offset, sizeof(T), "a header field");
    T value;
    // Copied rather than read through a cast pointer, since the offset need not be aligned for T.
    std::memcpy(&value, file_.data() + offset, sizeof(T));  // the host is little-endian, as the file
    return value;
  }
  std::vector<uint8_t> bytes(uint64_t offset, uint64_t count, const std::string& what) const {
    require(offset, count, what);
    return {file_.begin() + static_cast<long>(offset), file_.begin() + static_cast<long>(offset + count)};
  }
  // A table of `count` entries of `entrySize` bytes (at least `minimum`) at `offset`, checked as a whole.
  void requireTable(uint64_t offset, uint64_t count, uint64_t entrySize, uint64_t minimum,
                    const std::string& what) const {
    // Larger entries are accepted, and the caller steps by the size the file gives. An empty table
    // may state any entry size, but its offset must still lie within the file.
    if (count > 0 && entrySize < minimum) {
      fail(what + " has entries of " + std::to_string(entrySize) + " bytes, fewer than the " +
           std::to_string(minimum) + " of one entry");
    }
    require(offset, count * entrySize, what);
  }
  // The string table must already have been checked against the file.
  std::string string(uint64_t tableOffset, uint64_t tableSize, uint32_t index) const {
    if (index >= tableSize) {
      fail("a symbol name lies outside its string table");
    }
    const char* start = reinterpret_cast<const char*>(file_.data() + tableOffset + index);
    // The search for the terminator stops at the table's end. In a table of 10 bytes, index 7
    // leaves 3; a length of 3 means no terminator was found, and the name is refused.
    const size_t length = strnlen(start, tableSize - index);
    if (length == tableSize - index) {
      fail("a symbol name runs past the end of its string table");
    }
    return std::string(start, length);
  }
  [[noreturn]] void fail(const std::string& why) const { throw ImageError(name_ + ": " + why); }

 private:
  // References, not copies: the file's bytes and the name must outlive the reader.
  const std::vector<uint8_t>& file_;
  const std::string& name_;
};

std::string tooLarge(const std::string& path) {
  return path + ": larger than " + std::to_string(ElfImage::kMaxFileSize >> 20) +
         " MiB, which no image for the chip's 128 KiB of flash comes near, even with its debug information";
}

}  // namespace

ElfImage ElfImage::load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw ImageError(path + ": cannot be opened");
  }
  std::error_code error;
  if (std::filesystem::is_regular_file(path, error) &&
      std::filesystem::file_size(path, error) > kMaxFileSize) {
    throw ImageError(tooLarge(path));
  }
  // Devices and pipes have no size to ask for (/dev/zero never ends): read at most one byte past the limit.
  std::vector<uint8_t> file;
  std::array<char, 1 << 16> chunk;
  // The last, short read fails the stream but still delivers bytes, hence the gcount test. A file
  // of 70000 bytes gives 65536, then 4464, then 0, which ends the loop.
  while (in.read(chunk.data(), chunk.size()) || in.gcount() > 0) {
    file.insert(file.end(), chunk.data(), chunk.data() + in.gcount());
    if (file.size() > kMaxFileSize) {
      throw ImageError(tooLarge(path));
    }
  }
  // The loop ends the same way at the end of the file and on a read error; only bad() tells the
  // error apart.
  if (in.bad()) {
    throw ImageError(path + ": cannot be read");
  }
  return parse(file, path);
}

ElfImage ElfImage::parse(const std::vector<uint8_t>& file, const std::string& name) {
  const Reader r(file, name);
  // Repeated here because parse can be called with bytes that did not come through load.
  if (file.size() > kMaxFileSize) {
    throw ImageError(tooLarge(name));
  }
  // The size test comes first so that memcmp has its 4 bytes. The literal is split because "\x7FE"
  // would be taken as one hex escape.
  if (file.size() < kElfHeaderSize || std::memcmp(file.data(),
                                                  "\x7F"
                                                  "ELF",
                                                  4) != 0) {
    r.fail("not an ELF file");
  }
  if (file[4] != 1 || file[5] != 1) {
    r.fail("not a 32-bit little-endian ELF file");
  }
  if (r.at<uint16_t>(18) != kEmArm) {
    r.fail("not an ARM executable");
  }
  ElfImage image;
  image.name_ = name;

  const uint32_t phoff = r.at<uint32_t>(28);
  const uint16_t phentsize = r.at<uint16_t>(42);
  const uint16_t phnum = r.at<uint16_t>(44);
  r.requireTable(phoff, phnum, phentsize, kProgramHeaderSize, "the program header table");
  for (uint16_t i = 0; i < phnum; ++i) {
    const uint64_t ph = phoff + static_cast<uint64_t>(i) * phentsize;
    const uint32_t fileSize = r.at<uint32_t>(ph + 16);
    if (r.at<uint32_t>(ph) != kPtLoad || fileSize == 0) {
      continue;  // nothing to program: .bss and the stack are RAM the startup code prepares
    }
    Segment s;
    s.runAddress = r.at<uint32_t>(ph + 8);
    s.loadAddress = r.at<uint32_t>(ph + 12);
    s.memorySize = r.at<uint32_t>(ph + 20);
    // The opposite, more memory than file bytes, is accepted: only the file's part goes into
    // bytes, while memorySize keeps the full extent.
    if (s.memorySize < fileSize) {
      r.fail("a segment of " + std::to_string(fileSize) + " bytes has room for only " +
             std::to_string(s.memorySize) + " in memory");
    }
    s.bytes = r.bytes(r.at<uint32_t>(ph + 4), fileSize, "a segment");
    image.segments_.push_back(std::move(s));
  }

  const uint32_t shoff = r.at<uint32_t>(32);
  const uint16_t shentsize = r.at<uint16_t>(46);
  const uint16_t shnum = r.at<uint16_t>(48);
  r.requireTable(shoff, shnum, shentsize, kSectionHeaderSize, "the section header table");
  const auto section = [&](uint32_t index) { return shoff + static_cast<uint64_t>(index) * shentsize; };
  for (uint16_t i = 0; i < shnum; ++i) {
    const uint64_t sh = section(i);
    if (r.at<uint32_t>(sh + 4) != kShtSymtab) {
      continue;
    }
    const uint32_t link = r.at<uint32_t>(sh + 24);
    // Checked before section(link) is used, so the string table's header lies inside the table
    // already verified.
    if (link >= shnum) {
      r.fail("the symbol table names section " + std::to_string(link) + " of " + std::to_string(shnum) +
             " as its string table");
    }
    const uint64_t strtab = section(link);
    if (r.at<uint32_t>(strtab + 4) != kShtStrtab) {
      r.fail("the symbol table's string table is a section of another kind");
    }
    const uint32_t strOffset = r.at<uint32_t>(strtab + 16);
    const uint32_t strSize = r.at<uint32_t>(strtab + 20);
    r.require(strOffset, strSize, "the string table");
    const uint32_t offset = r.at<uint32_t>(sh + 16);
    const uint32_t size = r.at<uint32_t>(sh + 20);
    const uint32_t entrySize = r.at<uint32_t>(sh + 36);
    if (entrySize != kSymbolSize) {
      r.fail("the symbol table has entries of " + std::to_string(entrySize) + " bytes, not " +
             std::to_string(kSymbolSize));
    }
    r.require(offset, size, "the symbol table");
    // The sum is taken in 64 bits so it cannot wrap. A remainder shorter than one entry is
    // ignored: a size of 40 gives two symbols and leaves 8 bytes unread.
    for (uint64_t e = offset; e + kSymbolSize <= uint64_t{offset} + size; e += kSymbolSize) {
      const uint32_t nameIndex = r.at<uint32_t>(e);
      const uint8_t info = r.at<uint8_t>(e + 12);
      if (nameIndex == 0 || r.at<uint16_t>(e + 14) == kShnUndef) {
        continue;
      }
      // The low four bits of info hold the type and the high four the binding: 0x12 is a function
      // with global binding.
      const bool function = (info & 0xF) == kSttFunc;
      uint32_t address = r.at<uint32_t>(e + 4);
      if (function) {
        // Bit 0 of a function's address marks Thumb code and is not part of the location:
        // 0x08000101 becomes 0x08000100. Data addresses stay as they are.
        address &= ~1u;
      }
      Symbol symbol{r.string(strOffset, strSize, nameIndex), address, r.at<uint32_t>(e + 8), function};
      // Global definitions win over local ones of the same name (several files may have a static `counts`).
      const bool global = (info >> 4) != 0;
      // Both maps store the position the symbol is about to take in symbols_, so they must be
      // filled before the push_back. Positions stay valid when the vector grows, where pointers
      // would not. Any non-local binding, weak included, replaces an earlier entry of the same
      // name.
      const auto known = image.byName_.find(symbol.name);
      if (known == image.byName_.end() || global) {
        image.byName_[symbol.name] = image.symbols_.size();
      }
      if (function && !image.functionByAddress_.contains(address)) {
        image.functionByAddress_[address] = image.symbols_.size();
      }
      image.symbols_.push_back(std::move(symbol));
    }
  }
  if (image.segments_.empty()) {
    r.fail("has no loadable segment");
  }
  for (const Symbol& s : image.symbols_) {
    // A function without a size covers no address, so it is left out of the range search;
    // functionAt can still find it.
    if (s.function && s.size > 0) {
      image.functions_.push_back(s);
    }
  }
  // unique drops only neighbouring duplicates and functionContaining searches by halves, so both
  // depend on this order.
  std::sort(image.functions_.begin(), image.functions_.end(),
            [](const Symbol& a, const Symbol& b) { return a.address < b.address; });
  // One name per address (aliases such as weak handlers share one).
  image.functions_.erase(std::unique(image.functions_.begin(), image.functions_.end(),
                                     [](const Symbol& a, const Symbol& b) { return a.address == b.address; }),
                         image.functions_.end());
  return image;
}

std::optional<Symbol> ElfImage::find(const std::string& symbol) const {
  const auto it = byName_.find(symbol);
  if (it == byName_.end()) {
    return std::nullopt;
  }
  return symbols_[it->second];
}

Symbol ElfImage::symbol(const std::string& symbol) const {
  if (auto s = find(symbol)) {
    return *s;
  }
  throw ImageError(name_ + ": has no symbol " + symbol);
}

int ElfImage::functionContaining(uint32_t address) const {
  // Finds the first function that starts beyond the address; the one before it is the only
  // candidate. With functions at 0x100 (size 0x10) and 0x200, address 0x10F gives index 0 and
  // 0x110 gives -1, as it lies in the gap. The index counts in functions_, not in symbols_.
  const auto after = std::upper_bound(functions_.begin(), functions_.end(), address,
                                      [](uint32_t a, const Symbol& s) { return a < s.address; });
  if (after == functions_.begin()) {
    return -1;
  }
  const auto f = after - 1;
  return address - f->address < f->size ? static_cast<int>(f - functions_.begin()) : -1;
}

const Symbol* ElfImage::functionAt(uint32_t address) const {
  // Matches only a function's first address, with or without the Thumb bit. The pointer refers
  // into this image's symbols_ and is good only as long as they are.
  const auto it = functionByAddress_.find(address & ~1u);
  return it == functionByAddress_.end() ? nullptr : &symbols_[it->second];
}

}  // namespace linecar::emu
