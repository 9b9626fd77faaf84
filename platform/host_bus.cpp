/*
 * Holds the storage behind the host build's register proxies and the pointer to the bus that
 * serves them. A proxy's offset inside a mirror gives its target address, and the access then goes
 * through g_bus; accesses that cannot be served end in the throwing functions here.
 */
#include "host_bus.h"

#include <cstdio>
#include <stdexcept>

namespace linecar::host {
namespace detail {

alignas(4096) unsigned char g_peripheralMirror[kPeripheralSize];
// Target 0xE000E100 lies at offset 0x100 here.
alignas(4096) unsigned char g_systemMirror[kSystemSize];

namespace {

// The bus while no chip model is installed: every access is a fault of the program.
class NoBus : public Bus {
 public:
  uint32_t read(uint32_t, unsigned) override { noBus(); }
  void write(uint32_t, uint32_t, unsigned) override { noBus(); }
  void setPrimask(bool) override { noBus(); }
  uint32_t pollAgain(uint32_t) override { noBus(); }
};
NoBus g_noBus;

}  // namespace

// bus() dereferences this without a check, so it must not become null; installBus(nullptr) puts
// the throwing bus back.
Bus* g_bus = &g_noBus;

}  // namespace detail

namespace {

std::runtime_error addressError(const char* what, unsigned long long address) {
  char text[96];
  std::snprintf(text, sizeof text, "%s 0x%08llX", what, address);
  return std::runtime_error(text);
}

}  // namespace

void detail::noBus() {
  throw std::logic_error("register access with no chip model installed on the host bus");
}

void detail::outsideMirrors(const void* host) {
  throw addressError("register proxy outside the address mirrors, host address",
                     reinterpret_cast<unsigned long long>(host));
}

void installBus(Bus* bus) {
  detail::g_bus = bus != nullptr ? bus : &detail::g_noBus;
}

void detail::noMirror(uint32_t target) {
  throw addressError("no host mirror for register block at", target);
}

}  // namespace linecar::host
