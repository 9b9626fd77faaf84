// The image linecar_fw as the chip boots it, read from the ELF: the vector table, the flash configuration
// field, the initialised data and its flash image, the RAM layout, what is left out of the image; and the
// relocatable objects delivered beside it.
#include <fcntl.h>
#include <gelf.h>
#include <gtest/gtest.h>
#include <libelf.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Section {
  std::string name;
  uint32_t address;
  uint32_t size;
  uint64_t flags;
  uint32_t type;
};

// An object file's symbol table also lists the names it merely refers to; defined is false for
// those.
struct Symbol {
  uint32_t value;
  uint32_t size;
  bool defined;
};

// An ELF32 file through libelf: header, sections, symbols and the bytes of its loadable segments.
class ElfFile {
 public:
  explicit ElfFile(const std::string& path) {
    // libelf needs its version agreed before elf_begin, which fails otherwise.
    elf_version(EV_CURRENT);
    fd_ = open(path.c_str(), O_RDONLY);
    if (fd_ < 0 || (elf_ = elf_begin(fd_, ELF_C_READ_MMAP, nullptr)) == nullptr ||
        gelf_getehdr(elf_, &header_) == nullptr) {
      throw std::runtime_error("cannot read the ELF file " + path);
    }
    size_t names = 0;
    // Section names are offsets into a string table, and this finds the index of that table's
    // section.
    elf_getshdrstrndx(elf_, &names);
    for (Elf_Scn* scn = elf_nextscn(elf_, nullptr); scn != nullptr; scn = elf_nextscn(elf_, scn)) {
      GElf_Shdr sh;
      gelf_getshdr(scn, &sh);
      sections_.push_back({elf_strptr(elf_, names, sh.sh_name), static_cast<uint32_t>(sh.sh_addr),
                           static_cast<uint32_t>(sh.sh_size), sh.sh_flags, sh.sh_type});
      if (sh.sh_type == SHT_SYMTAB) {
        Elf_Data* data = elf_getdata(scn, nullptr);
        for (size_t i = 0; i < sh.sh_size / sh.sh_entsize; ++i) {
          GElf_Sym sym;
          gelf_getsym(data, static_cast<int>(i), &sym);
          // The sh_link of a symbol table is the section index of the string table that holds its
          // names.
          const char* name = elf_strptr(elf_, sh.sh_link, sym.st_name);
          // Unnamed entries and source file names are dropped. The map keeps one entry per name,
          // the last one read; ELF lists local symbols before global ones, so a global wins over a
          // local of the same name.
          if (name != nullptr && *name != '\0' && GELF_ST_TYPE(sym.st_info) != STT_FILE) {
            symbols_[name] = {static_cast<uint32_t>(sym.st_value), static_cast<uint32_t>(sym.st_size),
                              sym.st_shndx != SHN_UNDEF};
          }
        }
      }
    }
    size_t count = 0;
    elf_getphdrnum(elf_, &count);
    for (size_t i = 0; i < count; ++i) {
      GElf_Phdr ph;
      gelf_getphdr(elf_, static_cast<int>(i), &ph);
      // Only loadable segments matter to flash(). A relocatable object normally has none, so
      // flash() throws for it while its symbols can still be queried.
      if (ph.p_type == PT_LOAD) {
        segments_.push_back(ph);
      }
    }
  }
  ~ElfFile() {
    // The handle works on fd_, so it ends before the descriptor closes.
    elf_end(elf_);
    close(fd_);
  }
  // A copy would end the same handle and close the same descriptor a second time.
  ElfFile(const ElfFile&) = delete;
  ElfFile& operator=(const ElfFile&) = delete;

