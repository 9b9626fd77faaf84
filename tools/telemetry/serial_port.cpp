/*
 * Opens a terminal device as a raw 115200 bit/s 8N1 port, writes to it and lists the ports of the
 * system. The constructor either leaves a fully configured descriptor or throws SerialError;
 * write() then relies on that descriptor being non-blocking. listSerialPorts works from sysfs
 * alone and opens no device.
 */
#include "tools/telemetry/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace linecar::telemetry {
namespace {

std::string cause(int error) {
  return std::strerror(error);
}

}  // namespace

// A constructor that throws runs no destructor, so each failure after the open closes the
// descriptor itself.
SerialPort::SerialPort(const std::string& path) : path_(path) {
  // O_NONBLOCK keeps the open from waiting for a carrier signal, and O_NOCTTY keeps the port from
  // becoming the process's controlling terminal.
  fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) {
    throw SerialError("cannot open serial port " + path + ": " + cause(errno));
  }
  termios tio{};
  if (::tcgetattr(fd_, &tio) != 0) {
    // Saved first, because close() may overwrite errno.
    const int error = errno;
    ::close(fd_);
    throw SerialError(path + " is not a serial port: " + cause(error));
  }
  ::cfmakeraw(&tio);
  // CSIZE is a mask over the size bits and has to be cleared before CS8 is set. CLOCAL ignores the
  // modem control lines.
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  tio.c_cflag |= CS8 | CREAD | CLOCAL;
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  // With both at zero a read does not wait for bytes.
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  termios wanted = tio;
  if (::cfsetispeed(&wanted, B115200) != 0 || ::cfsetospeed(&wanted, B115200) != 0 ||
      ::tcsetattr(fd_, TCSANOW, &wanted) != 0) {
    const int error = errno;
    ::close(fd_);
    throw SerialError(path + " refuses 115200 bit/s 8N1: " + cause(error));
  }
  // tcsetattr succeeds when any one of the settings was taken; read back what the driver kept.
  termios got{};
  if (::tcgetattr(fd_, &got) != 0 || ::cfgetispeed(&got) != B115200 || ::cfgetospeed(&got) != B115200 ||
      (got.c_cflag & (CSIZE | PARENB | CSTOPB)) != CS8) {
    ::close(fd_);
    throw SerialError(path + " refuses 115200 bit/s 8N1: the driver kept other settings");
  }
}

SerialPort::~SerialPort() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

// Returns once the driver has taken all the bytes, which may be before they are sent. A partial
// write continues from `done`, and an interrupted one is tried again.
void SerialPort::write(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EAGAIN) {
      // The output buffer is full: waits up to 100 ms for room, then tries again whatever poll()
      // reported.
      pollfd p{fd_, POLLOUT, 0};
      ::poll(&p, 1, 100);
    } else if (n < 0 && errno != EINTR) {
      throw SerialError("writing to " + path_ + ": " + cause(errno));
    }
  }
}

std::vector<std::string> listSerialPorts() {
  namespace fs = std::filesystem;
  std::vector<std::string> ports;
  std::error_code ec;
  // With an error code given, a missing directory yields an empty list and no exception.
  for (const fs::directory_entry& entry : fs::directory_iterator("/sys/class/tty", ec)) {
    // The driver of the device behind the terminal; newer kernels put serial-core's "port" and "ctrl"
    // devices in between, whose parents carry the UART's own driver.
    std::string driverName;
    fs::path device = entry.path() / "device";
    // Stops at the first driver that is neither "port" nor "ctrl", after three levels at most. The
    // ".." is left in the path for the system to resolve, so it climbs from the target of the
    // `device` link, not back to the tty entry.
    for (int level = 0; level < 3 && fs::exists(device / "driver", ec); ++level, device /= "..") {
      driverName = fs::read_symlink(device / "driver", ec).filename().string();
      if (driverName != "port" && driverName != "ctrl") {
        break;
      }
    }
    if (driverName.empty() || driverName == "serial8250") {
      continue;  // no device behind it (virtual terminals, pseudo-terminals), or a legacy ttyS placeholder
    }
    ports.push_back("/dev/" + entry.path().filename().string() + " (" + driverName + ")");
  }
  // Directory order is unspecified. The sort is by text, so ttyUSB10 comes before ttyUSB2.
  std::sort(ports.begin(), ports.end());
  return ports;
}

}  // namespace linecar::telemetry
