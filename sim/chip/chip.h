// The MK20D5 chip model: clock, bus and peripherals, keyed by physical address.
//
// Two faces: the bus (read/write by target address, as the firmware's registers reach it on the host and
// in the emulator) and the test side (pins, analog inputs, time, the peripheral models themselves). An
// access to an address no model claims, or to a peripheral whose clock gate is closed, is a BusFault that
// names the address. The chip knows nothing of the board or the world: devices reach it through pins,
// analog inputs and buses.
#ifndef LINECAR_SIM_CHIP_CHIP_H
#define LINECAR_SIM_CHIP_CHIP_H

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "adc.h"
#include "clock.h"
#include "ftm.h"
#include "gpio.h"
#include "i2c.h"
#include "mcg.h"
#include "nvic.h"
#include "peripheral.h"
#include "pins.h"
#include "pit.h"
#include "port.h"
#include "smc.h"
#include "system_integration.h"
#include "systick.h"
#include "uart.h"
#include "wdog.h"

namespace linecar::chip {

struct Access {
  uint64_t time;
  uint32_t address;
  uint32_t value;
  uint8_t size;
  bool write;
};

class Chip {
 public:
  Chip();
  Chip(const Chip&) = delete;
  Chip& operator=(const Chip&) = delete;

  // Bus side. Out of line, each ending in the block's own access, so that the call into the block is
  // their last step and they keep nothing across it.
  uint32_t read(uint32_t address, unsigned size);
  // The read of a wait loop's status register (UART1 S1, I2C0 S: a byte read with its gate open, nothing
  // tracing) as read() does it, without the search for its block: true with the value; false, reading
  // nothing, for any other access.
  bool readStatus(uint32_t address, unsigned size, uint32_t& value) {
    // By the address first: most reads are of neither register and leave after two comparisons.
    if (address == kUart1S1) {
      if (size != 1 || tracing_ || (*uart1Gate_ & uart1GateMask_) == 0) {
        return false;
      }
      value = uart1_->readS1();
      return true;
    }
    if (address == kI2c0S) {
      if (size != 1 || tracing_ || (*i2c0Gate_ & i2c0GateMask_) == 0) {
        return false;
      }
      value = i2c0_.readS();
      return true;
    }
    return false;
  }
  // The same read, watched for a busy-wait by its values alone (the emulator's, which sees no marks in the
  // firmware): see repeatedPoll().
  uint32_t pollingRead(uint32_t address, unsigned size) {
    const uint32_t value = read(address, size);
    const uint64_t now = clock_.now();
    const bool same =
        samePolls_ > 0 && address == pollAddress_ && value == pollValue_ && now - pollTime_ <= kPollWindow;
    samePolls_ = same ? samePolls_ + 1 : 1;
    pollAddress_ = address;
    pollValue_ = value;
    pollTime_ = now;
    return value;
  }
  // read() where the caller has found that the access is not readStatus()'s (or has let a charge land
  // before it): the block's own read, without looking for those registers first.
  uint32_t readOther(uint32_t address, unsigned size);
  void write(uint32_t address, uint32_t value, unsigned size);
  // True when the last access was the third pollingRead in a row of the same register with the same value,
  // each within 64 cycles of the one before and with no other access in between: a busy-wait that only
  // time can end (or a loop that counts its polls: the emulator tells them apart).
  bool repeatedPoll() const { return samePolls_ >= kPollRepeats; }
  // True when reading `address` again, with no write and no model event in between, gives the same value and
  // leaves the chip as one read did: the wait loops' status registers (UART1 S1, I2C0 S), whose bits change
  // only at a model event or a write (a second read of S1 arms the same clear of RDRF and OR as the first).
  // False while tracing, where every read is recorded. A register that counts with time (PIT CVAL, FTM CNT)
  // is never one.
  bool readRepeats(uint32_t address, unsigned size) const {
    return size == 1 && (address == kUart1S1 || address == kI2c0S) && !tracing_;
  }
  // What a read of such a register (readRepeats) would give now, without reading it: nothing is armed or
  // traced.
  uint32_t repeatingRead(uint32_t address) { return address == kUart1S1 ? uart1_->peekS1() : i2c0_.readS(); }
  // Exception entry and return break a run of identical reads: two handler entries reading the same
  // status register are no busy-wait.
  void breakPoll() { samePolls_ = 0; }
  // A debugger's access, which the busy-wait detection and the trace do not see, so a debugger leaves the
  // run's timing as it was. A peek reads `size` bytes at any alignment within one block, from its registers'
  // peeks: no register changes for being looked at. A debugger's write does what the firmware's does.
  // Both throw BusFault where the firmware's access would: an address no block claims, a closed clock gate.
  uint32_t peek(uint32_t address, unsigned size);
  void debugWrite(uint32_t address, uint32_t value, unsigned size);

