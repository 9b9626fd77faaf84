// A firmware image as a flash tool sees it: the loadable segments of an ELF32 little-endian ARM executable
// (at their load addresses) and its symbol table.
#ifndef LINECAR_EMU_ELF_IMAGE_H
#define LINECAR_EMU_ELF_IMAGE_H

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace linecar::emu {

class ImageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Segment {
  uint32_t loadAddress;  // where the bytes are programmed (the LMA: .data's initial values sit in flash)
  uint32_t runAddress;   // where the code expects them
  uint32_t memorySize;
  std::vector<uint8_t> bytes;
};

struct Symbol {
  std::string name;
  uint32_t address;  // Thumb bit cleared for functions
  uint32_t size;
  bool function;
};

class ElfImage {
 public:
  // Files above this size are refused unread: the chip's flash holds 128 KiB, and even with full debug
  // information the firmware's ELF stays far below it, while /dev/zero or a wrong path would never end.
  static constexpr uint64_t kMaxFileSize = uint64_t{64} << 20;

  static ElfImage load(const std::string& path);
  static ElfImage parse(const std::vector<uint8_t>& file, const std::string& name);

  const std::string& name() const { return name_; }
  const std::vector<Segment>& segments() const { return segments_; }
  std::optional<Symbol> find(const std::string& symbol) const;
  // The symbol, or an ImageError naming it.
  Symbol symbol(const std::string& symbol) const;
  // The function that starts at `address` (Thumb bit ignored), if the table has one.
  const Symbol* functionAt(uint32_t address) const;
  // Function symbols with a size, by address; and the index of the one that holds `address`, or -1.
  const std::vector<Symbol>& functions() const { return functions_; }
  int functionContaining(uint32_t address) const;

 private:
  std::string name_;
  std::vector<Segment> segments_;
  std::vector<Symbol> symbols_;
  std::vector<Symbol> functions_;
  std::unordered_map<std::string, size_t> byName_;
  std::unordered_map<uint32_t, size_t> functionByAddress_;
};

}  // namespace linecar::emu

#endif