  const GElf_Ehdr& header() const { return header_; }
  const std::vector<GElf_Phdr>& segments() const { return segments_; }
  std::optional<Section> section(const std::string& name) const {
    for (const Section& s : sections_) {
      if (s.name == name) {
        return s;
      }
    }
    return std::nullopt;
  }
  const std::vector<Section>& sections() const { return sections_; }
  // False both for a name the file does not mention and for one it refers to without defining;
  // symbol() throws for the first and returns the stored value for the second.
  bool defines(const std::string& name) const {
    const auto it = symbols_.find(name);
    return it != symbols_.end() && it->second.defined;
  }
  uint32_t symbol(const std::string& name) const { return symbolInfo(name).value; }
  Symbol symbolInfo(const std::string& name) const {
    const auto it = symbols_.find(name);
    if (it == symbols_.end()) {
      throw std::runtime_error("no symbol " + name);
    }
    return it->second;
  }
  // Bytes as the flash holds them, by load address.
  std::vector<uint8_t> flash(uint32_t address, size_t n) const {
    for (const GElf_Phdr& ph : segments_) {
      // The whole range must lie in one segment. p_filesz is used, not the size in memory, because
      // zero-filled data has no bytes in the file to read.
      if (address >= ph.p_paddr && address + n <= ph.p_paddr + ph.p_filesz) {
        std::vector<uint8_t> bytes(n);
        size_t length = 0;
        const char* file = elf_rawfile(elf_, &length);
        // The distance from the segment's load address is also the distance from its file offset:
        // with p_paddr 0, address 0x400 is read at p_offset + 0x400.
        std::memcpy(bytes.data(), file + ph.p_offset + (address - ph.p_paddr), n);
        return bytes;
      }
    }
    throw std::runtime_error("no loadable bytes at " + std::to_string(address));
  }
  uint32_t flashWord(uint32_t address) const {
    const std::vector<uint8_t> b = flash(address, 4);
    // Little-endian, as the core reads it. The top byte is cast first because it would otherwise
    // be shifted as a signed int, into the sign bit.
    return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
  }

 private:
  int fd_ = -1;
  Elf* elf_ = nullptr;
  GElf_Ehdr header_{};
  std::vector<Section> sections_;
  std::map<std::string, Symbol> symbols_;
  std::vector<GElf_Phdr> segments_;
};

// The end addresses here are exclusive: the last flash byte is 0x1FFFF.
constexpr uint32_t kFlashEnd = 0x00020000u;  // 128 KiB
constexpr uint32_t kRamStart = 0x20000000u;
constexpr uint32_t kRamEnd = 0x20002000u;  // the upper SRAM block, 8 KiB

// The tests share one ElfFile, opened before the first and deleted after the last; they only read
// from it, so their order does not matter.
class Image : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { elf = new ElfFile(LINECAR_FW_IMAGE); }
  static void TearDownTestSuite() {
    delete elf;
    elf = nullptr;
  }
  // Initial bytes of a .data variable, from its image in flash.
  static std::vector<uint8_t> initialBytes(const std::string& name) {
    // A variable keeps its offset when .data is copied to RAM: one at __data_start__ + 0x10 has
    // its initial value at __etext + 0x10. The name must belong to .data, and the length comes
    // from the size in its symbol.
    const Symbol s = elf->symbolInfo(name);
    return elf->flash(elf->symbol("__etext") + (s.value - elf->symbol("__data_start__")), s.size);
  }
  static ElfFile* elf;
};
ElfFile* Image::elf = nullptr;

TEST_F(Image, IsAThumbExecutableEnteredAtTheResetHandler) {
  EXPECT_EQ(elf->header().e_machine, EM_ARM);
  EXPECT_EQ(elf->header().e_type, ET_EXEC);
  // Bit 0 of a code address marks Thumb state. The OR gives the same result whether or not the
  // symbol's value already carries that bit.
  EXPECT_EQ(elf->header().e_entry, elf->symbol("Reset_Handler") | 1u);
}

TEST_F(Image, VectorTableWordsHoldTheStackTopTheResetHandlerAndEachHandlerAtItsIrq) {
  const uint32_t fallback = elf->symbol("Default_Handler") | 1u;
  // Lists only the words that differ from the fallback; a word not found here must hold
  // Default_Handler.
  std::map<int, uint32_t> expected;
  // The initial stack pointer is a data address, so it gets no Thumb bit.
  expected[0] = elf->symbol("__StackTop");
  expected[1] = elf->symbol("Reset_Handler") | 1u;
  for (int reserved : {7, 8, 9, 10, 13}) {
    expected[reserved] = 0;
  }
  const std::map<int, const char*> handlers{
      {22, "ADC0_IRQHandler"}, {25, "FTM0_IRQHandler"}, {30, "PIT0_IRQHandler"},  {31, "PIT1_IRQHandler"},
      {32, "PIT2_IRQHandler"}, {33, "PIT3_IRQHandler"}, {42, "PORTC_IRQHandler"}, {43, "PORTD_IRQHandler"}};
  for (const auto& [irq, name] : handlers) {
    // The first 16 words belong to the stack pointer and the core's exceptions, so IRQ n sits at
    // word 16 + n: ADC0, IRQ 22, is word 38 at address 0x98.
    expected[16 + irq] = elf->symbol(name) | 1u;
  }
  expected[255] = 0xFFFFFFFFu;
  for (int word = 0; word < 256; ++word) {
    const auto it = expected.find(word);
    EXPECT_EQ(elf->flashWord(4u * static_cast<uint32_t>(word)), it != expected.end() ? it->second : fallback)
        << "vector word " << word;
  }
  // With the Thumb bit left in, the read would begin at the second byte of the instruction.
  const std::vector<uint8_t> spin = elf->flash(elf->symbol("Default_Handler") & ~1u, 2);  // Thumb bit off
  EXPECT_EQ(spin[0] | (spin[1] << 8), 0xE7FE) << "Default_Handler is a branch to itself (b .)";
}

