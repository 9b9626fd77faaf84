// UART0..2 register layout: where the blocks sit, offsets from a block's base and the bits the model acts
// on, with the reference manual's names. The model states these itself rather than taking the firmware's
// platform header, so an error in that header shows up as a test failure.
#ifndef LINECAR_SIM_CHIP_UART_REGS_H
#define LINECAR_SIM_CHIP_UART_REGS_H

#include <cstdint>

namespace linecar::chip::uart_regs {

constexpr uint32_t kBase[3] = {0x4006A000u, 0x4006B000u, 0x4006C000u};
constexpr uint32_t kSize = 0x32;

constexpr uint32_t kBdh = 0x00, kBdl = 0x01, kC1 = 0x02, kC2 = 0x03, kS1 = 0x04, kS2 = 0x05, kC3 = 0x06,
                   kD = 0x07, kMa1 = 0x08, kMa2 = 0x09, kC4 = 0x0A, kC5 = 0x0B, kEd = 0x0C, kModem = 0x0D,
                   kIr = 0x0E, kPfifo = 0x10, kCfifo = 0x11, kSfifo = 0x12, kTwfifo = 0x13, kTcfifo = 0x14,
                   kRwfifo = 0x15, kRcfifo = 0x16;
// The ISO-7816 registers (C7816 .. ET7816) and the LON registers (C6 .. RXDMA..).
constexpr uint32_t kIso7816First = 0x18, kIso7816Last = 0x1F, kLonFirst = 0x21, kLonLast = 0x31;

// BDH
constexpr uint8_t kLbkdie = 0x80, kRxedgie = 0x40, kSbrHigh = 0x1F;
// C2
constexpr uint8_t kTie = 0x80, kTcie = 0x40, kRie = 0x20, kIlie = 0x10, kTe = 0x08, kRe = 0x04, kRwu = 0x02,
                  kSbk = 0x01;
// S1
constexpr uint8_t kTdre = 0x80, kTc = 0x40, kRdrf = 0x20, kOr = 0x08;
// S2: MSBF, RXINV, RWUID, BRK13, LBKDE (the options; LBKDIF and RXEDGIF are flags)
constexpr uint8_t kS2Options = 0x3E;
// C4
constexpr uint8_t kMaen1 = 0x80, kMaen2 = 0x40, kM10 = 0x20, kBrfa = 0x1F;
// C5
constexpr uint8_t kTdmas = 0x80, kRdmas = 0x20;
// PFIFO
constexpr uint8_t kTxfe = 0x80, kRxfe = 0x08;
// SFIFO
constexpr uint8_t kTxempt = 0x80, kRxempt = 0x40, kTxof = 0x02;

}  // namespace linecar::chip::uart_regs

#endif
