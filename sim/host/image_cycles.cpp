#include "sim/host/image_cycles.h"

#include <cxxabi.h>
#include <elf.h>
#include <link.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <unordered_map>
#include <vector>

namespace linecar::host {
namespace {

// A function of this executable: where it lies at run time and its key.
struct HostFunction {
  uintptr_t address = 0;
  uint64_t size = 0;
  std::string key;  // the symbol
};

std::string demangled(const char* symbol) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> text(abi::__cxa_demangle(symbol, nullptr, nullptr, &status),
                                                   &std::free);
  return status == 0 ? std::string(text.get()) : std::string(symbol);
}

int loadBias(dl_phdr_info* info, size_t, void* bias) {
  *static_cast<uintptr_t*>(bias) = info->dlpi_addr;
  return 1;  // the first object is the executable itself
}

// The sized function symbols of the running executable's symbol table, by address. Only the ELF header, the
// section headers and the symbol and string tables are read: the executable, with its debug information, is
// a hundred times larger than they are.
std::vector<HostFunction> hostFunctions() {
  std::ifstream file("/proc/self/exe", std::ios::binary);
  const auto readAt = [&](uint64_t offset, void* into, uint64_t size) {
    file.seekg(static_cast<std::streamoff>(offset));
    file.read(static_cast<char*>(into), static_cast<std::streamsize>(size));
    if (!file) {
      throw std::runtime_error("image cycles: cannot read this executable's symbol table");
    }
  };
  Elf64_Ehdr header;
  readAt(0, &header, sizeof header);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_shentsize != sizeof(Elf64_Shdr)) {
    throw std::runtime_error("image cycles: cannot read this executable's ELF header");
  }
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  readAt(header.e_shoff, sections.data(), sections.size() * sizeof(Elf64_Shdr));
  uintptr_t bias = 0;
  dl_iterate_phdr(loadBias, &bias);
  std::vector<HostFunction> functions;
  for (const Elf64_Shdr& symtab : sections) {
    if (symtab.sh_type != SHT_SYMTAB || symtab.sh_link >= sections.size()) {
      continue;
    }
    const Elf64_Shdr& strtab = sections[symtab.sh_link];
    std::vector<Elf64_Sym> symbols(symtab.sh_size / sizeof(Elf64_Sym));
    std::vector<char> names(strtab.sh_size + 1, '\0');  // ends in a NUL whatever the table holds
    readAt(symtab.sh_offset, symbols.data(), symbols.size() * sizeof(Elf64_Sym));
    readAt(strtab.sh_offset, names.data(), strtab.sh_size);
    for (const Elf64_Sym& sym : symbols) {
      if (ELF64_ST_TYPE(sym.st_info) == STT_FUNC && sym.st_value != 0 && sym.st_size != 0 &&
          sym.st_name < strtab.sh_size) {
        functions.push_back({bias + sym.st_value, sym.st_size, names.data() + sym.st_name});
      }
    }
  }
  if (functions.empty()) {
    throw std::runtime_error("image cycles: this executable has no symbol table (stripped?)");
  }
  std::sort(functions.begin(), functions.end(),
            [](const HostFunction& a, const HostFunction& b) { return a.address < b.address; });
  return functions;
}

constexpr uint32_t kUnknown = UINT32_MAX;

// The key of the function at `fn` (an address the instrumentation reports), "" if none.
std::string keyOf(const void* fn) {
  static const std::vector<HostFunction> functions = hostFunctions();
  const auto address = reinterpret_cast<uintptr_t>(fn);
  auto f = std::upper_bound(functions.begin(), functions.end(), address,
                            [](uintptr_t a, const HostFunction& h) { return a < h.address; });
  if (f == functions.begin() || address >= std::prev(f)->address + std::prev(f)->size) {
    return "";
  }
  return functionKey(std::prev(f)->key.c_str());
}

