// Register member types of the peripheral structures.
//
// On the target a register is volatile memory at the chip's address. On the host it is a proxy of the same
// size and alignment whose loads and stores go to the chip model's bus with the register's target address,
// so the firmware's register expressions (PIT->CHANNEL[2].LDVAL = x, PTA->PSOR = 1u << 2) are the same text
// in both builds. Read-only registers have no assignment and write-only registers no read, in both builds
// where the language allows it (on the target a write-only register is plain volatile memory).
#ifndef LINECAR_PLATFORM_REGISTER_ACCESS_H
#define LINECAR_PLATFORM_REGISTER_ACCESS_H

#include <stdint.h>

#if defined(LINECAR_HOST)
#include "host_bus.h"

namespace linecar::host {

// Shared behaviour of the proxies. The member storage only gives the proxy the register's size; its bytes
// live in an address mirror and are never read.
template <typename T>
class RegisterCell {
 public:
  RegisterCell(const RegisterCell&) = delete;

 protected:
  RegisterCell() = default;
  T load() const { return static_cast<T>(bus().read(targetAddress(this), sizeof(T))); }
  void store(T value) const { bus().write(targetAddress(this), value, sizeof(T)); }

 private:
  T storage_;
};

template <typename T>
class ReadOnly : public RegisterCell<T> {
 public:
  operator T() const { return this->load(); }
  ReadOnly& operator=(const ReadOnly&) = delete;
};

template <typename T>
class WriteOnly : public RegisterCell<T> {
 public:
  WriteOnly& operator=(T value) {
    this->store(value);
    return *this;
  }
  WriteOnly& operator=(const WriteOnly&) = delete;
};

template <typename T>
class ReadWrite : public RegisterCell<T> {
 public:
  operator T() const { return this->load(); }
  ReadWrite& operator=(T value) {
    this->store(value);
    return *this;
  }
  // Register-to-register assignment is a load of one and a store to the other, as on the target.
  ReadWrite& operator=(const ReadWrite& other) { return *this = static_cast<T>(other); }
  ReadWrite& operator|=(T bits) { return *this = static_cast<T>(this->load() | bits); }
  ReadWrite& operator&=(T bits) { return *this = static_cast<T>(this->load() & bits); }
  ReadWrite& operator^=(T bits) { return *this = static_cast<T>(this->load() ^ bits); }
};

}  // namespace linecar::host

typedef linecar::host::ReadWrite<uint8_t> RW8;
typedef linecar::host::ReadWrite<uint16_t> RW16;
typedef linecar::host::ReadWrite<uint32_t> RW32;
typedef linecar::host::ReadOnly<uint8_t> RO8;
typedef linecar::host::ReadOnly<uint16_t> RO16;
typedef linecar::host::ReadOnly<uint32_t> RO32;
typedef linecar::host::WriteOnly<uint32_t> WO32;

// A fixed target address as a pointer to the host object that stands for it.
#define LINECAR_REGISTER_BLOCK(type, address) (reinterpret_cast<type*>(linecar::host::hostAddress(address)))

#else

typedef volatile uint8_t RW8;
typedef volatile uint16_t RW16;
typedef volatile uint32_t RW32;
typedef const volatile uint8_t RO8;
typedef const volatile uint16_t RO16;
typedef const volatile uint32_t RO32;
typedef volatile uint32_t WO32;

#define LINECAR_REGISTER_BLOCK(type, address) (reinterpret_cast<type*>(address))

#endif

// The body of a busy-wait that reads one register until its value changes and does nothing else meanwhile:
// `while ((UART1->S1 & UART_S1_TDRE_MASK) == 0) { LINECAR_POLL_AGAIN(); }`. One that counts its polls up
// to a limit (a time-out) names its count: `LINECAR_POLL_AGAIN_COUNTED(polls, limit)` at the end of the
// body of `for (polls = 0; polls < limit; ++polls)`. Nothing on the target. On the host the chip model then
// stands in for the reads to come that can only repeat the last one: time moves on as far as they would
// have taken it, to the first read at or after the chip's next event, and a count moves on by the polls
// they would have made (never past the limit), so the time-out comes after the same polls and model time
// as read by read. Reads elsewhere (a handler that reads a flag register three times) are never skipped.
#if defined(LINECAR_HOST)
#define LINECAR_POLL_AGAIN() static_cast<void>(linecar::host::bus().pollAgain(UINT32_MAX))
#define LINECAR_POLL_AGAIN_COUNTED(count, limit) \
  ((count) += linecar::host::bus().pollAgain(static_cast<uint32_t>((limit)-1u - (count))))
#else
#define LINECAR_POLL_AGAIN() ((void)0)
#define LINECAR_POLL_AGAIN_COUNTED(count, limit) ((void)0)
#endif

// Reserved gaps in a register block.
#define LINECAR_RESERVED(name, bytes) uint8_t name[bytes]

#endif