  // Time.
  Clock& clock() { return clock_; }
  uint64_t now() const { return clock_.now(); }

  // Test side.
  Pins& pins() { return pins_; }
  void drivePin(Pin pin, bool level) { pins_.drive(pin, level); }
  void releasePin(Pin pin) { pins_.release(pin); }
  bool pinLevel(Pin pin) const { return pins_.level(pin); }
  PinOutput pinOutput(Pin pin) const { return pins_.output(pin); }
  void onPinChange(Pin pin, Pins::Listener listener) { pins_.onChange(pin, std::move(listener)); }
  void attachAnalog(unsigned channel, AnalogSource source) { adc0_.attachAnalog(channel, std::move(source)); }

  // Records every bus access from now on (tests check orders and values of register writes).
  void startTrace() {
    trace_.clear();
    tracing_ = true;
  }
  const std::vector<Access>& trace() const { return trace_; }

  SystemIntegrationModel& systemIntegration() { return systemIntegration_; }
  PortModel& port(Port p) { return *ports_[static_cast<int>(p)]; }
  GpioModel& gpio(Port p) { return *gpios_[static_cast<int>(p)]; }
  PitModel& pit() { return pit_; }
  AdcModel& adc0() { return adc0_; }
  FtmModel& ftm0() { return ftm0_; }
  FtmModel& ftm1() { return ftm1_; }
  McgModel& mcg() { return mcg_; }
  WdogModel& wdog() { return wdog_; }
  SmcModel& smc() { return smc_; }
  NvicModel& nvic() { return nvic_; }
  ScbModel& scb() { return scb_; }
  SysTickModel& systick() { return systick_; }
  I2cModel& i2c0() { return i2c0_; }
  UartModel& uart(int n) { return *uarts_.at(n); }