TEST_F(Image, FlashConfigurationFieldAt0x400AndCodeFrom0x410) {
  // The 0xFE at index 12, address 0x40C, is FSEC. Its low two bits, 10, leave the chip unsecured;
  // the erased value 0xFF would secure it.
  const std::vector<uint8_t> expected{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                      0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(elf->flash(0x400, 16), expected)
      << "no key, nothing protected, FSEC 0xFE, FOPT/FEPROT/FDPROT 0xFF";
  // Fatal when the section is missing, since the next line dereferences the optional.
  ASSERT_TRUE(elf->section(".text").has_value());
  EXPECT_EQ(elf->section(".text")->address, 0x410u);
  EXPECT_EQ(elf->section(".interrupts")->size, 0x400u);
}

TEST_F(Image, DataHoldsTheInitialisedGlobalsWithTheirValues) {
  const uint32_t start = elf->symbol("__data_start__");
  const uint32_t end = elf->symbol("__data_end__");
  EXPECT_EQ(start, kRamStart);
  for (const char* name : {"sobel", "stat", "crc_table", "SystemCoreClock"}) {
    const uint32_t address = elf->symbol(name);
    EXPECT_TRUE(address >= start && address < end) << name << " is in .data";
  }
  // Reads little-endian signed words, so the bytes FB FF FF FF give -5. A remainder shorter than a
  // word is ignored.
  auto words = [](const std::vector<uint8_t>& b) {
    std::vector<int32_t> out;
    for (size_t i = 0; i + 4 <= b.size(); i += 4) {
      out.push_back(
          static_cast<int32_t>(b[i] | (b[i + 1] << 8) | (b[i + 2] << 16) | (uint32_t{b[i + 3]} << 24)));
    }
    return out;
  };
  EXPECT_EQ(words(initialBytes("sobel")), (std::vector<int32_t>{0, -5, -3, 0, 3, 5, 0}));
  EXPECT_EQ(initialBytes("stat"), std::vector<uint8_t>{0xFB}) << "-5";
  EXPECT_EQ(words(initialBytes("SystemCoreClock")), std::vector<int32_t>{48000000});
  std::vector<uint8_t> table;
  // Builds the table bit by bit. crc is never cut to 16 bits, which is harmless because only bit
  // 15 is tested and only the low two bytes are stored: n = 1 reaches 0x8000 after seven shifts,
  // then 0x11021, stored as 21 10.
  for (unsigned n = 0; n < 256; ++n) {
    unsigned crc = n << 8;
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x8000u) ? ((crc << 1) ^ 0x1021u) : (crc << 1);
    }
    table.push_back(static_cast<uint8_t>(crc));
    table.push_back(static_cast<uint8_t>(crc >> 8));
  }
  EXPECT_EQ(initialBytes("crc_table"), table) << "CRC-16 table of the polynomial 0x1021";
}

TEST_F(Image, DataImageFollowsTheCodeInFlash) {
  const uint32_t etext = elf->symbol("__etext");
  for (const Section& s : elf->sections()) {
    // Sections that take no memory at run time are skipped, and so are those that run in RAM,
    // whose addresses say nothing about their place in flash.
    if ((s.flags & SHF_ALLOC) && s.address < kRamStart) {
      EXPECT_LE(s.address + s.size, etext) << s.name << " ends before the .data image";
    }
  }
  bool found = false;
  for (const GElf_Phdr& ph : elf->segments()) {
    // A segment at the RAM start without file bytes is passed over, as it loads nothing. The found
    // flag keeps the test from passing when no segment matches.
    if (ph.p_vaddr == kRamStart && ph.p_filesz > 0) {
      found = true;
      EXPECT_EQ(ph.p_paddr, etext) << ".data is loaded at __etext";
      EXPECT_EQ(ph.p_filesz, elf->symbol("__data_end__") - kRamStart);
    }
  }
  EXPECT_TRUE(found) << "a loadable segment carries .data";
}