struct Rule {
  chip::HostCpu* cpu = nullptr;
  const ImageCycleTable* table = nullptr;
  // Cycles by the address the instrumentation reports, found on a function's first return; in front of
  // it a direct-mapped cache, since a return costs less than a hash lookup otherwise. Functions start on
  // 16-byte boundaries, so the firmware's hot functions, which lie close together, take slots of their own.
  std::unordered_map<const void*, uint32_t> known;
  struct Slot {
    const void* fn = nullptr;
    uint32_t cycles = 0;
  };
  static constexpr size_t kSlots = 1024;
  std::array<Slot, kSlots> slots{};
  uint64_t charged = 0;
  uint64_t unknown = 0;

  Slot& slotOf(const void* fn) { return slots[(reinterpret_cast<uintptr_t>(fn) >> 4) % kSlots]; }
  // A return whose function is not in its slot: looked up (named on its first return) and cached.
  [[gnu::noinline]] void missed(const void* fn) {
    auto [entry, fresh] = known.try_emplace(fn, 0);
    if (fresh) {
      const auto row = table->cycles.find(keyOf(fn));
      entry->second = row == table->cycles.end() ? kUnknown : row->second;
    }
    slotOf(fn) = {fn, entry->second};
    charge(entry->second);
  }
  void charge(uint32_t cycles) {
    if (cycles == kUnknown) {
      ++unknown;
      return;
    }
    ++charged;
    cpu->charge(cycles);
  }
};

Rule* g_rule = nullptr;

// Model time of the host build's own register accesses, by the innermost firmware function running.
struct Measure {
  const chip::Chip* chip = nullptr;
  const chip::HostCpu* cpu = nullptr;
  std::vector<const void*> stack;
  std::unordered_map<const void*, std::pair<uint64_t, uint64_t>> figures;  // returns, access cycles
  uint64_t last = 0;
  bool pitCoasted = false;  // the PIT's setting before the measurement

  // The host core's model time so far, without the waits it stood in for and the exception entries.
  uint64_t accessTime() const {
    uint64_t entries = 0;
    for (int irq = 0; irq < chip::kIrqCount; ++irq) {
      entries += cpu->entries(irq);
    }
    return chip->now() - cpu->skippedPolls() * chip::HostCpu::kCyclesPerAccess -
           entries * chip::HostCpu::kEntryCycles;
  }
  void attribute() {
    const uint64_t now = accessTime();
    if (!stack.empty()) {
      figures[stack.back()].second += now - last;
    }
    last = now;
  }
};

Measure* g_measure = nullptr;

// Whether a rule or a measurement exists: the one test a function's return makes while neither does.
bool g_hooked = false;
void updateHooked() {
  g_hooked = g_rule != nullptr || g_measure != nullptr;
}

}  // namespace

std::string functionKey(const char* symbol) {
  std::string s = demangled(symbol);
  s.erase(std::min(s.size(), s.find(" [clone")));
  for (const char* qualifier : {" const", " volatile", " &&", " &"}) {
    const size_t n = std::strlen(qualifier);
    if (s.size() > n && s.compare(s.size() - n, n, qualifier) == 0) {
      s.erase(s.size() - n);
    }
  }
  if (s.empty() || s.back() != ')') {
    return s;  // an extern "C" name
  }
  int depth = 0;
  for (size_t i = s.size(); i-- > 0;) {
    depth += s[i] == ')' ? 1 : s[i] == '(' ? -1 : 0;
    if (depth == 0) {
      return s.substr(0, i);
    }
  }
  return s;
}

ImageCycleTable readImageCycles(std::istream& in) {
  ImageCycleTable table;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    const size_t tab = line.rfind('\t');
    char* end = nullptr;
    const unsigned long cycles =
        tab == std::string::npos ? 0 : std::strtoul(line.c_str() + tab + 1, &end, 10);
    if (tab == std::string::npos || tab == 0 || end == line.c_str() + tab + 1 || *end != '\0') {
      throw std::runtime_error("image cycles, line " + std::to_string(number) + ": not 'name<TAB>cycles'");
    }
    table.cycles[line.substr(0, tab)] = static_cast<uint32_t>(cycles);
  }
  return table;
}

