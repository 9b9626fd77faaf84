/*
 * Bridges the simulated serial line and a pseudo-terminal from a clock event that fires once per
 * model millisecond. Each tick first sleeps until wall-clock time has caught up, then moves new
 * output to the terminal, passes typed input to the UART side and books the next tick.
 */
#include "sim/board/serial_pty.h"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

namespace linecar::board {

SerialPty::SerialPty(chip::Chip& chip, HostSerial& serial)
    : chip_(chip), serial_(serial), tick_([this] { tick(); }) {
  char name[128] = {};
  termios raw{};
  ::cfmakeraw(&raw);
  raw.c_cflag |= CS8 | CREAD | CLOCAL;
  ::cfsetispeed(&raw, B115200);
  ::cfsetospeed(&raw, B115200);
  if (::openpty(&master_, &slave_, name, &raw, nullptr) != 0) {
    throw PtyError(std::string("cannot open a pseudo-terminal: ") + std::strerror(errno));
  }
  path_ = name;
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
  chip_.clock().schedule(tick_, chip_.now() + kPeriodCycles);
}

SerialPty::~SerialPty() {
  chip_.clock().cancel(tick_);
  ::close(master_);
  ::close(slave_);
}

void SerialPty::tick() {
  const uint64_t now = chip_.now();
  // The first tick ties model time to wall time, so time spent before it is not slept off.
  if (!started_) {
    started_ = true;
    wallStart_ = std::chrono::steady_clock::now();
    modelStart_ = now;
  }
  // Computed from the fixed start, not the previous tick, so sleep errors do not add up.
  const auto due = wallStart_ + std::chrono::nanoseconds(static_cast<int64_t>(
                                    static_cast<double>(now - modelStart_) * 1e9 / chip::kBusHz));
  std::this_thread::sleep_until(due);

  if (sent_ < serial_.receivedTotal()) {
    const std::vector<uint8_t> bytes = byteValues(serial_.receivedFrom(sent_));
    // The master end is non-blocking: a full buffer gives a short count or -1, and the rest counts
    // as dropped. With 300 of 500 bytes handled and 150 written, dropped_ grows by 50.
    const ssize_t n = ::write(master_, bytes.data(), bytes.size());
    const size_t written = n > 0 ? static_cast<size_t>(n) : 0;
    // What the line sent while this end was not looking (more than HostSerial keeps) is dropped too.
    dropped_ += serial_.receivedTotal() - sent_ - written;
    sent_ = serial_.receivedTotal();
  }

  char in[256];
  const ssize_t got = ::read(master_, in, sizeof in);
  if (got > 0) {
    serial_.send(std::string_view(in, static_cast<size_t>(got)));
    taken_ += static_cast<uint64_t>(got);
  }
  chip_.clock().schedule(tick_, now + kPeriodCycles);
}

}  // namespace linecar::board
