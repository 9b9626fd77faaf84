// The serial port on a pseudo-terminal: raw 115200 8N1, and the errors for what is no serial port.
#include <gtest/gtest.h>

#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include "tools/telemetry/serial_port.h"

namespace {

TEST(SerialPort, OpensRawAt115200EightNOne) {
  int master = -1, slave = -1;
  char name[128];
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  {
    // The port lives in an inner block, so it is gone before the two ends of the pseudo-terminal
    // are closed.
    linecar::telemetry::SerialPort port(name);
    termios tio{};
    ASSERT_EQ(tcgetattr(port.fd(), &tio), 0);
    EXPECT_EQ(cfgetispeed(&tio), static_cast<speed_t>(B115200));
    // Under this mask CS8 alone may remain: eight data bits, no parity, one stop bit, no hardware
    // flow control.
    EXPECT_EQ(tio.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO), 0u) << "raw: no line editing, no echo";
    port.write("1");
    char got = 0;
    // What is written to the slave end comes out at the master, so this reads what the port really
    // sent.
    ASSERT_EQ(read(master, &got, 1), 1);
    EXPECT_EQ(got, '1');
  }
  close(slave);
  close(master);
}

TEST(SerialPort, WhatIsNoSerialPortIsAClearError) {
  struct Case {
    const char* path;
    const char* message;
  };
  for (const Case& c :
       {Case{"/dev/ttyNoSuchPort", "cannot open serial port /dev/ttyNoSuchPort: No such file"},
        Case{"/dev/null", "/dev/null is not a serial port"}}) {
    try {
      linecar::telemetry::SerialPort port(c.path);
      ADD_FAILURE() << c.path << " opened";
    } catch (const linecar::telemetry::SerialError& e) {
      // rfind from position 0 is a test for a prefix, so the system's text may go on after "No
      // such file".
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
    }
  }
}

}  // namespace
