#include "tests/support/serial_link.h"

#include "MK20D5.h"
#include "Sources/drivers/uart/uart.h"

namespace linecar::test {

void bringUpSerialLink() {
  SIM->SCGC5 |= 0x2000;  // PORTE
  PORTE->PCR[0] = 0x340;
  PORTE->PCR[1] = 0x340;
  uart_init(UART1, 48000, 115200);
}

}  // namespace linecar::test
