// Host build only: where register proxies send their loads and stores.
//
// The chip model installs a Bus; the platform knows nothing else of it. Every peripheral instance of the
// host build is an object inside an address mirror, so the proxy's own address tells its target address.
#ifndef LINECAR_PLATFORM_HOST_BUS_H
#define LINECAR_PLATFORM_HOST_BUS_H

#include <stddef.h>
#include <stdint.h>

namespace linecar::host {

class Bus {
 public:
  virtual ~Bus() = default;
  virtual uint32_t read(uint32_t address, unsigned size) = 0;
  virtual void write(uint32_t address, uint32_t value, unsigned size) = 0;
  // PRIMASK, which CPSID i / CPSIE i set and clear.
  virtual void setPrimask(bool masked) = 0;
  // LINECAR_POLL_AGAIN and LINECAR_POLL_AGAIN_COUNTED: the busy-wait that made the last read reads the
  // same register again, and does nothing else, until the value changes or, at most, `most` more times.
  // Returns how many of those reads the bus stood in for; a bus that returns 0 lets every poll run.
  virtual uint32_t pollAgain(uint32_t most) {
    (void)most;
    return 0;
  }
};

// The two mirrored windows of the address space: the peripheral bridges and the core's system control space.
inline constexpr uint32_t kPeripheralBase = 0x40000000u;
inline constexpr uint32_t kPeripheralSize = 0x00100000u;
inline constexpr uint32_t kSystemBase = 0xE000E000u;
inline constexpr uint32_t kSystemSize = 0x00001000u;

// Every register access goes through these, so they are inline; what fails is out of line.
namespace detail {
// The installed bus, or one whose accesses throw (noBus) while none is.
extern Bus* g_bus;
extern unsigned char g_peripheralMirror[kPeripheralSize];
extern unsigned char g_systemMirror[kSystemSize];
[[noreturn]] void noBus();
[[noreturn]] void outsideMirrors(const void* host);
[[noreturn]] void noMirror(uint32_t target);
}  // namespace detail

// The installed bus; with none installed, a register access throws.
inline Bus& bus() {
  return *detail::g_bus;
}
// nullptr: none.
void installBus(Bus* bus);

inline void* hostAddress(uint32_t target) {
  if (target - kPeripheralBase < kPeripheralSize) {
    return detail::g_peripheralMirror + (target - kPeripheralBase);
  }
  if (target - kSystemBase < kSystemSize) {
    return detail::g_systemMirror + (target - kSystemBase);
  }
  detail::noMirror(target);
}

inline uint32_t targetAddress(const void* host) {
  // Compared as integers: the proxy may lie in either mirror or, by a fault, in neither.
  const auto p = reinterpret_cast<uintptr_t>(host);
  const auto peripherals = reinterpret_cast<uintptr_t>(detail::g_peripheralMirror);
  if (p - peripherals < kPeripheralSize) {
    return kPeripheralBase + static_cast<uint32_t>(p - peripherals);
  }
  const auto system = reinterpret_cast<uintptr_t>(detail::g_systemMirror);
  if (p - system < kSystemSize) {
    return kSystemBase + static_cast<uint32_t>(p - system);
  }
  detail::outsideMirrors(host);
}

}  // namespace linecar::host

#endif
