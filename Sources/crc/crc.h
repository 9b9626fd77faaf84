// CRC-16 with the polynomial 0x1021, most significant bit first, no reflection. With seed 0xFFFF and final
// XOR 0 it is CRC-16/CCITT-FALSE: the nine ASCII digits "123456789" give 0x29B1.
#ifndef LINECAR_CRC_CRC_H
#define LINECAR_CRC_CRC_H

#include <stdint.h>

extern "C" {

// Lookup table of the byte-wise CRC: entry n is the CRC register after shifting in n.
extern uint16_t crc_table[256];

// CRC of `length` bytes at `data`, starting from `seed`; the result is XORed with `final`. A length of 0 or
// less gives seed ^ final.
uint16_t crc16(const unsigned char* data, int length, uint16_t seed, uint16_t final);
}

#endif
