// A time rule for the host build's own code: every firmware function, as it returns, charges the host core
// the cycles of its own code (not of what it calls) that one call of it takes on average in the image, as
// the emulator's cycle model measures them on a run of the image (linecar-image-cycles writes the table at
// build time). Without it the host build's code between register accesses takes no model time and its
// frames come out shorter than the image's.
//
// The host build's firmware objects are compiled with -finstrument-functions (platform/ and the system
// headers excluded), so each firmware function calls __cyg_profile_func_exit with its own address as it
// returns; the address is named through the executable's symbol table (static functions included) and
// looked up by its qualified name without the parameter list, which both compilers spell alike (the
// parameters do not: uint32_t is unsigned long on the target, unsigned int on the host). Clones
// ("[clone .isra.0]") count as their function. A function that the image inlined has no entry: its cycles are
// its caller's there, and it charges nothing here; a function that the host inlined still reports its exit.
#ifndef LINECAR_SIM_HOST_IMAGE_CYCLES_H
#define LINECAR_SIM_HOST_IMAGE_CYCLES_H

#include <cstdint>
#include <istream>
#include <map>
#include <ostream>
#include <string>

#include "sim/chip/host_cpu.h"

namespace linecar::host {

// Mean own cycles per call, by function name as functionKey() gives it.
struct ImageCycleTable {
  std::map<std::string, uint32_t> cycles;
};

// A symbol's qualified name without its parameters and clone suffix: the symbol of
// "ns::f(unsigned long) [clone .isra.0]" gives "ns::f"; an extern "C" name stays as it is.
std::string functionKey(const char* symbol);
// One line a function: its key, a tab, its mean cycles per call. Throws std::runtime_error on a bad line.
ImageCycleTable readImageCycles(std::istream& in);
void writeImageCycles(std::ostream& out, const ImageCycleTable& table);
// The table this build generated from its own image (LINECAR_IMAGE_CYCLES_PATH); throws if it is missing.
const ImageCycleTable& builtImageCycles();

// While one exists, the firmware's function returns charge `cpu`. One at a time.
class ImageCycleRule {
 public:
  ImageCycleRule(chip::HostCpu& cpu, const ImageCycleTable& table);
  ~ImageCycleRule();
  ImageCycleRule(const ImageCycleRule&) = delete;
  ImageCycleRule& operator=(const ImageCycleRule&) = delete;
  // Function returns charged so far, and those whose function has no entry (charged nothing).
  uint64_t charged() const;
  uint64_t unknown() const;
};

// While one exists, the model time of the host build's register accesses (4 cycles each; not the waits
// the host core stands in for, nor exception entries) is summed by the innermost firmware function that
// made them: the part of a function's image cycles that the host core already charges. One at a time.
// Which reads a busy-wait makes, rather than the host core standing in for them, depends on the events
// that end its skips; so while one exists every expiry of the PIT is an event, as the table has always
// been measured (PitModel::coastWhileFlagged).
class HostAccessCycles {
 public:
  HostAccessCycles(chip::Chip& chip, const chip::HostCpu& cpu);
  ~HostAccessCycles();
  HostAccessCycles(const HostAccessCycles&) = delete;
  HostAccessCycles& operator=(const HostAccessCycles&) = delete;
  // Returns and access cycles, by functionKey().
  std::map<std::string, std::pair<uint64_t, uint64_t>> byFunction() const;

 private:
  chip::Chip& chip_;
};

}  // namespace linecar::host

#endif
