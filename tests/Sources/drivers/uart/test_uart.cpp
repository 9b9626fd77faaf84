// The serial port driver against the chip model: divider and register set-up, clock gates, and the polled
// transmit and receive paths.
#include <gtest/gtest.h>

#include <vector>

#include "MK20D5.h"
#include "Sources/drivers/uart/uart.h"
#include "sim/board/host_serial.h"
#include "sim/host/rig.h"
#include "tests/support/serial_link.h"

namespace {

using linecar::host::HostRig;

// Runs the driver on the simulated chip and checks its registers, the character timing and the
// bytes on the line. The set-up tests build a fresh rig for each case. The transmit and receive
// tests share a fixture that brings up the link and lets the preamble pass, so that their timing
// starts from an idle transmitter.
constexpr uint32_t kScgc4Reset = 0xF0100030u;

TEST(UartInit, SetsDividerFineAdjustAndFraming) {
  struct Case {
    int baud;
    uint8_t bdhSbr, bdl, brfa;
  };
  const Case cases[] = {
      {115200, 0, 26, 1},  // 26.03: 115246 bit/s
      {9600, 1, 56, 16},   // SBR 312, BRFA 16: 312.5
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.baud);
    HostRig rig;
    // The test touches BDH before the driver has run, so it has to open the module's clock gate
    // itself.
    SIM->SCGC4 |= SIM_SCGC4_UART1_MASK;
    UART1->BDH = 0x20;  // a bit outside SBR, to be kept
    uart_init(UART1, 48000, c.baud);
    // For 9600 baud, 48 MHz / (16 * 9600) = 312.5: SBR 312 is 0x138, so BDH gets 1 and BDL 0x38 =
    // 56, and the remaining half is 16/32 in BRFA.
    EXPECT_EQ(UART1->BDH, 0x20 | c.bdhSbr);
    EXPECT_EQ(UART1->BDL, c.bdl);
    EXPECT_EQ(UART1->C4 & 0x1F, c.brfa);
    EXPECT_EQ(UART1->C1, 0);
    EXPECT_EQ(UART1->C5, 0);
    EXPECT_EQ(UART1->C2 & 0x2C, 0x0C) << "TE and RE set, RIE clear";
    EXPECT_EQ(UART1->RWFIFO & 0x01, 0x01);
  }
}

TEST(UartInit, WritesBdhBeforeBdl) {
  HostRig rig;
  rig.chip().startTrace();
  uart_init(UART1, 48000, 9600);
  std::vector<uint32_t> divider;
  for (const linecar::chip::Access& a : rig.chip().trace()) {
    if (a.write && (a.address == 0x4006B000u || a.address == 0x4006B001u)) {
      divider.push_back(a.address);
    }
  }
  // The module holds the high bits back until BDL is written, so this order loads the whole
  // divider at once.
  EXPECT_EQ(divider, (std::vector<uint32_t>{0x4006B000u, 0x4006B001u}));
  EXPECT_EQ(rig.chip().uart(1).sbr(), 312u);
}

TEST(UartInit, OpensOnlyTheGateOfItsModule) {
  struct Case {
    int index;
    uint32_t gate;
  };
  for (const Case& c : {Case{0, 0x400u}, Case{1, 0x800u}, Case{2, 0x1000u}}) {
    SCOPED_TRACE(c.index);
    HostRig rig;
    UART_Type* const uarts[] = {UART0, UART1, UART2};
    uart_init(uarts[c.index], 48000, 115200);
    EXPECT_EQ(SIM->SCGC4, kScgc4Reset | c.gate);
    // Ten bits of 16 * 26.03125 cycles each make 4165.
    EXPECT_EQ(rig.chip().uart(c.index).characterCycles(), 4165u);
  }
}

class UartLine : public ::testing::Test {
 protected:
  void SetUp() override {
    linecar::test::bringUpSerialLink();
    rig.idleFor(4165);  // the idle preamble that enabling the transmitter sends
  }
  HostRig rig;
  linecar::board::HostSerial host{rig.chip()};
};

TEST_F(UartLine, PutcharOnABusyTransmitterWaitsForTdre) {
  const uint64_t t0 = rig.chip().now();
  uart_putchar(UART1, 'a');
  uart_putchar(UART1, 'b');  // into the holding register at once
  EXPECT_LT(rig.chip().now(), t0 + 100);
  uart_putchar(UART1, 'c');  // waits until 'a' has left
  EXPECT_GE(rig.chip().now(), t0 + 4165);
  EXPECT_LT(rig.chip().now(), t0 + 4165 + 100);
  rig.idleFor(3 * 4165);
  EXPECT_EQ(host.receivedBytes(), (std::vector<uint8_t>{'a', 'b', 'c'}));
}

TEST_F(UartLine, GetcharWaitsForAByteAndReturnsItSigned) {
  host.send("\xB1");
  const uint64_t t0 = rig.chip().now();
  char got = 0;
  // The cycle limit makes a receive that never returns fail here instead of hanging the test.
  ASSERT_TRUE(rig.run([&] { got = uart_getchar(UART1); }, 100'000));
  // 0xB1 is 177, which a signed char holds as 177 - 256 = -79.
  EXPECT_EQ(got, -79);
  EXPECT_GE(rig.chip().now(), t0 + host.characterCycles());
  EXPECT_EQ(UART1->S1 & UART_S1_RDRF_MASK, 0) << "the status and data reads clear RDRF";
}

}  // namespace