 private:
  struct Region {
    uint32_t start = 0;
    uint32_t size = 0;
    uint32_t offsetBase = 0;  // offsets are taken from here (the block's base)
    // The gate's bit in its SIM register; a block without a gate has bit 0 of a word of ones (kNoGate),
    // so that every access tests a gate the same way.
    uint32_t gateMask = 1;
    Peripheral* block = nullptr;
    const uint32_t* gateRegister = &kNoGate;  // the SIM register that holds the gate
  };
  // 32 bytes, so that a region's place in regions_ is its index shifted.
  static_assert(sizeof(Region) == 32);
  static constexpr uint32_t kNoGate = ~uint32_t{0};
  void map(uint32_t base, uint32_t size, Peripheral& block, ClockGate gate = {0, 0});
  void mapWindow(uint32_t start, uint32_t size, uint32_t base, Peripheral& block);
  const Region& regionFor(uint32_t address, unsigned size, bool write) {
    uint8_t index = 0;
    if (address - kPeripheralSpace < peripheralRegion_.size() * kPeripheralGranule) {
      index = peripheralRegion_[(address - kPeripheralSpace) / kPeripheralGranule];
    } else if (address - kSystemSpace < systemRegion_.size() * kSystemGranule) {
      index = systemRegion_[(address - kSystemSpace) / kSystemGranule];
    }
    // Region 0 is empty: an unclaimed granule, or an address in a granule beyond its block's registers,
    // is unmapped.
    const Region& r = regions_[index];
    if (address - r.start >= r.size) {
      unmapped(address, size, write);
    }
    if ((*r.gateRegister & r.gateMask) == 0) {
      gateClosed(r, address, size, write);
    }
    return r;
  }
  [[gnu::cold]] void record(uint32_t address, uint32_t value, unsigned size, bool write);
  // A read of the block at `r`, without the trace.
  uint32_t readRegion(const Region& r, uint32_t address, unsigned size) {
    // The status registers of the wait loops (UART1 S1 for every byte of telemetry, I2C0 S for every
    // accelerometer byte) are read without the block's dispatch; their gate is checked all the same.
    if (size == 1) {
      if (address == kUart1S1) {
        return uart1_->readS1();
      }
      if (address == kI2c0S) {
        return i2c0_.readS();
      }
    }
    return r.block->read(address - r.offsetBase, size);
  }
  [[gnu::noinline]] uint32_t readTraced(const Region& r, uint32_t address, unsigned size);
  [[gnu::noinline]] void writeTraced(const Region& r, uint32_t address, uint32_t value, unsigned size);
  [[noreturn, gnu::cold]] void unmapped(uint32_t address, unsigned size, bool write) const;
  [[noreturn, gnu::cold]] void gateClosed(const Region& r, uint32_t address, unsigned size, bool write) const;

  Clock clock_;
  Pins pins_;
  NvicModel nvic_;
  ScbModel scb_;
  SysTickModel systick_;
  SystemIntegrationModel systemIntegration_;
  std::array<std::unique_ptr<PortModel>, kPorts> ports_;
  std::array<std::unique_ptr<GpioModel>, kPorts> gpios_;
  PitModel pit_;
  AdcModel adc0_;
  FtmModel ftm0_;
  FtmModel ftm1_;
  I2cModel i2c0_;
  std::array<std::unique_ptr<UartModel>, 3> uarts_;
  McgModel mcg_{clock_};
  OscModel osc0_{mcg_};
  WdogModel wdog_{clock_};
  SmcModel smc_;

  // The blocks' address windows after an empty one (index 0).
  static constexpr size_t kMaxRegions = 32;
  std::array<Region, kMaxRegions + 1> regions_{};
  // The number (4..7) of each region's gate register, for the fault's message.
  std::array<uint8_t, kMaxRegions + 1> gateScgc_{};
  size_t regionCount_ = 1;
  // The region of each 64-byte granule of the peripheral space and each 16-byte granule of the system
  // control space, as its index in regions_ (0: nothing there). No two blocks share a granule.
  static constexpr uint32_t kPeripheralSpace = 0x40000000u, kPeripheralGranule = 64;
  static constexpr uint32_t kSystemSpace = 0xE000E000u, kSystemGranule = 16;
  std::array<uint8_t, 0x100000u / kPeripheralGranule> peripheralRegion_{};
  std::array<uint8_t, 0x1000u / kSystemGranule> systemRegion_{};

  static constexpr uint32_t kUart1S1 = uart_regs::kBase[1] + uart_regs::kS1;
  static constexpr uint32_t kI2c0S = i2c_regs::kBase + i2c_regs::kS;
  UartModel* uart1_ = nullptr;
  const uint32_t* uart1Gate_ = &kNoGate;
  uint32_t uart1GateMask_ = 1;
  const uint32_t* i2c0Gate_ = &kNoGate;
  uint32_t i2c0GateMask_ = 1;
  static constexpr int kPollRepeats = 3;
  static constexpr uint64_t kPollWindow = 64;
  uint32_t pollAddress_ = 0;
  uint32_t pollValue_ = 0;
  uint64_t pollTime_ = 0;
  int samePolls_ = 0;

  bool tracing_ = false;
  std::vector<Access> trace_;
};

}  // namespace linecar::chip

#endif
