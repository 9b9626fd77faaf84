// UART1's host end as a pseudo-terminal, so a serial terminal or linecar-telemetry --port connects to the
// simulated car as to the real one on its USB serial adapter. The bytes the car sends appear on the
// terminal as model time passes, and model time is held back to wall-clock time (it never runs ahead),
// so they come at the line's real pace; bytes typed on the terminal go to the UART's receiver at the
// host's bit rate.
//
// The terminal is raw (no echo, no line editing: every byte as it is). Nobody needs to be connected: the
// device keeps its own end open, and bytes that find the terminal's buffer full are dropped, as on a
// line that nobody reads.
#ifndef LINECAR_SIM_BOARD_SERIAL_PTY_H
#define LINECAR_SIM_BOARD_SERIAL_PTY_H

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "sim/board/host_serial.h"
#include "sim/chip/chip.h"

namespace linecar::board {

class PtyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SerialPty {
 public:
  // 1 ms of model time between two looks at the terminal: about 12 characters at 115200 bit/s.
  static constexpr uint64_t kPeriodCycles = chip::kBusHz / 1000;

  // Throws PtyError when no pseudo-terminal can be had.
  SerialPty(chip::Chip& chip, HostSerial& serial);
  ~SerialPty();
  SerialPty(const SerialPty&) = delete;
  SerialPty& operator=(const SerialPty&) = delete;

  // The terminal's device path (/dev/pts/N), for the program at the other end.
  const std::string& path() const { return path_; }
  uint64_t bytesOut() const { return sent_; }
  uint64_t bytesDropped() const { return dropped_; }
  uint64_t bytesIn() const { return taken_; }

 private:
  void tick();

  chip::Chip& chip_;
  HostSerial& serial_;
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
  chip::Event tick_;
  bool started_ = false;
  std::chrono::steady_clock::time_point wallStart_;
  uint64_t modelStart_ = 0;
  uint64_t sent_ =
      0;  // byte number (HostSerial::receivedTotal()) up to which bytes went to the terminal or were dropped
  uint64_t dropped_ = 0;
  uint64_t taken_ = 0;
};

}  // namespace linecar::board

#endif
