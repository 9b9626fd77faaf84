// PORTA..E register layout: where the blocks sit, offsets from a block's base and the PCR fields the model
// acts on, with the reference manual's names. The model states these itself rather than taking the
// firmware's platform header, so an error in that header shows up as a test failure.
#ifndef LINECAR_SIM_CHIP_PORT_REGS_H
#define LINECAR_SIM_CHIP_PORT_REGS_H

#include <cstdint>

namespace linecar::chip::port_regs {

constexpr uint32_t kBase[5] = {0x40049000u, 0x4004A000u, 0x4004B000u, 0x4004C000u, 0x4004D000u};
constexpr uint32_t kSize = 0xCC;

// PCR0 .. PCR31 at kPcr0 + 4 * n.
constexpr uint32_t kPcr0 = 0x00, kGpclr = 0x80, kGpchr = 0x84, kIsfr = 0xA0, kDfer = 0xC0, kDfcr = 0xC4,
                   kDfwr = 0xC8;
constexpr uint32_t pcr(unsigned n) {
  return kPcr0 + 4 * n;
}

// PCR: IRQC in bits 19..16, MUX in bits 10..8
constexpr uint32_t kIsf = 0x01000000u, kIrqcShift = 16, kIrqc = 0xF, kMuxShift = 8, kMux = 0x7, kPe = 0x2,
                   kPs = 0x1;
// PS, PE, SRE, PFE, ODE, DSE, MUX, LK, IRQC: the bits a PCR write stores.
constexpr uint32_t kPcrWritable = 0x000F8777u;
// IRQC values: DMA requests 1..3, then the interrupt conditions.
constexpr unsigned kIrqcDmaFirst = 0x1, kIrqcDmaLast = 0x3, kIrqcLogicZero = 0x8, kIrqcRising = 0x9,
                   kIrqcFalling = 0xA, kIrqcEither = 0xB, kIrqcLogicOne = 0xC;
// DFCR CS, DFWR FILT
constexpr uint32_t kDfcrCs = 0x1, kDfwrFilt = 0x1F;

}  // namespace linecar::chip::port_regs

#endif
