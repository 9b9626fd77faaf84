// The divider is SBR + BRFA / 32 in units of 16 module clocks: at 48 MHz, 115200 bit/s needs 26.04, which
// SBR 26 and BRFA 1 give as 26.03 (115246 bit/s, 0.04 % fast).
#include "Sources/drivers/uart/uart.h"

#include <stdint.h>

namespace {

constexpr uint8_t kSbrHighBits = 0x1F;
constexpr uint8_t kBrfaBits = 0x1F;

}  // namespace

void uart_init(UART_Type* uartch, int sysclk, int baud) {
  if (uartch == UART0) {
    SIM->SCGC4 |= SIM_SCGC4_UART0_MASK;
  } else if (uartch == UART1) {
    SIM->SCGC4 |= SIM_SCGC4_UART1_MASK;
  } else if (uartch == UART2) {
    SIM->SCGC4 |= SIM_SCGC4_UART2_MASK;
  }

  // Transmitter, receiver and receive interrupt off while the port is reconfigured.
  uartch->C2 &= static_cast<uint8_t>(~(UART_C2_TE_MASK | UART_C2_RE_MASK | UART_C2_RIE_MASK));
  uartch->C1 = 0;

  const uint16_t sbr = static_cast<uint16_t>((sysclk * 1000) / (baud * 16));
  // BDH first: the chip takes the new divider when BDL is written.
  const uint8_t bdh = static_cast<uint8_t>(uartch->BDH & static_cast<uint8_t>(~kSbrHighBits));
  uartch->BDH = static_cast<uint8_t>(bdh | ((sbr & 0x1F00) >> 8));
  uartch->BDL = static_cast<uint8_t>(sbr & 0xFF);

  const uint16_t brfa = static_cast<uint16_t>((sysclk * 32000) / (baud * 16) - sbr * 32);
  const uint8_t c4 = static_cast<uint8_t>(uartch->C4 & static_cast<uint8_t>(~kBrfaBits));
  uartch->C4 = static_cast<uint8_t>(c4 | (brfa & kBrfaBits));

  uartch->C5 = 0;
  uartch->RWFIFO |= 0x01;  // RDRF as soon as one byte is in
  uartch->C2 |= static_cast<uint8_t>(UART_C2_TE_MASK | UART_C2_RE_MASK);
}

char uart_getchar(UART_Type* channel) {
  while ((channel->S1 & UART_S1_RDRF_MASK) == 0) {
    LINECAR_POLL_AGAIN();
  }
  // The status read just done followed by this data read clears RDRF.
  return static_cast<char>(channel->D);
}

void uart_putchar(UART_Type* channel, char ch) {
  while ((channel->S1 & UART_S1_TDRE_MASK) == 0) {
    LINECAR_POLL_AGAIN();
  }
  channel->D = static_cast<uint8_t>(ch);
}