TEST_F(Image, RamUseStaysInTheUpperSramBlockInTheOrderDataBssHeapStack) {
  const char* order[] = {".data", ".bss", ".heap", ".stack"};
  uint32_t previousEnd = kRamStart;
  for (const char* name : order) {
    const std::optional<Section> s = elf->section(name);
    ASSERT_TRUE(s.has_value()) << name;
    // The two checks together fix the order and leave no hole: a region starts at or after the end
    // of the one before, with at most 7 bytes between.
    EXPECT_GE(s->address, previousEnd) << name;
    EXPECT_LT(s->address - previousEnd, 8u) << name << " follows the previous region (alignment only)";
    previousEnd = s->address + s->size;
  }
  EXPECT_LE(previousEnd, kRamEnd);
  EXPECT_EQ(elf->section(".heap")->size, 0x400u);
  EXPECT_EQ(elf->section(".stack")->size, 0x400u);
  // The stack is the last region and grows down from its end, towards the heap.
  EXPECT_EQ(elf->symbol("__StackTop"), previousEnd);
  EXPECT_EQ(elf->symbol("__StackTop") % 8, 0u) << "the stack pointer is 8-byte aligned at reset";
  for (const Section& s : elf->sections()) {
    if (s.flags & SHF_ALLOC) {
      const bool inFlash = s.address + s.size <= kFlashEnd;
      const bool inUpperSram = s.address >= kRamStart && s.address + s.size <= kRamEnd;
      EXPECT_TRUE(inFlash || inUpperSram) << s.name << " lies in the flash or the upper SRAM block";
    }
  }
  // What newlib's _start takes from the linker script: its stack pointer and the .bss bounds.
  EXPECT_EQ(elf->symbol("__stack"), elf->symbol("__StackTop"));
  EXPECT_EQ(elf->symbol("__bss_start__"), elf->section(".bss")->address);
  EXPECT_EQ(elf->symbol("__bss_end__"), elf->section(".bss")->address + elf->section(".bss")->size);
}

TEST_F(Image, LeavesOutTheAdcDriverAndSystemCoreClockUpdate) {
  // The delivered objects do define these, as the last test checks, so their absence shows that
  // the link dropped them.
  for (const char* absent :
       {"ADC_Cal", "ADC_Config", "ADC_Config_Alt", "ADC_Read_Cal", "SystemCoreClockUpdate"}) {
    EXPECT_FALSE(elf->defines(absent)) << absent;
  }
  // In an image stripped of its symbols the checks above would pass for nothing; these names show
  // that the table can be searched.
  for (const char* present : {"SystemInit", "main", "init_hardware", "_start"}) {
    EXPECT_TRUE(elf->defines(present)) << present << " (the symbol table is there)";
  }
}

TEST(DeliveredObjects, AreRelocatableArmObjectsDefiningTheirFunctions) {
  // SystemCoreClock is a variable, not a function; defines() makes no difference between the two.
  const std::map<std::string, std::vector<std::string>> modules{
      {"system_MK20D5", {"SystemInit", "SystemCoreClockUpdate", "SystemCoreClock"}},
      {"adc16", {"ADC_Cal", "ADC_Config", "ADC_Config_Alt", "ADC_Read_Cal"}},
      {"hal_dev_mma8451", {"hal_dev_mma8451_init", "hal_dev_mma8451_read_reg", "hal_dev_mma8451_write_reg"}},
      {"main", {"main"}},
  };
  for (const auto& [module, functions] : modules) {
    const ElfFile object(std::string(LINECAR_FW_OBJECTS_DIR) + "/" + module + ".o");
    EXPECT_EQ(object.header().e_type, ET_REL) << module;
    EXPECT_EQ(object.header().e_machine, EM_ARM) << module;
    for (const std::string& f : functions) {
      EXPECT_TRUE(object.defines(f)) << module << ".o defines " << f;
    }
  }
}

}  // namespace
