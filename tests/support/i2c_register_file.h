// A stand-in I2C device for tests: a register file whose pointer the first byte of a write transfer sets
// and that reads and writes advance, with counters and a clock it can be told to hold.
#ifndef LINECAR_TESTS_SUPPORT_I2C_REGISTER_FILE_H
#define LINECAR_TESTS_SUPPORT_I2C_REGISTER_FILE_H

#include <cstdint>

#include "sim/chip/i2c.h"

namespace linecar::test {

class I2cRegisterFile : public chip::I2cDevice {
 public:
  bool addressed(bool read) override {
    pointerNext_ = !read;
    return true;
  }
  bool written(uint8_t byte) override {
    if (pointerNext_) {
      pointer = byte;
      pointerNext_ = false;
    } else {
      regs[pointer++] = byte;
    }
    return true;
  }
  uint8_t read() override {
    ++reads;
    return regs[pointer++];
  }
  void transferEnded() override { ++ended; }
  // Holds SCL low while `holding`, or once `holdFrom` bytes have been read (-1: never).
  bool holdsClock() const override { return holding || (holdFrom >= 0 && reads >= holdFrom); }

  uint8_t regs[256] = {};
  uint8_t pointer = 0;
  int reads = 0;
  int ended = 0;
  bool holding = false;
  int holdFrom = -1;

 private:
  bool pointerNext_ = false;
};

}  // namespace linecar::test

#endif
