// PTA..PTE (GPIO) register layout: where the blocks sit and offsets from a block's base, with the
// reference manual's names. The model states these itself rather than taking the firmware's platform
// header, so an error in that header shows up as a test failure.
#ifndef LINECAR_SIM_CHIP_GPIO_REGS_H
#define LINECAR_SIM_CHIP_GPIO_REGS_H

#include <cstdint>

namespace linecar::chip::gpio_regs {

constexpr uint32_t kBase[5] = {0x400FF000u, 0x400FF040u, 0x400FF080u, 0x400FF0C0u, 0x400FF100u};
constexpr uint32_t kSize = 0x18;

constexpr uint32_t kPdor = 0x00, kPsor = 0x04, kPcor = 0x08, kPtor = 0x0C, kPdir = 0x10, kPddr = 0x14;

}  // namespace linecar::chip::gpio_regs

#endif
