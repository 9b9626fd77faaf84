#include "host_bus.h"

#include <cstdio>
#include <stdexcept>

namespace linecar::host {
namespace {

alignas(4096) unsigned char g_peripheralMirror[kPeripheralSize];
alignas(4096) unsigned char g_systemMirror[kSystemSize];
Bus* g_bus = nullptr;

std::runtime_error addressError(const char* what, unsigned long long address) {
  char text[96];
  std::snprintf(text, sizeof text, "%s 0x%08llX", what, address);
  return std::runtime_error(text);
}

}  // namespace

Bus& bus() {
  if (g_bus == nullptr) {
    throw std::logic_error("register access with no chip model installed on the host bus");
  }
  return *g_bus;
}

void installBus(Bus* bus) {
  g_bus = bus;
}

void* hostAddress(uint32_t target) {
  if (target - kPeripheralBase < kPeripheralSize) {
    return g_peripheralMirror + (target - kPeripheralBase);
  }
  if (target - kSystemBase < kSystemSize) {
    return g_systemMirror + (target - kSystemBase);
  }
  throw addressError("no host mirror for register block at", target);
}

uint32_t targetAddress(const void* host) {
  auto* p = static_cast<const unsigned char*>(host);
  if (p >= g_peripheralMirror && p < g_peripheralMirror + kPeripheralSize) {
    return kPeripheralBase + static_cast<uint32_t>(p - g_peripheralMirror);
  }
  if (p >= g_systemMirror && p < g_systemMirror + kSystemSize) {
    return kSystemBase + static_cast<uint32_t>(p - g_systemMirror);
  }
  throw addressError("register proxy outside the address mirrors, host address",
                     reinterpret_cast<unsigned long long>(host));
}

}  // namespace linecar::host
