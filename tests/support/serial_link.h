// UART1 set up as the board's bring-up leaves it: PTE0/PTE1 under MUX 3, 115200 bit/s from 48000 kHz.
#ifndef LINECAR_TESTS_SUPPORT_SERIAL_LINK_H
#define LINECAR_TESTS_SUPPORT_SERIAL_LINK_H

namespace linecar::test {

// Runs firmware code: call it with a HostRig in place.
void bringUpSerialLink();

}  // namespace linecar::test

#endif
