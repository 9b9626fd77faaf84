// I2C0 register layout: where the block sits, offsets from its base and the bits the model acts on, with
// the reference manual's names. The model states these itself rather than taking the firmware's platform
// header, so an error in that header shows up as a test failure.
#ifndef LINECAR_SIM_CHIP_I2C_REGS_H
#define LINECAR_SIM_CHIP_I2C_REGS_H

#include <cstdint>

namespace linecar::chip::i2c_regs {

constexpr uint32_t kBase = 0x40066000u;
constexpr uint32_t kSize = 0x0C;

constexpr uint32_t kA1 = 0x0, kF = 0x1, kC1 = 0x2, kS = 0x3, kD = 0x4, kC2 = 0x5, kFlt = 0x6, kRa = 0x7,
                   kSmb = 0x8, kA2 = 0x9, kSlth = 0xA, kSltl = 0xB;

// F: the multiplier in bits 7..6, the SCL divider's index (ICR) below it
constexpr unsigned kMultShift = 6;
constexpr uint8_t kIcr = 0x3F;
// C1
constexpr uint8_t kIicen = 0x80, kIicie = 0x40, kMst = 0x20, kTx = 0x10, kTxak = 0x08, kRsta = 0x04,
                  kDmaen = 0x01;
// S
constexpr uint8_t kTcf = 0x80, kBusy = 0x20, kIicif = 0x02, kRxak = 0x01;

}  // namespace linecar::chip::i2c_regs

#endif