void writeImageCycles(std::ostream& out, const ImageCycleTable& table) {
  for (const auto& [key, cycles] : table.cycles) {
    out << key << '\t' << cycles << '\n';
  }
}

const ImageCycleTable& builtImageCycles() {
  static const ImageCycleTable table = [] {
    std::ifstream in(LINECAR_IMAGE_CYCLES_PATH);
    if (!in) {
      throw std::runtime_error(std::string("image cycles: cannot read ") + LINECAR_IMAGE_CYCLES_PATH +
                               " (the build writes it from the image)");
    }
    return readImageCycles(in);
  }();
  return table;
}

ImageCycleRule::ImageCycleRule(chip::HostCpu& cpu, const ImageCycleTable& table) {
  if (g_rule != nullptr) {
    throw std::logic_error("only one ImageCycleRule may exist at a time");
  }
  g_rule = new Rule;
  g_rule->cpu = &cpu;
  g_rule->table = &table;
  updateHooked();
}

ImageCycleRule::~ImageCycleRule() {
  delete g_rule;
  g_rule = nullptr;
  updateHooked();
}

HostAccessCycles::HostAccessCycles(chip::Chip& chip, const chip::HostCpu& cpu) : chip_(chip) {
  if (g_measure != nullptr) {
    throw std::logic_error("only one HostAccessCycles may exist at a time");
  }
  g_measure = new Measure{&chip, &cpu, {}, {}, 0, chip.pit().coastsWhileFlagged()};
  g_measure->last = g_measure->accessTime();
  updateHooked();
  chip.pit().coastWhileFlagged(false);
}

HostAccessCycles::~HostAccessCycles() {
  chip_.pit().coastWhileFlagged(g_measure->pitCoasted);
  delete g_measure;
  g_measure = nullptr;
  updateHooked();
}

std::map<std::string, std::pair<uint64_t, uint64_t>> HostAccessCycles::byFunction() const {
  std::map<std::string, std::pair<uint64_t, uint64_t>> sums;
  for (const auto& [fn, figures] : g_measure->figures) {
    const std::string key = keyOf(fn);
    if (!key.empty()) {
      sums[key].first += figures.first;
      sums[key].second += figures.second;
    }
  }
  return sums;
}

uint64_t ImageCycleRule::charged() const {
  return g_rule->charged;
}
uint64_t ImageCycleRule::unknown() const {
  return g_rule->unknown;
}

}  // namespace linecar::host

// What the hooks do while a rule or a measurement exists, out of line: the hooks themselves run at every
// call and return of a firmware function, so without one they cost a test each.
namespace linecar::host {
namespace {

[[gnu::noinline]] void measureEnter(void* fn) {
  g_measure->attribute();
  g_measure->stack.push_back(fn);
}

[[gnu::noinline]] void measureExit() {
  if (!g_measure->stack.empty()) {
    g_measure->attribute();
    ++g_measure->figures[g_measure->stack.back()].first;
    g_measure->stack.pop_back();
  }
}

// A function's return while a rule or a measurement exists.
[[gnu::noinline]] void hookedExit(void* fn) {
  if (g_measure != nullptr) {
    measureExit();
  }
  if (g_rule == nullptr) {
    return;
  }
  const Rule::Slot& slot = g_rule->slotOf(fn);
  if (slot.fn == fn) {
    g_rule->charge(slot.cycles);
  } else {
    g_rule->missed(fn);
  }
}

}  // namespace
}  // namespace linecar::host

// The hooks that -finstrument-functions calls in the firmware's functions.
extern "C" {

__attribute__((no_instrument_function)) void __cyg_profile_func_enter(void* fn, void*) {
  if (linecar::host::g_measure != nullptr) {
    linecar::host::measureEnter(fn);
  }
}

__attribute__((no_instrument_function)) void __cyg_profile_func_exit(void* fn, void*) {
  if (linecar::host::g_hooked) {
    linecar::host::hookedExit(fn);
  }
}
}
