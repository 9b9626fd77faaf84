/*
 * Builds the chip's address map and carries bus accesses through it. The constructor creates the
 * blocks, wires their pins and interrupt lines and claims address windows for them. An access then
 * finds its region by granule, passes the gate check and ends in the block's own read or write, at
 * an offset from the block's base. While tracing, firmware accesses go through variants that also
 * record them; peek and debugWrite share the look-up but touch neither the trace nor the poll
 * count.
 */
#include "chip.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "adc_regs.h"
#include "ftm_regs.h"
#include "gpio_regs.h"
#include "i2c_regs.h"
#include "mcg_regs.h"
#include "nvic_regs.h"
#include "pit_regs.h"
#include "port_regs.h"
#include "smc_regs.h"
#include "system_integration_regs.h"
#include "systick_regs.h"
#include "uart_regs.h"
#include "wdog_regs.h"

namespace linecar::chip {
namespace {

// Pins that the PORT multiplexer can give to a UART's transmitter or receiver (alternative function).
struct UartPin {
  Pin pin;
  unsigned mux;
};
// Indexed by UART number. The routing checks built in the constructor keep references to these
// vectors, so the tables must outlive every Chip.
const std::vector<UartPin> kUartTx[3] = {
    {{{Port::A, 2}, 2}, {{Port::A, 14}, 3}, {{Port::B, 17}, 3}, {{Port::D, 7}, 3}},
    {{{Port::C, 4}, 3}, {{Port::E, 0}, 3}},
    {{{Port::D, 3}, 3}},
};
const std::vector<UartPin> kUartRx[3] = {
    {{{Port::A, 1}, 2}, {{Port::A, 15}, 3}, {{Port::B, 16}, 3}, {{Port::D, 6}, 3}},
    {{{Port::C, 3}, 3}, {{Port::E, 1}, 3}},
    {{{Port::D, 2}, 3}},
};

std::string describe(uint32_t address, unsigned size, bool write) {
  char text[64];
  std::snprintf(text, sizeof text, "%s of %u byte(s) at 0x%08X", write ? "write" : "read", size, address);
  return text;
}

}  // namespace

// The clock and the NVIC are declared before the blocks that receive them here, so they are
// constructed first. The I2C routing check reads ports_[1] when it is called, not now: at this
// point the port pointers are still null.
Chip::Chip()
    : systick_(clock_),
      pit_(clock_, {IrqLine(nvic_, nvic_regs::kPitIrq[0]), IrqLine(nvic_, nvic_regs::kPitIrq[1]),
                    IrqLine(nvic_, nvic_regs::kPitIrq[2]), IrqLine(nvic_, nvic_regs::kPitIrq[3])}),
      adc0_(clock_, IrqLine(nvic_, nvic_regs::kAdc0Irq)),
      ftm0_("FTM0", clock_, 8),
      ftm1_("FTM1", clock_, 2),

