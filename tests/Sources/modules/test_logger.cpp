// The telemetry frame as it leaves UART1: layout, field encoding, CRC, counter, image selection, and one
// whole processing tick of the frame cycle carrying exactly one frame at the port's rate.
#include <gtest/gtest.h>

#include <vector>

#include "MK20D5.h"
#include "Sources/Freedom.h"
#include "Sources/drivers/uart/uart.h"
#include "Sources/modules/cam.h"
#include "Sources/modules/drive.h"
#include "Sources/modules/logger.h"
#include "Sources/modules/port.h"
#include "sim/board/host_serial.h"
#include "sim/host/rig.h"
#include "tests/support/frame_cycle_rig.h"
#include "tests/support/serial_link.h"

namespace {

using Bytes = std::vector<uint8_t>;
// A bit lasts 16 x (26 + 1/32) = 416.5 clocks at 48 MHz, so ten bits give a whole number and the
// timing checks can compare exactly.
constexpr uint64_t kCharacter = 4165;  // 10 bit times at SBR 26 / BRFA 1

// Bitwise CRC-16 with polynomial 0x1021, start value 0xFFFF, high bit first. It covers offsets 1
// to 152 and leaves out the start byte, the counter at 153, the CRC itself and the end byte.
uint16_t crcOf(const Bytes& frame) {
  uint16_t crc = 0xFFFF;
  for (int i = 1; i <= 152; ++i) {
    crc = static_cast<uint16_t>(crc ^ (frame[i] << 8));
    for (int bit = 0; bit < 8; ++bit) {
      crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
  }
  return crc;
}

void expectFraming(const Bytes& frame) {
  // Asserted before anything is indexed, because the checks below and crcOf read fixed offsets up
  // to 156.
  ASSERT_EQ(frame.size(), 157u);
  EXPECT_EQ(frame[0], 0x1E);
  EXPECT_EQ(frame[156], 0x1F);
  // The separators close the image (1 to 128), the three results (134 to 139), the two odometry
  // values (141 to 144) and the steering byte (148). The remaining gaps are the constant zeros
  // checked next.
  for (int at : {129, 133, 140, 145, 149, 152}) {
    EXPECT_EQ(frame[at], 0x2F) << "offset " << at;
  }
  for (int at : {130, 131, 132, 146, 147, 150, 151}) {
    EXPECT_EQ(frame[at], 0x00) << "offset " << at;
  }
  EXPECT_EQ((frame[154] << 8) | frame[155], crcOf(frame));
}

class Telemetry : public ::testing::Test {
 protected:
  void SetUp() override { linecar::test::bringUpSerialLink(); }
  // Returns the bytes of one sendTelemetry call only: the receiver is emptied first, so
  // consecutive calls do not add up.
  Bytes send() {
    host.clearReceived();
    sendTelemetry();
    rig.idleFor(2 * kCharacter);  // the last two bytes are still in the transmitter
    return host.receivedBytes();
  }
  linecar::host::HostRig rig;
  // Must stay declared after rig, whose chip it is built on: members are constructed in
  // declaration order.
  linecar::board::HostSerial host{rig.chip()};
};

TEST_F(Telemetry, AllZeroFrameHasTheFixedLayoutAndCrc) {
  const Bytes frame = send();
  expectFraming(frame);
  // Counter, CRC and end byte as literals. The fixed 0x1742 would also expose a mistake that crcOf
  // and the sender had in common.
  const Bytes tail(frame.end() - 4, frame.end());
  EXPECT_EQ(tail, (Bytes{0x00, 0x17, 0x42, 0x1F}));
  for (int i = 1; i <= 128; ++i) {
    EXPECT_EQ(frame[i], 0) << "image byte " << i;
  }
}

TEST_F(Telemetry, FieldsAreSentHighByteFirstFromTheirLow16Bits) {
  resultx = 0x0012;
  resulty = 0x00FE;
  resultz = 0x0080;
  odometryL = 0x12345;
  odometryR = 0xFFFFABCDu;
  logSteer = -1;
  cam[0] = 30;     // BOF's value inside the image is sent as it is
  cam[1] = 0x11F;  // bits 7..0 only
  cam[127] = 255;
  const Bytes frame = send();
  expectFraming(frame);
  struct Field {
    int offset;
    Bytes bytes;
  };
  const Field fields[] = {
      {134, {0x00, 0x12}}, {136, {0x00, 0xFE}}, {138, {0x00, 0x80}}, {141, {0x23, 0x45}},
      {143, {0xAB, 0xCD}}, {148, {0xFF}},       {1, {0x1E, 0x1F}},   {128, {0xFF}},
  };
  for (const Field& f : fields) {
    EXPECT_EQ(Bytes(frame.begin() + f.offset, frame.begin() + f.offset + f.bytes.size()), f.bytes)
        << "offset " << f.offset;
  }
}

TEST_F(Telemetry, CounterWrapsAndIsOutsideTheCrc) {
  frameCounter = 254;
  const Bytes a = send();
  const Bytes b = send();
  const Bytes c = send();
  EXPECT_EQ(a[153], 254);
  EXPECT_EQ(b[153], 255);
  EXPECT_EQ(c[153], 0);
  EXPECT_EQ(frameCounter, 1);
  // The counters differ (254 and 0) while everything from offset 154 on matches, so the CRC cannot
  // include the counter.
  EXPECT_EQ(Bytes(a.begin() + 154, a.end()), Bytes(c.begin() + 154, c.end())) << "same content, same CRC";
}

TEST_F(Telemetry, LogLevelSelectsTheImage) {
  for (int i = 0; i < 128; ++i) {
    // Raw values run from 100 to 227 and edge values are only 0 or 255, so no pixel can pass with
    // the wrong image.
    cam[i] = 100 + i;
    edgeCam[i] = (i > 2 && i < 125 && i % 2 == 0) ? 255 : 0;
  }
  struct Case {
    unsigned int level;
    bool edges;
  };
  // Level 1 comes first and last, so a selection that could not be switched back would show.
  for (const Case& c : {Case{1, true}, Case{0, false}, Case{2, false}, Case{1, true}}) {
    SCOPED_TRACE(c.level);
    setLogLevel(c.level);
    const Bytes frame = send();
    expectFraming(frame);
    for (int i = 0; i < 128; ++i) {
      ASSERT_EQ(frame[1 + i], c.edges ? edgeCam[i] : cam[i]) << "pixel " << i;
    }
  }
}

TEST(TelemetryInTheFrameCycle, ProcessingTickPutsExactlyOneFrameOnTheLineBackToBack) {
  linecar::test::FrameCycleRig car;
  linecar::board::HostSerial host(car.chip());
  // Codes stay within a byte (at most 254), and sample 64 carries the start byte's value in the
  // middle of the image.
  car.setSampleCodes([](int sample) { return sample == 64 ? 30 : 2 * sample; });
  car.runFrame();  // the first frame stores the stray set-up conversion first
  // Lets the first frame leave the transmitter before the receiver is cleared, so that only the
  // second one is counted.
  car.runToCount(10);
  host.clearReceived();
  car.runFrame();
  car.runToCount(10);  // the frame's last byte has left long before

  const std::vector<linecar::chip::SerialByte>& line = host.received();
  ASSERT_EQ(line.size(), 157u) << "one frame per processing tick";
  const Bytes frame = host.receivedBytes();
  expectFraming(frame);
  EXPECT_EQ(frame[153], 1) << "second frame since reset";
  for (int i = 1; i < 128; ++i) {
    ASSERT_EQ(frame[1 + i], i == 64 ? 30 : 2 * i) << "raw sample " << i << " of the running frame";
  }
  // Each byte must start exactly where the one before it ends; a single idle clock in between
  // would fail here.
  for (size_t k = 1; k < line.size(); ++k) {
    ASSERT_EQ(line[k].start, line[0].start + k * kCharacter) << "byte " << k;
    ASSERT_EQ(line[k].end - line[k].start, kCharacter);
  }
  // 157 x 4165 = 653905 clocks, which is 13.623 ms.
  EXPECT_NEAR(static_cast<double>(line.back().end - line[0].start) / 48e6, 0.01362, 0.00001);
}

}  // namespace
