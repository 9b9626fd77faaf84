// GPIO: the data registers of one port. PSOR/PCOR/PTOR change only the 1-bits they are written with;
// PDIR reads the levels of the pins (0 for a pin whose multiplexer is at 0, analog).
#ifndef LINECAR_SIM_CHIP_GPIO_H
#define LINECAR_SIM_CHIP_GPIO_H

#include "peripheral.h"
#include "pins.h"

namespace linecar::chip {

class PortModel;

class GpioModel : public Peripheral {
 public:
  GpioModel(Port port, Pins& pins, const PortModel& portBlock);
  uint32_t read(uint32_t offset, unsigned size) override;
  void write(uint32_t offset, uint32_t value, unsigned size) override;

  uint32_t pdor() const { return pdor_; }
  uint32_t pddr() const { return pddr_; }
  // How many writes reached PDOR directly (the firmware changes outputs through PSOR and PCOR only).
  unsigned pdorWrites() const { return pdorWrites_; }

 private:
  void setOutputs(uint32_t pdor, uint32_t pddr);

  Port port_;
  Pins& pins_;
  const PortModel& portBlock_;
  uint32_t pdor_ = 0;
  uint32_t pddr_ = 0;
  unsigned pdorWrites_ = 0;
};

}  // namespace linecar::chip

#endif
