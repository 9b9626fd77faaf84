// A memory-mapped block of the chip model, addressed by offset from its base.
#ifndef LINECAR_SIM_CHIP_PERIPHERAL_H
#define LINECAR_SIM_CHIP_PERIPHERAL_H

#include <cstdint>
#include <stdexcept>
#include <string>

namespace linecar::chip {

// A bus access the chip rejects: an unclaimed address, a closed clock gate, a width or a register the
// model does not have. The chip itself would raise a bus fault; the model names the cause.
class BusFault : public std::runtime_error {
 public:
  BusFault(uint32_t address, const std::string& what) : std::runtime_error(what), address_(address) {}
  uint32_t address() const { return address_; }

 private:
  uint32_t address_;
};

// Something the firmware did that the model does not model: it fails loudly instead of guessing.
class NotModelled : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Something the firmware did that the chip allows but its data sheet's operating conditions do not (an ADC
// conversion clock above its limit): the chip would go on with results it does not guarantee, the model
// stops.
class OutsideRatings : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Peripheral {
 public:
  explicit Peripheral(std::string name) : name_(std::move(name)) {}
  virtual ~Peripheral() = default;
  Peripheral(const Peripheral&) = delete;
  Peripheral& operator=(const Peripheral&) = delete;

  const std::string& name() const { return name_; }
  uint32_t base() const { return base_; }
  void setBase(uint32_t base) { base_ = base; }
  virtual uint32_t read(uint32_t offset, unsigned size) = 0;
  virtual void write(uint32_t offset, uint32_t value, unsigned size) = 0;
  // A debugger's read of the whole register at `offset` (a multiple of registerWidth()): what the core would
  // read, without the side effects of its read (no flag cleared or armed for clearing, no transfer begun). A
  // register the model leaves out reads its reset value, and so does reserved space in the block: 0.
  virtual uint32_t peek(uint32_t offset);
  // The width of the block's registers in bytes, as the bus reaches them.
  virtual unsigned registerWidth() const { return 4; }

 protected:
  // For a register the block does not have at this offset or with this width.
  [[noreturn]] void noRegister(uint32_t offset, unsigned size, bool write) const;
  void requireSize(uint32_t offset, unsigned size, unsigned expected, bool write) const {
    if (size != expected) {
      noRegister(offset, size, write);
    }
  }

 private:
  std::string name_;
  uint32_t base_ = 0;
};

}  // namespace linecar::chip

#endif
