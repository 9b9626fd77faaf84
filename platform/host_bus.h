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
};

// The installed bus; with none installed, a register access throws, naming the address.
Bus& bus();
void installBus(Bus* bus);

// The two mirrored windows of the address space: the peripheral bridges and the core's system control space.
inline constexpr uint32_t kPeripheralBase = 0x40000000u;
inline constexpr uint32_t kPeripheralSize = 0x00100000u;
inline constexpr uint32_t kSystemBase = 0xE000E000u;
inline constexpr uint32_t kSystemSize = 0x00001000u;

void* hostAddress(uint32_t target);
uint32_t targetAddress(const void* host);

}  // namespace linecar::host

#endif