      i2c0_(
          clock_, [this] { return ports_[1]->mux(0) == 2 && ports_[1]->mux(1) == 2; },
          IrqLine(nvic_, nvic_regs::kI2c0Irq)) {
  for (int p = 0; p < kPorts; ++p) {
    const Port port = static_cast<Port>(p);
    ports_[p] = std::make_unique<PortModel>(port, pins_, IrqLine(nvic_, nvic_regs::kPortIrq[p]));
    // The GPIO model takes its port's model by reference, so the port has to be created first.
    gpios_[p] = std::make_unique<GpioModel>(port, pins_, *ports_[p]);
  }
  pins_.connect({ports_[0].get(), ports_[1].get(), ports_[2].get(), ports_[3].get(), ports_[4].get()},
                {gpios_[0].get(), gpios_[1].get(), gpios_[2].get(), gpios_[3].get(), gpios_[4].get()});
  // Timer channel outputs under their pin multiplexer settings.
  pins_.setFunctionOutput({Port::A, 4}, 3, [this] { return ftm0_.channelOutput(1); });
  pins_.setFunctionOutput({Port::C, 2}, 4, [this] { return ftm0_.channelOutput(1); });
  pins_.setFunctionOutput({Port::A, 5}, 3, [this] { return ftm0_.channelOutput(2); });
  pins_.setFunctionOutput({Port::C, 3}, 4, [this] { return ftm0_.channelOutput(2); });
  pins_.setFunctionOutput({Port::A, 13}, 3, [this] { return ftm1_.channelOutput(1); });

  for (int n = 0; n < 3; ++n) {
    auto routed = [this](const std::vector<UartPin>& pins) {
      // The inner lambda outlives this call. Its captured reference denotes the table element
      // itself, not the parameter, so it stays valid. The multiplexer is read at each call, so a
      // later change of pin setting takes effect without rewiring.
      return [this, &pins] {
        // One matching pin is enough: UART 0's transmitter counts as routed with pin A2 at setting
        // 2, or with A14 at setting 3.
        for (const UartPin& p : pins) {
          if (ports_[static_cast<int>(p.pin.port)]->mux(p.pin.number) == p.mux) {
            return true;
          }
        }
        return false;
      };
    };
    uarts_[n] = std::make_unique<UartModel>(n, clock_, routed(kUartTx[n]), routed(kUartRx[n]));
    map(uart_regs::kBase[n], uart_regs::kSize, *uarts_[n], system_integration_regs::kUartGate[n]);
  }
  uart1_ = uarts_[1].get();
  map(pit_regs::kBase, pit_regs::kSize, pit_, system_integration_regs::kPitGate);
  map(adc_regs::kBase, adc_regs::kSize, adc0_, system_integration_regs::kAdc0Gate);
  map(ftm_regs::kFtm0Base, ftm_regs::kSize, ftm0_, system_integration_regs::kFtm0Gate);
  map(ftm_regs::kFtm1Base, ftm_regs::kSize, ftm1_, system_integration_regs::kFtm1Gate);
  map(system_integration_regs::kBase, system_integration_regs::kSize, systemIntegration_);
  map(i2c_regs::kBase, i2c_regs::kSize, i2c0_, system_integration_regs::kI2c0Gate);
  map(wdog_regs::kBase, wdog_regs::kSize, wdog_);
  map(mcg_regs::kBase, mcg_regs::kSize, mcg_);
  map(osc_regs::kBase, osc_regs::kSize, osc0_);
  map(smc_regs::kBase, smc_regs::kSize, smc_);
  for (int p = 0; p < kPorts; ++p) {
    map(port_regs::kBase[p], port_regs::kSize, *ports_[p], system_integration_regs::kPortGate[p]);
    map(gpio_regs::kBase[p], gpio_regs::kSize, *gpios_[p]);
  }
  map(systick_regs::kBase, systick_regs::kSize, systick_);
  // Needs the UART and I2C windows mapped above: before that, the granule look-up gives the empty
  // region 0, whose gate always reads as open. The cached pointer leads to the live gate register,
  // so readStatus() sees the gate open and close.
  const Region& uart1 = regions_[peripheralRegion_[(kUart1S1 - kPeripheralSpace) / kPeripheralGranule]];
  uart1Gate_ = uart1.gateRegister;
  uart1GateMask_ = uart1.gateMask;
  const Region& i2c0 = regions_[peripheralRegion_[(kI2c0S - kPeripheralSpace) / kPeripheralGranule]];
  i2c0Gate_ = i2c0.gateRegister;
  i2c0GateMask_ = i2c0.gateMask;
  mapWindow(nvic_regs::kBase, nvic_regs::kSize, nvic_regs::kBase, nvic_);
  // A second window onto the NVIC with the same offset base, so the block sees offsets counted
  // from kBase in both.
  mapWindow(nvic_regs::kStirAddress, nvic_regs::kStirSize, nvic_regs::kBase, nvic_);
  map(scb_regs::kBase, scb_regs::kSize, scb_);
}

void Chip::map(uint32_t base, uint32_t size, Peripheral& block, ClockGate gate) {
  mapWindow(base, size, base, block);
  // mapWindow has just appended this region, so it is the last one. When there is no gate register
  // for the gate, the region keeps its default word of ones and always passes the gate test.
  Region& r = regions_[regionCount_ - 1];
  if (const uint32_t* scgc = systemIntegration_.gateRegister(gate)) {
    gateScgc_[regionCount_ - 1] = static_cast<uint8_t>(gate.scgc);
    r.gateRegister = scgc;
    r.gateMask = gate.mask;
  }
}

void Chip::mapWindow(uint32_t start, uint32_t size, uint32_t base, Peripheral& block) {
  block.setBase(base);
  // Index 0 stays reserved for the empty region, so 33 entries hold 32 windows.
  if (regionCount_ == regions_.size()) {
    throw std::logic_error(block.name() + ": more address windows than the chip's map holds");
  }
  const auto index = static_cast<uint8_t>(regionCount_++);
  regions_[index] = Region{};
  regions_[index].start = start;
  regions_[index].size = size;
  regions_[index].offsetBase = base;
  regions_[index].block = &block;
  const auto claim = [&](auto& table, uint32_t space, uint32_t granule) {
    // Both ends are inclusive. With 64-byte granules, a window of 100 bytes at offset 64 covers
    // bytes 64 to 163 and so claims granules 1 and 2.
    for (uint32_t g = (start - space) / granule; g <= (start + size - 1 - space) / granule; ++g) {
      // The bound is tested first, so that a window running past its space never indexes beyond
      // the table.
      if (g >= table.size() || table[g] != 0) {
        throw std::logic_error(block.name() + ": its registers share an address granule with another block");
      }
      table[g] = index;
    }
  };
  // Unsigned subtraction makes one comparison check both limits: an address below the space wraps
  // to a large number and fails too.
  if (start - kPeripheralSpace < peripheralRegion_.size() * kPeripheralGranule) {
    claim(peripheralRegion_, kPeripheralSpace, kPeripheralGranule);
  } else {
    claim(systemRegion_, kSystemSpace, kSystemGranule);
  }
}

void Chip::unmapped(uint32_t address, unsigned size, bool write) const {
  throw BusFault(address, describe(address, size, write) + ": no peripheral of the model at this address");
}

void Chip::gateClosed(const Region& r, uint32_t address, unsigned size, bool write) const {
  // The region's distance from the start of regions_ is its index into gateScgc_, so `r` must
  // refer to an element of regions_, never to a copy.
  throw BusFault(address,
                 describe(address, size, write) + " (" + r.block->name() + "): its clock gate " +
                     gateName(ClockGate{gateScgc_[static_cast<size_t>(&r - regions_.data())], r.gateMask}) +
                     " is closed");
}

uint32_t Chip::read(uint32_t address, unsigned size) {
  // The map's look-up every time: the skipped polls leave few repeated reads here, and remembering the
  // last read's block cost every access more than it saved.
  const Region& r = regionFor(address, size, false);
  if (tracing_) {
    return readTraced(r, address, size);
  }
  return readRegion(r, address, size);
}

uint32_t Chip::readOther(uint32_t address, unsigned size) {
  const Region& r = regionFor(address, size, false);
  if (tracing_) {
    return readTraced(r, address, size);
  }
  return r.block->read(address - r.offsetBase, size);
}

uint32_t Chip::readTraced(const Region& r, uint32_t address, unsigned size) {
  const uint32_t value = readRegion(r, address, size);
  record(address, value, size, false);
  return value;
}

void Chip::write(uint32_t address, uint32_t value, unsigned size) {
  const Region& r = regionFor(address, size, true);
  // A write may change what a polled register reads, so the next pollingRead starts a new run at
  // 1.
  samePolls_ = 0;
  if (tracing_) {
    writeTraced(r, address, value, size);
    return;
  }
  r.block->write(address - r.offsetBase, value, size);
}

void Chip::writeTraced(const Region& r, uint32_t address, uint32_t value, unsigned size) {
  // Recorded before the block acts, so the trace holds the write even if the block throws; a read
  // is recorded only once its value is known.
  record(address, value, size, true);
  r.block->write(address - r.offsetBase, value, size);
}

void Chip::record(uint32_t address, uint32_t value, unsigned size, bool write) {
  trace_.push_back(Access{clock_.now(), address, value, static_cast<uint8_t>(size), write});
}

uint32_t Chip::peek(uint32_t address, unsigned size) {
  const Region& r = regionFor(address, size, false);
  const unsigned width = r.block->registerWidth();
  uint64_t value = 0;
  // Each pass takes the wanted bytes of one register, lowest first. For 2 bytes at offset 3 with
  // 4-byte registers, the first pass skips 3 bytes and takes the top byte of register 0; the
  // second takes the low byte of register 4 and places it at bits 8 to 15.
  for (unsigned done = 0; done < size;) {
    const uint32_t offset = address + done - r.offsetBase;
    const uint32_t skip = offset % width;  // bytes of the register below the ones asked for
    const unsigned take = std::min<unsigned>(width - skip, size - done);
    const uint64_t bits = r.block->peek(offset - skip) >> (8 * skip);
    // The mask is computed in 64 bits because taking 4 bytes shifts by 32, which a 32-bit operand
    // does not allow.
    value |= (bits & ((uint64_t{1} << (8 * take)) - 1)) << (8 * done);
    done += take;
  }
  return static_cast<uint32_t>(value);
}

void Chip::debugWrite(uint32_t address, uint32_t value, unsigned size) {
  const Region& r = regionFor(address, size, true);
  r.block->write(address - r.offsetBase, value, size);
}

}  // namespace linecar::chip
