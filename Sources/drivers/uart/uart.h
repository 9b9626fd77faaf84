// Polled serial port driver: 8 data bits, no parity, one stop bit; no interrupts, no buffer, no DMA.
#ifndef LINECAR_DRIVERS_UART_UART_H
#define LINECAR_DRIVERS_UART_UART_H

#include "MK20D5.h"

extern "C" {

// Opens the module's clock gate and sets the port up for `baud` bit/s from a module clock of `sysclk` kHz;
// transmitter and receiver on, all UART interrupts off.
void uart_init(UART_Type* uartch, int sysclk, int baud);
// Waits for a received byte and returns it.
char uart_getchar(UART_Type* channel);
// Waits until the transmit data register is empty, then hands it the byte.
void uart_putchar(UART_Type* channel, char ch);
}

#endif
