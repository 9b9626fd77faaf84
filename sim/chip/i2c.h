// I2C0 as a bus master, and the bus that devices attach to by their 7-bit address.
//
// C1 IICEN enables the module; MST 0 -> 1 sends a START, MST 1 -> 0 a STOP, RSTA a repeated START. In
// transmit mode a write of D clocks that byte out; in receive mode a read of D returns the last received
// byte and clocks in the next one (while master). A byte takes 9 SCL periods, the ninth carrying the
// acknowledge; the SCL period is MULT x the SCL divider of the ICR table in bus cycles (F = 0x14: 1 x 80,
// 600 kHz at 48 MHz, 720 cycles a byte). At the end of a byte TCF and IICIF set (IICIF write 1 to clear)
// and RXAK holds the receiver's acknowledge: the addressed device's for a byte sent, the master's own
// (TXAK: 0 acknowledge, 1 none) for a byte received. The first byte after a START or repeated START is
// the address byte; a device that does not acknowledge it is not selected, and then nothing drives SDA:
// every byte read is 0xFF (pulled high) and nothing acknowledges a byte written. A device that holds SCL
// low stalls the byte; the master looks at SCL again every SCL period and goes on when it is released. A
// STOP abandons a stalled byte; a byte whose clock runs when the STOP is asked for ends first (IICIF
// sets), and the STOP follows it.
// START, STOP and the bus's hold times take no time in the model. Slave mode, 10-bit addresses, SMBus,
// the glitch filter, DMA and arbitration are not modelled.
#ifndef LINECAR_SIM_CHIP_I2C_H
#define LINECAR_SIM_CHIP_I2C_H

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "clock.h"
#include "i2c_regs.h"
#include "nvic.h"
#include "peripheral.h"

namespace linecar::chip {

// A device on the bus. The bus calls it for the bytes of the transfers that address it.
class I2cDevice {
 public:
  virtual ~I2cDevice() = default;
  // Its address byte has arrived (read: the direction bit is 1); true to acknowledge it.
  virtual bool addressed(bool read) = 0;
  // A byte the master wrote to it; true to acknowledge it.
  virtual bool written(uint8_t byte) = 0;
  // The byte it sends for the master to read.
  virtual uint8_t read() = 0;
  // A repeated START or a STOP ends the transfer it was addressed in.
  virtual void transferEnded() {}
  // True while it holds SCL low: no byte on the bus completes.
  virtual bool holdsClock() const { return false; }
};

// One entry of the bus log.
struct I2cBusEvent {
  enum class Kind { Start, RepeatedStart, Stop, Address, Write, Read, Stalled };
  Kind kind;
  uint8_t byte = 0;  // Address/Write: the byte sent; Read: the byte received
  bool ack = false;  // Address/Write: the device's acknowledge; Read: the master's
  uint64_t time = 0;
};

class I2cBus {
 public:
  void attach(uint8_t address7, I2cDevice& device);
  I2cDevice* device(uint8_t address7) const;
  bool clockHeld() const;

  // A long run keeps the latest events, not its whole history: once twice this many have gathered, the
  // older half goes (the accelerometer's reads make about 8,500 a model second).
  static constexpr size_t kKeptEvents = size_t{1} << 16;
  // Every START, repeated START, STOP and byte since the last clearLog() while fewer than 2 * kKeptEvents
  // came, else the latest kKeptEvents at least; in order.
  const std::vector<I2cBusEvent>& log() const { return log_; }
  void clearLog() { log_.clear(); }
  void record(I2cBusEvent event) {
    if (log_.size() == log_.capacity()) {
      makeRoom();
    }
    log_.push_back(event);
  }
  // The log as text: "S @3A+ w2A+ Sr @3B+ r12- P" (@ address byte, w written, r read, + acknowledged,
  // - not acknowledged, "stall" for a byte that started while SCL was held).
  std::string logText() const;

 private:
  std::map<uint8_t, I2cDevice*> devices_;
  // The same devices in a row, for clockHeld(), which every byte asks.
  std::vector<I2cDevice*> attached_;
  // The log's room for all it keeps (2 * kKeptEvents, 2 MB), taken at its first event, so that it is never
  // copied to grow; once full, the older half goes.
  [[gnu::noinline]] void makeRoom();
  std::vector<I2cBusEvent> log_;
};

class I2cModel : public Peripheral {
 public:
  // `pinsConnected` tells whether SCL and SDA are multiplexed to the module; `irqLine` is its interrupt.
  I2cModel(Clock& clock, std::function<bool()> pinsConnected, IrqLine irqLine);
  uint32_t read(uint32_t offset, unsigned size) override;
  // S as read() gives it; inline for the bus's path of the wait loops' status registers.
  uint8_t readS() const { return s_; }
  void write(uint32_t offset, uint32_t value, unsigned size) override;
  uint32_t peek(uint32_t offset) override;
  unsigned registerWidth() const override { return 1; }

  I2cBus& bus() { return bus_; }
  // Bus cycles of one SCL period at the current F.
  uint64_t sclPeriod() const;
  bool transferring() const { return transferring_; }

 private:
  void writeC1(uint8_t value);
  // A1, C2, FLT, RA, SMB, A2, SLTH, SLTL: only their reset value 0 is modelled.
  void writeSlaveSide(uint32_t offset, uint8_t byte);
  void start(I2cBusEvent::Kind kind);
  void stop();
  void beginByte(bool receive);
  void checkClock();
  void finishByte();
  void endTransfer();
  void updateLine();
  // S is read far more often than its flags change (every poll of a wait): it is kept as a byte, which
  // every change of TCF, BUSY, IICIF and RXAK brings up to date.
  void updateS() {
    using namespace i2c_regs;
    s_ = static_cast<uint8_t>((tcf_ ? kTcf : 0u) | (busy_ ? kBusy : 0u) | (iicif_ ? kIicif : 0u) |
                              (rxak_ ? kRxak : 0u));
  }
  void requireConnected() const;

  Clock& clock_;
  std::function<bool()> pinsConnected_;
  IrqLine irqLine_;
  I2cBus bus_;

  uint8_t f_ = 0;
  uint8_t c1_ = 0;
  uint8_t d_ = 0;       // last byte received, or last written
  bool tcf_ = true;     // transfer complete (set out of reset)
  bool iicif_ = false;  // write 1 to clear
  bool rxak_ = false;
  bool busy_ = false;
  uint8_t s_ = i2c_regs::kTcf;

  bool addressNext_ = false;  // the next byte sent is an address byte
  I2cDevice* selected_ = nullptr;
  bool readDirection_ = false;

  bool transferring_ = false;
  bool receiving_ = false;
  uint8_t shifting_ = 0;        // byte in the shifter
  uint64_t stalledSince_ = 0;   // while SCL is held
  bool stopAfterByte_ = false;  // MST cleared while the byte's clock ran
  Event done_;
  Event clockCheck_;
};

}  // namespace linecar::chip

#endif
