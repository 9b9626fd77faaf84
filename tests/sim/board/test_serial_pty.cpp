// UART1's host end as a pseudo-terminal: what the car sends comes out of the terminal, what is typed there
// reaches the UART's receiver, and model time does not run ahead of the wall clock.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "sim/board/serial_pty.h"

namespace {

constexpr uint32_t kUart1 = 0x4006B000u;
constexpr uint64_t kMs = linecar::chip::kBusHz / 1000;

// UART1 at 115200 bit/s, transmitter and receiver on, routed to PTE0/PTE1.
void setUpUart(linecar::chip::Chip& chip) {
  chip.write(0x40048034u, 0xF0100830u, 4);
  chip.write(0x40048038u, 0x3E00u, 4);
  chip.write(0x4004D000u, 0x340, 4);
  chip.write(0x4004D004u, 0x340, 4);
  chip.write(kUart1 + 0x01, 26, 1);
  chip.write(kUart1 + 0x0A, 1, 1);
  chip.write(kUart1 + 0x03, 0x0C, 1);
}

TEST(SerialPty, CarriesBytesBothWaysAtTheWallClocksPace) {
  linecar::chip::Chip chip;
  setUpUart(chip);
  linecar::board::HostSerial serial(chip);
  linecar::board::SerialPty pty(chip, serial);
  const int fd = ::open(pty.path().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0) << pty.path();

  ASSERT_EQ(::write(fd, "1", 1), 1);
  chip.write(kUart1 + 0x07, 0x1E, 1);  // the car sends a byte
  const auto start = std::chrono::steady_clock::now();
  chip.clock().advance(100 * kMs);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(wall, 0.095) << "100 ms of model time took as long on the wall clock";

  EXPECT_EQ(pty.bytesIn(), 1u);
  ASSERT_EQ(chip.read(kUart1 + 0x04, 1) & 0x20u, 0x20u) << "the typed byte waits in the receiver";
  EXPECT_EQ(chip.read(kUart1 + 0x07, 1), static_cast<uint32_t>('1'));

  pollfd ready{fd, POLLIN, 0};
  ASSERT_EQ(::poll(&ready, 1, 1000), 1);
  uint8_t got[8];
  ASSERT_EQ(::read(fd, got, sizeof got), 1) << "the byte as sent, and no echo of the typed one";
  EXPECT_EQ(got[0], 0x1E);
  ::close(fd);
}

}  // namespace
