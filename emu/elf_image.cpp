#include "emu/elf_image.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace emu {
namespace {

constexpr uint32_t kPtLoad = 1;
constexpr uint32_t kShtSymtab = 2;
constexpr uint16_t kEmArm = 40;
constexpr uint8_t kSttFunc = 2;
constexpr uint16_t kShnUndef = 0;

class Reader {
 public:
  Reader(const std::vector<uint8_t>& file, const std::string& name) : file_(file), name_(name) {}
  template <typename T>
  T at(uint64_t offset) const {
    if (offset + sizeof(T) > file_.size()) {
      fail("truncated (needs byte " + std::to_string(offset + sizeof(T)) + ")");
    }
    T value;
    std::memcpy(&value, file_.data() + offset, sizeof(T));  // the host is little-endian, as the file
    return value;
  }
  std::vector<uint8_t> bytes(uint64_t offset, uint64_t count) const {
    if (offset + count > file_.size()) {
      fail("a segment or section runs past the end of the file");
    }
    return {file_.begin() + static_cast<long>(offset), file_.begin() + static_cast<long>(offset + count)};
  }
  std::string string(uint64_t tableOffset, uint64_t tableSize, uint32_t index) const {
    if (index >= tableSize) {
      fail("a symbol name lies outside its string table");
    }
    const char* start = reinterpret_cast<const char*>(file_.data() + tableOffset + index);
    return std::string(start, strnlen(start, tableSize - index));
  }
  [[noreturn]] void fail(const std::string& why) const { throw ImageError(name_ + ": " + why); }

 private:
  const std::vector<uint8_t>& file_;
  const std::string& name_;
};

}  // namespace

ElfImage ElfImage::load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw ImageError(path + ": cannot be opened");
  }
  const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return parse(file, path);
}

ElfImage ElfImage::parse(const std::vector<uint8_t>& file, const std::string& name) {
  const Reader r(file, name);
  if (file.size() < 52 || std::memcmp(file.data(),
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
  for (uint16_t i = 0; i < phnum; ++i) {
    const uint64_t ph = phoff + static_cast<uint64_t>(i) * phentsize;
    if (r.at<uint32_t>(ph) != kPtLoad || r.at<uint32_t>(ph + 16) == 0) {
      continue;  // nothing to program: .bss and the stack are RAM the startup code prepares
    }
    Segment s;
    s.runAddress = r.at<uint32_t>(ph + 8);
    s.loadAddress = r.at<uint32_t>(ph + 12);
    s.memorySize = r.at<uint32_t>(ph + 20);
    s.bytes = r.bytes(r.at<uint32_t>(ph + 4), r.at<uint32_t>(ph + 16));
    image.segments_.push_back(std::move(s));
  }

  const uint32_t shoff = r.at<uint32_t>(32);
  const uint16_t shentsize = r.at<uint16_t>(46);
  const uint16_t shnum = r.at<uint16_t>(48);
  for (uint16_t i = 0; i < shnum; ++i) {
    const uint64_t sh = shoff + static_cast<uint64_t>(i) * shentsize;
    if (r.at<uint32_t>(sh + 4) != kShtSymtab) {
      continue;
    }
    const uint64_t strtab = shoff + static_cast<uint64_t>(r.at<uint32_t>(sh + 24)) * shentsize;
    const uint32_t strOffset = r.at<uint32_t>(strtab + 16);
    const uint32_t strSize = r.at<uint32_t>(strtab + 20);
    const uint32_t offset = r.at<uint32_t>(sh + 16);
    const uint32_t size = r.at<uint32_t>(sh + 20);
    for (uint64_t e = offset; e + 16 <= uint64_t{offset} + size; e += 16) {
      const uint32_t nameIndex = r.at<uint32_t>(e);
      const uint8_t info = r.at<uint8_t>(e + 12);
      if (nameIndex == 0 || r.at<uint16_t>(e + 14) == kShnUndef) {
        continue;
      }
      const bool function = (info & 0xF) == kSttFunc;
      uint32_t address = r.at<uint32_t>(e + 4);
      if (function) {
        address &= ~1u;
      }
      Symbol symbol{r.string(strOffset, strSize, nameIndex), address, r.at<uint32_t>(e + 8), function};
      // Global definitions win over local ones of the same name (several files may have a static `counts`).
      const bool global = (info >> 4) != 0;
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
    if (s.function && s.size > 0) {
      image.functions_.push_back(s);
    }
  }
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
  const auto after = std::upper_bound(functions_.begin(), functions_.end(), address,
                                      [](uint32_t a, const Symbol& s) { return a < s.address; });
  if (after == functions_.begin()) {
    return -1;
  }
  const auto f = after - 1;
  return address - f->address < f->size ? static_cast<int>(f - functions_.begin()) : -1;
}

const Symbol* ElfImage::functionAt(uint32_t address) const {
  const auto it = functionByAddress_.find(address & ~1u);
  return it == functionByAddress_.end() ? nullptr : &symbols_[it->second];
}

}  // namespace emu
