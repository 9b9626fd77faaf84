// libFuzzer target for the ELF loader: any bytes are either refused with an ImageError or give an image whose
// segments and symbols are consistent with the file. The short run as a test starts from the emulator's test
// image, so the mutations reach the program headers, the section headers and the symbol table.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "emu/elf_image.h"

namespace {

void check(bool ok) {
  if (!ok) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::vector<uint8_t> file(data, data + size);
  try {
    const linecar::emu::ElfImage image = linecar::emu::ElfImage::parse(file, "fuzz.elf");
    check(!image.segments().empty());
    for (const linecar::emu::Segment& s : image.segments()) {
      check(!s.bytes.empty() && s.bytes.size() <= s.memorySize && s.bytes.size() <= size);
    }
    uint32_t previous = 0;
    for (std::size_t i = 0; i < image.functions().size(); ++i) {
      const linecar::emu::Symbol& f = image.functions()[i];
      check(f.function && f.size > 0 && f.address % 2 == 0 && (i == 0 || f.address > previous));
      check(image.functionContaining(f.address) >= 0);
      check(image.functionAt(f.address | 1u) != nullptr);
      const auto found = image.find(f.name);
      check(found.has_value());
      previous = f.address;
    }
  } catch (const linecar::emu::ImageError&) {
  }
  return 0;
}
