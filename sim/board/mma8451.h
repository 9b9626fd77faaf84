// The MMA8451 three-axis accelerometer on I2C0, at 7-bit address 0x1D.
//
// A write transfer sets the register pointer with its first byte and writes the following bytes from
// there; a read transfer (after a repeated START) returns the registers from the pointer on; the pointer
// advances by one per byte. Registers: STATUS (0x00), OUT_X/Y/Z_MSB/LSB (0x01..0x06), WHO_AM_I (0x0D,
// 0x1A), XYZ_DATA_CFG (0x0E, range FS bits 1..0: 2, 4, 8 g), CTRL_REG1 (0x2A: ACTIVE bit 0, data rate
// DR bits 5..3: 800 Hz .. 1.56 Hz). XYZ_DATA_CFG and the CTRL_REG1 bits other than ACTIVE are written only
// in standby, as the device takes them. While active, every output period (1.25 ms at 800 Hz) a new
// sample of the acceleration source is taken: 14 bits, 4096/2048/1024 counts per g, left-justified in
// MSB:LSB, saturating; STATUS sets XDR, YDR, ZDR and ZYXDR (and the overwrite bits when the last one was
// not read yet); reading OUT_X_MSB clears XDR, XOW and ZYXDR, ZYXOW, the same for Y and Z. Other
// registers, fast read (F_READ) and the interrupt, FIFO and motion functions fail loudly.
//
// Faults: Absent (nothing answers: no acknowledge, the pulled-up lines read 0xFF) and StuckBus (the
// device holds SCL low, so no byte completes).
#ifndef LINECAR_SIM_BOARD_MMA8451_H
#define LINECAR_SIM_BOARD_MMA8451_H

#include <array>
#include <cstdint>
#include <functional>

#include "sim/chip/chip.h"

namespace linecar::board {

struct Acceleration {
  double x = 0, y = 0, z = 0;  // in g
};

class Mma8451 : public chip::I2cDevice {
 public:
  enum class Fault { None, Absent, StuckBus };
  static constexpr uint8_t kAddress = 0x1D;
  // The acceleration at a moment of model time (bus cycles).
  using Source = std::function<Acceleration(uint64_t time)>;

  explicit Mma8451(chip::Chip& chip);

  void setSource(Source source) { source_ = std::move(source); }
  // Replay: no sampling clock; every read of STATUS takes the next sample first, so a reader sees one new
  // sample per status poll whatever the timing of its transactions.
  void setSampleOnStatusRead(bool on) { sampleOnStatusRead_ = on; }
  void setFault(Fault fault) { fault_ = fault; }
  bool active() const { return (ctrlReg1_ & 1u) != 0; }
  uint8_t reg(uint8_t address) const;
  uint64_t samples() const { return samples_; }
  // Bus cycles between two samples at the configured data rate.
  uint64_t samplePeriod() const;

  bool addressed(bool read) override;
  bool written(uint8_t byte) override;
  uint8_t read() override;
  void transferEnded() override { expectPointer_ = false; }
  bool holdsClock() const override { return fault_ == Fault::StuckBus; }

 private:
  void writeRegister(uint8_t address, uint8_t value);
  void sample();

  chip::Chip& chip_;
  Source source_ = [](uint64_t) { return Acceleration{}; };
  Fault fault_ = Fault::None;
  bool sampleOnStatusRead_ = false;
  chip::Event sampleEvent_;
  bool expectPointer_ = false;
  uint8_t pointer_ = 0;
  uint8_t status_ = 0;
  std::array<uint8_t, 6> out_{};
  uint8_t xyzDataCfg_ = 0;
  uint8_t ctrlReg1_ = 0;
  uint64_t samples_ = 0;
};

}  // namespace linecar::board

#endif
