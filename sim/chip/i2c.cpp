/*
 * Simulates an I2C master driven through its registers, together with the bus it talks over.
 * Writes to C1 produce START, repeated START and STOP, while an access to D only begins a byte: an
 * event on the simulated clock completes it nine SCL periods later. That completion calls the
 * addressed device, stores the acknowledge, sets the flags the firmware polls and logs the byte.
 * One byte at a time may be in flight, which transferring_ tracks; addressNext_ and selected_
 * carry the state of a transfer from its START to its end.
 */
#include "i2c.h"

#include <array>
#include <cstdio>

#include "i2c_regs.h"

namespace linecar::chip {

using namespace i2c_regs;

namespace {

constexpr uint64_t kBitsPerByte = 9;  // eight data bits and the acknowledge

// A1, C2, FLT, RA, SMB, A2, SLTH, SLTL: slave address, SMBus, glitch filter and timeout.
bool slaveSideRegister(uint32_t offset) {
  // C2 to SLTL fill offsets 0x5 to 0xB without a gap, so a range test covers them; A1 sits apart
  // at 0x0.
  return offset == kA1 || (offset >= kC2 && offset <= kSltl);
}

// SCL divider for each ICR value (F bits 5..0), from the chip's I2C divider table.
constexpr std::array<uint16_t, 64> kSclDivider{
    20,  22,  24,  26,   28,   30,   34,   40,   28,   32,   36,   40,   44,   48,   56,   68,
    48,  56,  64,  72,   80,   88,   104,  128,  80,   96,   112,  128,  144,  160,  192,  240,
    160, 192, 224, 256,  288,  320,  384,  480,  320,  384,  448,  512,  576,  640,  768,  960,
    640, 768, 896, 1024, 1152, 1280, 1536, 1920, 1280, 1536, 1792, 2048, 2304, 2560, 3072, 3840};

}  // namespace

void I2cBus::attach(uint8_t address7, I2cDevice& device) {
  if (address7 > 0x7F || devices_.count(address7) != 0) {
    throw std::logic_error("I2C: address " + std::to_string(address7) + " is not free");
  }
  devices_[address7] = &device;
  attached_.push_back(&device);
}

void I2cBus::makeRoom() {
  // At 131,072 events the oldest 65,536 go. The capacity stays, so record() comes back here only
  // after another 65,536 events.
  if (log_.size() >= 2 * kKeptEvents) {
    log_.erase(log_.begin(), log_.begin() + kKeptEvents);
  } else {
    log_.reserve(2 * kKeptEvents);
  }
}

I2cDevice* I2cBus::device(uint8_t address7) const {
  const auto it = devices_.find(address7);
  return it == devices_.end() ? nullptr : it->second;
}

bool I2cBus::clockHeld() const {
  // SCL is one shared wire, so any attached device can hold it, not just the addressed one.
  for (const I2cDevice* device : attached_) {
    if (device->holdsClock()) {
      return true;
    }
  }
  return false;
}

std::string I2cBus::logText() const {
  std::string text;
  for (const I2cBusEvent& e : log_) {
    char item[16];
    const char ack = e.ack ? '+' : '-';
    switch (e.kind) {
      case I2cBusEvent::Kind::Start:
        std::snprintf(item, sizeof item, "S");
        break;
      case I2cBusEvent::Kind::RepeatedStart:
        std::snprintf(item, sizeof item, "Sr");
        break;
      case I2cBusEvent::Kind::Stop:
        std::snprintf(item, sizeof item, "P");
        break;
      case I2cBusEvent::Kind::Address:
        std::snprintf(item, sizeof item, "@%02X%c", e.byte, ack);
        break;
      case I2cBusEvent::Kind::Write:
        std::snprintf(item, sizeof item, "w%02X%c", e.byte, ack);
        break;
      case I2cBusEvent::Kind::Read:
        std::snprintf(item, sizeof item, "r%02X%c", e.byte, ack);
        break;
      case I2cBusEvent::Kind::Stalled:
        std::snprintf(item, sizeof item, "stall");
        break;
    }
    if (!text.empty()) {
      text += ' ';
    }
    text += item;
  }
  return text;
}

I2cModel::I2cModel(Clock& clock, std::function<bool()> pinsConnected, IrqLine irqLine)
    : Peripheral("I2C0"),
      clock_(clock),
      pinsConnected_(std::move(pinsConnected)),
      irqLine_(irqLine),
      done_([this] { finishByte(); }),
      clockCheck_([this] { checkClock(); }) {}

uint64_t I2cModel::sclPeriod() const {
  // F = 0x4B gives mult 1 and table index 11: 2 x 40 = 80 cycles.
  const unsigned mult = f_ >> kMultShift;
  if (mult == 3) {
    throw NotModelled("I2C0: F MULT 3 is reserved");
  }
  return (uint64_t{1} << mult) * kSclDivider[f_ & kIcr];
}

uint32_t I2cModel::read(uint32_t offset, unsigned size) {
  requireSize(offset, size, 1, false);
  switch (offset) {
    case kF:
      return f_;
    case kC1:
      return c1_;
    case kS:
      return readS();
    case kD: {
      // The value is taken before the next byte begins, so the first read after the address byte
      // returns what D already held. Clearing MST or setting TX first lets the last byte be read
      // without clocking in another.
      const uint8_t value = d_;
      if ((c1_ & kMst) != 0 && (c1_ & kTx) == 0) {
        if (transferring_) {
          throw NotModelled("I2C0: D read while a byte is on the bus");
        }
        beginByte(true);  // in receive mode a read of D clocks in the next byte
      }
      return value;
    }
    default:
      if (slaveSideRegister(offset)) {
        return 0;  // reset values: they are never written
      }
      noRegister(offset, size, false);
  }
}

uint32_t I2cModel::peek(uint32_t offset) {
  return offset == kD ? d_ : Peripheral::peek(offset);  // D without clocking in the next byte
}

void I2cModel::write(uint32_t offset, uint32_t value, unsigned size) {
  requireSize(offset, size, 1, true);
  const uint8_t byte = static_cast<uint8_t>(value);
  switch (offset) {
    case kF:
      f_ = byte;
      (void)sclPeriod();  // rejects the reserved multiplier at once
      return;
    case kC1:
      writeC1(byte);
      return;
    case kS:
      if (byte & kIicif) {
        iicif_ = false;  // write 1 to clear
        updateS();
      }
      updateLine();
      return;
    case kD:
      d_ = byte;
      if ((c1_ & kMst) != 0 && (c1_ & kTx) != 0) {
        if (transferring_) {
          throw NotModelled("I2C0: D written while a byte is on the bus");
        }
        // The byte on the bus has its own copy, so a later store to D outside transmit mode cannot
        // change it.
        shifting_ = byte;
        beginByte(false);
      }
      return;
    default:
      if (slaveSideRegister(offset)) {
        writeSlaveSide(offset, byte);
        return;
      }
      noRegister(offset, size, true);
  }
}

void I2cModel::writeSlaveSide(uint32_t offset, uint8_t byte) {
  // Zero is accepted because it matches what read() returns for these registers.
  if (byte != 0) {
    char text[96];
    std::snprintf(text, sizeof text,
                  "I2C0: register +0x%X = 0x%02X (slave mode, SMBus, filter) is not modelled", offset, byte);
    throw NotModelled(text);
  }
}

// START and STOP come from comparing the old and new MST, so rewriting C1 with MST unchanged sends
// neither. These edges are tested before RSTA: a write that sets MST and RSTA together sends a
// plain START.
void I2cModel::writeC1(uint8_t value) {
  if (value & kDmaen) {
    throw NotModelled("I2C0: DMA (C1 DMAEN) is not modelled");
  }
  const bool wasMaster = (c1_ & kMst) != 0;
  const bool master = (value & kMst) != 0;
  if (master && (value & kIicen) == 0) {
    throw NotModelled("I2C0: master mode with the module disabled (C1 IICEN clear)");
  }
  c1_ = value & static_cast<uint8_t>(~kRsta);  // RSTA is write-only and reads 0
  if (!wasMaster && master) {
    // Reached when a STOP is still waiting for its byte to end.
    if (transferring_) {
      throw NotModelled("I2C0: START while a byte is on the bus");
    }
    start(I2cBusEvent::Kind::Start);
  } else if (wasMaster && !master) {
    if (transferring_ && !bus_.clockHeld()) {
      // The master cannot cut a byte short once its clock runs: the byte ends (TCF and IICIF set as for
      // any byte) and the STOP follows it; BUSY stays set until then.
      stopAfterByte_ = true;
    } else {
      // A stalled byte is abandoned: the master gives up the bus.
      transferring_ = false;
      // Either event may be pending: clockCheck_ if the byte stalled at its start, done_ if SCL
      // was taken after its clock began. One left armed would finish an abandoned byte.
      clock_.cancel(done_);
      clock_.cancel(clockCheck_);
      stop();
    }
  } else if (master && (value & kRsta) != 0) {
    if (transferring_) {
      throw NotModelled("I2C0: repeated START while a byte is on the bus");
    }
    start(I2cBusEvent::Kind::RepeatedStart);
  } else if (!master && (value & kRsta) != 0) {
    throw NotModelled("I2C0: repeated START outside master mode");
  }
  updateLine();
}

void I2cModel::start(I2cBusEvent::Kind kind) {
  requireConnected();
  if (kind == I2cBusEvent::Kind::RepeatedStart) {
    endTransfer();
  }
  busy_ = true;
  updateS();
  // Set after endTransfer(), which clears it.
  addressNext_ = true;
  bus_.record({kind, 0, false, clock_.now()});
}

void I2cModel::stop() {
  bus_.record({I2cBusEvent::Kind::Stop, 0, false, clock_.now()});
  endTransfer();
  busy_ = false;
  updateS();
}

void I2cModel::endTransfer() {
  if (selected_ != nullptr) {
    selected_->transferEnded();
  }
  selected_ = nullptr;
  addressNext_ = false;
}

void I2cModel::beginByte(bool receive) {
  tcf_ = false;
  updateS();
  transferring_ = true;
  receiving_ = receive;
  // A stalled byte is logged twice: as a stall here and under its own kind when it completes.
  if (bus_.clockHeld()) {
    bus_.record({I2cBusEvent::Kind::Stalled, receive ? uint8_t{0} : shifting_, false, clock_.now()});
    clock_.schedule(clockCheck_, clock_.now() + sclPeriod());
  } else {
    clock_.schedule(done_, clock_.now() + kBitsPerByte * sclPeriod());
  }
}

// A release is noticed at the next check, and the byte then takes its full nine periods. With
// 80-cycle periods, a byte stalled at cycle 0 and released at 100 is picked up at 160 and ends at
// 880.
void I2cModel::checkClock() {
  if (bus_.clockHeld()) {
    clock_.schedule(clockCheck_, clock_.now() + sclPeriod());
  } else {
    clock_.schedule(done_, clock_.now() + kBitsPerByte * sclPeriod());
  }
}

void I2cModel::finishByte() {
  transferring_ = false;
  tcf_ = true;
  iicif_ = true;
  if (receiving_) {
    // With no device selected for reading nothing drives SDA, and the pull-ups make every bit 1.
    d_ = selected_ != nullptr && readDirection_ ? selected_->read() : uint8_t{0xFF};
    // TXAK is sampled as the byte ends, so it can still be changed while the byte is arriving.
    const bool masterAck = (c1_ & kTxak) == 0;
    rxak_ = !masterAck;
    bus_.record({I2cBusEvent::Kind::Read, d_, masterAck, clock_.now()});
  } else if (addressNext_) {
    addressNext_ = false;
    // Address byte 0x3B means device 0x1D with the direction bit set to read.
    I2cDevice* device = bus_.device(shifting_ >> 1);
    const bool read = (shifting_ & 1u) != 0;
    const bool ack = device != nullptr && device->addressed(read);
    selected_ = ack ? device : nullptr;
    readDirection_ = read;
    rxak_ = !ack;
    bus_.record({I2cBusEvent::Kind::Address, shifting_, ack, clock_.now()});
  } else {
    // A device selected for reading is not handed a written byte; the master sees no acknowledge.
    const bool ack = selected_ != nullptr && !readDirection_ && selected_->written(shifting_);
    rxak_ = !ack;
    bus_.record({I2cBusEvent::Kind::Write, shifting_, ack, clock_.now()});
  }
  updateS();
  if (stopAfterByte_) {
    stopAfterByte_ = false;
    stop();
  }
  updateLine();
}

// The line is a level, IICIF gated by IICIE, so this must run after either one changes.
inline void I2cModel::updateLine() {
  irqLine_(iicif_ && (c1_ & kIicie) != 0);  // the firmware polls with IICIE clear: it stays low
}

void I2cModel::requireConnected() const {
  // Asked at each START, so a change of the pin multiplexing takes effect at the next one.
  if (!pinsConnected_()) {
    throw NotModelled(
        "I2C0: START with PTB0/PTB1 not multiplexed to I2C0 (PCR MUX 2): the bus is not connected");
  }
}

}  // namespace linecar::chip
