// A serial device opened raw at 115200 bit/s, 8 data bits, no parity, one stop bit, no flow control.
#ifndef LINECAR_TOOLS_TELEMETRY_SERIAL_PORT_H
#define LINECAR_TOOLS_TELEMETRY_SERIAL_PORT_H

#include <stdexcept>
#include <string>
#include <vector>

namespace linecar::telemetry {

class SerialError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SerialPort {
 public:
  // Throws SerialError naming the device and the cause: missing, not openable, not a terminal, or a
  // device that does not take 115200 8N1.
  explicit SerialPort(const std::string& path);
  ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  int fd() const { return fd_; }
  // Writes every byte (blocking until the driver has taken them all).
  void write(const std::string& bytes);

 private:
  std::string path_;
  int fd_ = -1;
};

// Serial devices of this machine that a car may be on: USB adapters, ACM devices and serial ports with a
// driver behind them, each as "/dev/NAME (driver)".
std::vector<std::string> listSerialPorts();

}  // namespace linecar::telemetry

#endif
