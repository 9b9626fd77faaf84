// PORT: pin control registers and pin interrupts of one port.
//
// PCR holds MUX, pull, filter, slew, drive strength and IRQC; writing 1 to a PCR's ISF bit or to an ISFR
// bit clears that pin's flag. With IRQC 0x9/0xA/0xB a rising/falling/either edge sets the flag, with 0x8/0xC
// a low/high level keeps it set. The port's interrupt line is high while any flag of a pin configured for an
// interrupt (IRQC 0x8..0xC) is set; DMA request modes (IRQC 1..3) are not modelled.
#ifndef LINECAR_SIM_CHIP_PORT_H
#define LINECAR_SIM_CHIP_PORT_H

#include <array>
#include <functional>

#include "nvic.h"
#include "peripheral.h"
#include "pins.h"
#include "port_regs.h"

namespace linecar::chip {

class PortModel : public Peripheral {
 public:
  PortModel(Port port, Pins& pins, IrqLine irqLine);
  uint32_t read(uint32_t offset, unsigned size) override;
  void write(uint32_t offset, uint32_t value, unsigned size) override;

  unsigned mux(unsigned pin) const { return (pcr_[pin] >> port_regs::kMuxShift) & port_regs::kMux; }
  bool pullEnabled(unsigned pin) const { return (pcr_[pin] & port_regs::kPe) != 0; }
  bool pullUp(unsigned pin) const { return (pcr_[pin] & port_regs::kPs) != 0; }
  uint32_t pcr(unsigned pin) const { return pcr_[pin] & ~port_regs::kIsf; }
  uint32_t isfr() const { return isfr_; }

  // From Pins: the pin's level changed. Inline: a pin without an interrupt on a port without a level
  // interrupt (the camera clock at every tick) changes no flag and no line.
  void levelChanged(unsigned pin, bool level) {
    if (((interruptPins_ >> pin) & 1u) != 0 || levelPins_ != 0) {
      flagChange(pin, level);
    }
  }

 private:
  unsigned irqc(unsigned pin) const { return (pcr_[pin] >> port_regs::kIrqcShift) & port_regs::kIrqc; }
  void writePcr(unsigned pin, uint32_t value);
  void flagChange(unsigned pin, bool level);
  void applyLevelFlags();
  void updateLine();

  Port port_;
  Pins& pins_;
  IrqLine irqLine_;
  std::array<uint32_t, 32> pcr_{};
  uint32_t isfr_ = 0;
  // From the PCRs, kept with every write: the pins with a level interrupt (IRQC 0x8, 0xC) and a digital
  // input, and the pins whose flag asserts the port's line (IRQC 0x8..0xC). Every level change looks at
  // them, so it need not go through all 32 PCRs.
  uint32_t levelPins_ = 0;
  uint32_t interruptPins_ = 0;
  uint32_t dfer_ = 0, dfcr_ = 0, dfwr_ = 0;
};

}  // namespace linecar::chip

#endif
