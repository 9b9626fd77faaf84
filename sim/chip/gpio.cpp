/*
 * Models one port's data registers on top of the shared pins. Each write that can change an output
 * is turned into complete new PDOR and PDDR values and handed to setOutputs(), which stores them
 * and refreshes the affected pins. Input levels are not kept here but asked of the pins at each
 * PDIR read.
 */
#include "gpio.h"

#include <bit>

#include "gpio_regs.h"
#include "port.h"

namespace linecar::chip {

using namespace gpio_regs;

GpioModel::GpioModel(Port port, Pins& pins, const PortModel& portBlock)
    : Peripheral(std::string("PT") + static_cast<char>('A' + static_cast<int>(port))),
      port_(port),
      pins_(pins),
      portBlock_(portBlock) {}

uint32_t GpioModel::read(uint32_t offset, unsigned size) {
  requireSize(offset, size, 4, false);
  switch (offset) {
    case kPdor:
      return pdor_;
    case kPsor:
    case kPcor:
    case kPtor:
      return 0;  // PSOR, PCOR and PTOR read as zero
    case kPdir: {
      uint32_t levels = 0;
      for (uint8_t n = 0; n < 32; ++n) {
        // The multiplexer is tested first, so the level of a pin at 0 is not even asked for.
        if (portBlock_.mux(n) != 0 && pins_.level(Pin{port_, n})) {
          levels |= 1u << n;
        }
      }
      return levels;
    }
    case kPddr:
      return pddr_;
    default:
      noRegister(offset, size, false);
  }
}

void GpioModel::write(uint32_t offset, uint32_t value, unsigned size) {
  requireSize(offset, size, 4, true);
  switch (offset) {
    case kPdor:
      ++pdorWrites_;
      setOutputs(value, pddr_);
      return;
    case kPsor:
      setOutputs(pdor_ | value, pddr_);
      return;
    case kPcor:
      setOutputs(pdor_ & ~value, pddr_);
      return;
    case kPtor:
      setOutputs(pdor_ ^ value, pddr_);
      return;
    case kPdir:
      noRegister(offset, size, true);  // PDIR is read-only
    case kPddr:
      setOutputs(pdor_, value);
      return;
    default:
      noRegister(offset, size, true);
  }
}

void GpioModel::setOutputs(uint32_t pdor, uint32_t pddr) {
  // Only pins whose data or direction bit differs are refreshed: PDOR going from 0x5 to 0x6 gives
  // 0x3, pins 0 and 1.
  const uint32_t changed = (pdor ^ pdor_) | (pddr ^ pddr_);
  // Both registers are stored before the first refresh, so pdor() and pddr() already give the new
  // state during it.
  pdor_ = pdor;
  pddr_ = pddr;
  for (uint32_t pins = changed; pins != 0; pins &= pins - 1) {
    pins_.refresh(Pin{port_, static_cast<uint8_t>(std::countr_zero(pins))});
  }
}

}  // namespace linecar::chip
