/*
 * Answers I2C transfers from a small register set and fills the output registers from the
 * acceleration source. Bytes on the bus move pointer_, which selects the register to read or
 * write. A CTRL_REG1 write that activates the device schedules sampleEvent_, and sample() then
 * reschedules itself until standby cancels it. In sample-on-status mode read() calls sample()
 * instead, and neither place schedules the event.
 */
#include "sim/board/mma8451.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace linecar::board {
namespace {

constexpr uint8_t kStatus = 0x00, kOutXMsb = 0x01, kOutZLsb = 0x06, kWhoAmI = 0x0D, kXyzDataCfg = 0x0E,
                  kCtrlReg1 = 0x2A;
constexpr uint8_t kWhoAmIValue = 0x1A;
constexpr uint8_t kZyxdr = 0x08, kZyxow = 0x80;
constexpr uint8_t kActive = 0x01, kFastRead = 0x02;

[[noreturn]] void notModelled(const char* what, uint8_t address) {
  char text[96];
  std::snprintf(text, sizeof text, "MMA8451: %s register 0x%02X is not modelled", what, address);
  throw chip::NotModelled(text);
}

}  // namespace

Mma8451::Mma8451(chip::Chip& chip) : chip_(chip), sampleEvent_([this] { sample(); }) {
  chip.i2c0().bus().attach(kAddress, *this);
}

uint64_t Mma8451::samplePeriod() const {
  // Output data rates of DR 0..7: 800, 400, 200, 100, 50, 12.5, 6.25, 1.5625 Hz.
  static constexpr std::array<double, 8> kRateHz{800, 400, 200, 100, 50, 12.5, 6.25, 1.5625};
  return static_cast<uint64_t>(static_cast<double>(chip::kBusHz) / kRateHz[(ctrlReg1_ >> 3) & 0x7u]);
}

uint8_t Mma8451::reg(uint8_t address) const {
  if (address == kStatus) {
    return status_;
  }
  if (address >= kOutXMsb && address <= kOutZLsb) {
    return out_[address - kOutXMsb];
  }
  switch (address) {
    case kWhoAmI:
      return kWhoAmIValue;
    case kXyzDataCfg:
      return xyzDataCfg_;
    case kCtrlReg1:
      return ctrlReg1_;
    default:
      notModelled("reading", address);
  }
}

// A write transfer opens with the pointer byte; a read leaves pointer_ where earlier transfers put
// it.
bool Mma8451::addressed(bool read) {
  if (fault_ == Fault::Absent) {
    return false;
  }
  expectPointer_ = !read;
  return true;
}

bool Mma8451::written(uint8_t byte) {
  if (expectPointer_) {
    pointer_ = byte;
    expectPointer_ = false;
  } else {
    writeRegister(pointer_, byte);
    pointer_ = static_cast<uint8_t>(pointer_ + 1);
  }
  return true;
}

uint8_t Mma8451::read() {
  // Sampling comes before reg() so that the returned status already shows the new data.
  if (sampleOnStatusRead_ && pointer_ == kStatus && active()) {
    sample();
  }
  const uint8_t value = reg(pointer_);
  // Reading an axis's MSB takes its data-ready and overwrite flags, and the all-axes ones.
  if (pointer_ == 0x01 || pointer_ == 0x03 || pointer_ == 0x05) {
    // Pointers 1, 3 and 5 give axes 0, 1 and 2. Reading the X MSB with status 0xFF clears 0x99 and
    // leaves 0x66.
    const unsigned axis = (pointer_ - 1u) / 2u;
    status_ &= static_cast<uint8_t>(~((0x01u << axis) | (0x10u << axis) | kZyxdr | kZyxow));
  }
  pointer_ = static_cast<uint8_t>(pointer_ + 1);
  return value;
}

void Mma8451::writeRegister(uint8_t address, uint8_t value) {
  switch (address) {
    case kXyzDataCfg:
      if ((value & ~0x03u) != 0 || (value & 0x03u) == 0x03u) {
        notModelled("high-pass output or reserved range in", address);
      }
      if (!active()) {
        xyzDataCfg_ = value;  // taken in standby only
      }
      return;
    case kCtrlReg1: {
      if (value & kFastRead) {
        notModelled("fast read (F_READ) in", address);
      }
      const bool wasActive = active();
      // While active, only the ACTIVE bit can change.
      ctrlReg1_ = wasActive ? static_cast<uint8_t>((ctrlReg1_ & ~kActive) | (value & kActive)) : value;
      // The event is touched only when ACTIVE changes, so rewriting it while active keeps the
      // sampling phase. With 0x01 held, writing 0x28 stores 0x00: standby at the old rate; the
      // same write again stores 0x28.
      if (!wasActive && active() && !sampleOnStatusRead_) {
        chip_.clock().schedule(sampleEvent_, chip_.now() + samplePeriod());
      } else if (wasActive && !active()) {
        chip_.clock().cancel(sampleEvent_);
      }
      return;
    }
    default:
      notModelled("writing", address);
  }
}

void Mma8451::sample() {
  const Acceleration a = source_(chip_.now());
  const double countsPerG = 4096.0 / static_cast<double>(1u << (xyzDataCfg_ & 0x03u));
  const std::array<double, 3> axes{a.x, a.y, a.z};
  for (unsigned i = 0; i < 3; ++i) {
    // At the 2 g range -1 g is -4096 counts, 0xF000 in 16 bits; shifted left by 2 it becomes
    // 0xC000, so the MSB is 0xC0. Without the clamp, larger values would wrap and change sign.
    const long counts = std::clamp(std::lround(axes[i] * countsPerG), -8192L, 8191L);
    const auto left = static_cast<uint16_t>(static_cast<uint16_t>(counts) << 2);  // 14 bits, left-justified
    out_[2 * i] = static_cast<uint8_t>(left >> 8);
    out_[2 * i + 1] = static_cast<uint8_t>(left & 0xFCu);
  }
  // New data over unread data sets the overwrite flags.
  const uint8_t unread = status_ & 0x0Fu;
  // Status 0x06, with Y and Z unread, becomes 0x6F. Overwrite flags already set stay until the
  // axis's MSB is read.
  status_ = static_cast<uint8_t>(status_ | (unread << 4) | 0x0Fu);
  ++samples_;
  if (!sampleOnStatusRead_) {
    chip_.clock().schedule(sampleEvent_, chip_.now() + samplePeriod());
  }
}

}  // namespace linecar::board
