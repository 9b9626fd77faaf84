// Frame layout on the host side: the known all-zero frame, field offsets, the CRC check value.
#include <gtest/gtest.h>

#include <string_view>

#include "tools/telemetry/frame.h"

namespace {

using linecar::telemetry::Frame;

TEST(Frame, CrcCheckValueAndTheAllZeroFrame) {
  constexpr std::string_view digits = "123456789";
  // 0x29B1 is the standard check value of CRC-16/CCITT-FALSE for these nine digits, so it pins the
  // polynomial and the start value independently of any frame.
  EXPECT_EQ(linecar::telemetry::crc16({reinterpret_cast<const uint8_t*>(digits.data()), digits.size()}),
            0x29B1);
  // Even an all-zero frame has bytes that are not zero: 0x1E opens it, the CRC 0x1742 sits in
  // bytes 154 and 155, high byte first, and 0x1F closes it.
  const auto bytes = linecar::telemetry::encodeFrame(Frame{});
  EXPECT_EQ(bytes[0], 0x1E);
  EXPECT_EQ(bytes[153], 0x00);
  EXPECT_EQ(bytes[154], 0x17);
  EXPECT_EQ(bytes[155], 0x42);
  EXPECT_EQ(bytes[156], 0x1F);
  EXPECT_TRUE(linecar::telemetry::isIntact(bytes));
}

// The bytes are set by position, so an offset that is wrong in both encodeFrame and parseFrame
// cannot cancel out here as it could in a round trip.
TEST(Frame, FieldsComeFromTheirOffsetsHighByteFirst) {
  std::array<uint8_t, 157> b = linecar::telemetry::encodeFrame(Frame{});
  b[1] = 30;
  b[128] = 255;
  b[134] = 0x00, b[135] = 0x12;  // resultx
  b[136] = 0x01, b[137] = 0x02;  // resulty
  b[138] = 0x00, b[139] = 0xFF;  // resultz
  b[141] = 0x23, b[142] = 0x45;  // odometryL
  b[143] = 0xAB, b[144] = 0xCD;  // odometryR
  b[148] = 0xFF;                 // steering -1
  b[153] = 200;
  const Frame f = linecar::telemetry::parseFrame(b, 77);
  // parseFrame does not reject a frame with a bad CRC. It returns the fields and the stored CRC,
  // so checking with isIntact is a separate step.
  EXPECT_FALSE(linecar::telemetry::isIntact(b)) << "the CRC still covers the old bytes";
  EXPECT_EQ(f.offset, 77u);
  EXPECT_EQ(f.image[0], 30);
  EXPECT_EQ(f.image[127], 255);
  EXPECT_EQ(f.resultx, 0x12);
  EXPECT_EQ(f.resulty, 0x0102);
  EXPECT_EQ(f.resultz, 0xFF);
  EXPECT_EQ(f.odometryL, 0x2345);
  EXPECT_EQ(f.odometryR, 0xABCD);
  EXPECT_EQ(f.steer, -1);
  EXPECT_EQ(f.counter, 200);
  EXPECT_EQ(f.crc, 0x1742);
}

TEST(Frame, EncodeThenParseKeepsEveryField) {
  Frame f;
  f.counter = 9;
  f.resultx = 1, f.resulty = 2, f.resultz = 3;
  f.odometryL = 40000, f.odometryR = 5;
  f.steer = -127;
  for (std::size_t i = 0; i < 128; ++i) {
    f.image[i] = static_cast<uint8_t>(i * 2);
  }
  const auto bytes = linecar::telemetry::encodeFrame(f);
  const Frame g = linecar::telemetry::parseFrame(bytes, 0);
  EXPECT_EQ(g.image, f.image);
  // The offset is left out because it comes from parseFrame's argument, and the CRC because
  // encodeFrame computes it.
  EXPECT_EQ(std::tie(g.counter, g.resultx, g.resulty, g.resultz, g.odometryL, g.odometryR, g.steer),
            std::tie(f.counter, f.resultx, f.resulty, f.resultz, f.odometryL, f.odometryR, f.steer));
}

}  // namespace
