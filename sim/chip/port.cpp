/*
 * Simulates one port's pin control registers and turns pin level changes into interrupt flags and
 * the state of one interrupt line. PCR writes, single or through the two global registers, go
 * through writePcr(), which stores the value and rebuilds levelPins_ and interruptPins_ from it.
 * Level changes arrive through flagChange(). Both paths, like a write to ISFR, end with
 * applyLevelFlags() and then updateLine(); the order matters because the line is computed from the
 * flags.
 */
#include "port.h"

#include <bit>

#include "port_regs.h"

namespace linecar::chip {

using namespace port_regs;

PortModel::PortModel(Port port, Pins& pins, IrqLine irqLine)
    : Peripheral(std::string("PORT") + static_cast<char>('A' + static_cast<int>(port))),
      port_(port),
      pins_(pins),
      irqLine_(irqLine) {}

uint32_t PortModel::read(uint32_t offset, unsigned size) {
  requireSize(offset, size, 4, false);
  if (offset < kGpclr && offset % 4 == 0) {
    const unsigned pin = (offset - kPcr0) / 4;
    return pcr_[pin] | (((isfr_ >> pin) & 1u) != 0 ? kIsf : 0u);
  }
  switch (offset) {
    case kGpclr:
    case kGpchr:
      return 0;  // write-only, read as zero
    case kIsfr:
      return isfr_;
    case kDfer:
      return dfer_;
    case kDfcr:
      return dfcr_;
    case kDfwr:
      return dfwr_;
    default:
      noRegister(offset, size, false);
  }
}

void PortModel::write(uint32_t offset, uint32_t value, unsigned size) {
  requireSize(offset, size, 4, true);
  if (offset < kGpclr && offset % 4 == 0) {
    writePcr((offset - kPcr0) / 4, value);
    return;
  }
  switch (offset) {
    case kGpclr:
    case kGpchr: {
      // Global pin control: the upper half selects pins, the lower half is their new PCR low half.
      const unsigned first = offset == kGpclr ? 0 : 16;
      for (unsigned i = 0; i < 16; ++i) {
        if ((value >> (16 + i)) & 1u) {
          // Writing 0x00050100 to GPCLR selects pins 0 and 2 and gives both MUX 1. The upper half,
          // with IRQC, is kept from the stored PCR.
          writePcr(first + i, (pcr_[first + i] & 0xFFFF0000u) | (value & 0xFFFFu));
        }
      }
      return;
    }
    case kIsfr:
      isfr_ &= ~value;  // write 1 to clear
      // A level interrupt whose level still holds gets its flag back at once, so the line stays
      // high until the pin changes.
      applyLevelFlags();
      updateLine();
      return;
    case kDfer:
      dfer_ = value;
      return;
    case kDfcr:
      dfcr_ = value & kDfcrCs;
      return;
    case kDfwr:
      dfwr_ = value & kDfwrFilt;
      return;
    default:
      noRegister(offset, size, true);
  }
}

void PortModel::writePcr(unsigned pin, uint32_t value) {
  const unsigned irqcValue = (value >> kIrqcShift) & kIrqc;
  // Checked before anything is stored, so a refused write leaves the PCR and both pin masks
  // unchanged.
  if (irqcValue >= kIrqcDmaFirst && irqcValue <= kIrqcDmaLast) {
    throw NotModelled(name() + ": DMA request on pin " + std::to_string(pin) + " (IRQC " +
                      std::to_string(irqcValue) + ") is not modelled");
  }
  pcr_[pin] = value & kPcrWritable;
  const uint32_t bit = 1u << pin;
  const unsigned mode = irqc(pin);
  levelPins_ = (mode == kIrqcLogicZero || mode == kIrqcLogicOne) && mux(pin) != 0 ? levelPins_ | bit
                                                                                  : levelPins_ & ~bit;
  interruptPins_ =
      mode >= kIrqcLogicZero && mode <= kIrqcLogicOne ? interruptPins_ | bit : interruptPins_ & ~bit;
  // Tests the written value because kPcrWritable strips ISF from pcr_; the flags live in isfr_
  // alone.
  if (value & kIsf) {
    isfr_ &= ~(1u << pin);
  }
  // Comes after the store, so mux() and the pull settings already give the new values.
  pins_.refresh(Pin{port_, static_cast<uint8_t>(pin)});
  applyLevelFlags();
  updateLine();
}

void PortModel::flagChange(unsigned pin, bool level) {
  if (mux(pin) == 0) {
    return;  // analog: the digital input and its interrupt logic are off
  }
  const unsigned mode = irqc(pin);
  const bool edge = (mode == kIrqcRising && level) || (mode == kIrqcFalling && !level) || mode == kIrqcEither;
  if (edge) {
    isfr_ |= 1u << pin;
  }
  applyLevelFlags();
  updateLine();
}

void PortModel::applyLevelFlags() {
  for (uint32_t pins = levelPins_; pins != 0; pins &= pins - 1) {
    const auto pin = static_cast<unsigned>(std::countr_zero(pins));
    const bool level = pins_.level(Pin{port_, static_cast<uint8_t>(pin)});
    // levelPins_ holds only pins with IRQC 0x8 or 0xC, so a mode other than logic one means logic
    // zero here.
    if (level == (irqc(pin) == kIrqcLogicOne)) {
      isfr_ |= 1u << pin;
    }
  }
}

void PortModel::updateLine() {
  // A camera clock edge on a pin without an interrupt leaves the line as it was.
  irqLine_((isfr_ & interruptPins_) != 0);
}

}  // namespace linecar::chip
