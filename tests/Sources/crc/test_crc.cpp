// CRC-16 (polynomial 0x1021, MSB first): the catalogue check values and every table entry.
#include <gtest/gtest.h>

#include <cstring>

#include "Sources/crc/crc.h"

namespace {

// Bit by bit, as the polynomial defines it.
uint16_t bitwise(const unsigned char* data, int length, uint16_t crc) {
  for (int i = 0; i < length; ++i) {
    crc = static_cast<uint16_t>(crc ^ (data[i] << 8));
    for (int bit = 0; bit < 8; ++bit) {
      crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
  }
  return crc;
}

TEST(Crc16, CheckValues) {
  const auto* digits = reinterpret_cast<const unsigned char*>("123456789");
  struct Case {
    int length;
    uint16_t seed, final, expected;
  };
  const Case cases[] = {
      {9, 0xFFFF, 0x0000, 0x29B1},   // CRC-16/CCITT-FALSE
      {9, 0x0000, 0x0000, 0x31C3},   // the same polynomial from 0 (XMODEM)
      {9, 0x0000, 0xFFFF, 0xCE3C},   // final XOR applied
      {0, 0xFFFF, 0x0000, 0xFFFF},   // no byte
      {-3, 0x1234, 0x00FF, 0x12CB},  // a negative length processes nothing
  };
  for (const Case& c : cases) {
    EXPECT_EQ(crc16(digits, c.length, c.seed, c.final), c.expected) << "length " << c.length;
  }
}

TEST(Crc16, EveryTableEntryMatchesThePolynomial) {
  // From seed 0 one byte b gives table entry b; seed 0xFFFF then checks the shift of the register.
  for (int b = 0; b < 256; ++b) {
    const unsigned char byte = static_cast<unsigned char>(b);
    ASSERT_EQ(crc16(&byte, 1, 0, 0), bitwise(&byte, 1, 0)) << "entry " << b;
    ASSERT_EQ(crc16(&byte, 1, 0xFFFF, 0), bitwise(&byte, 1, 0xFFFF)) << "byte " << b;
  }
  unsigned char ramp[152];
  for (int i = 0; i < 152; ++i) {
    ramp[i] = static_cast<unsigned char>(i * 37 + 11);
  }
  EXPECT_EQ(crc16(ramp, 152, 0xFFFF, 0), bitwise(ramp, 152, 0xFFFF));
}

}  // namespace
