// linecar-telemetry --serve: the decoded stream of a serial port, a recorded file or standard input, watched
// in browsers until Ctrl-C.
#ifndef LINECAR_TOOLS_TELEMETRY_SERVE_RUN_H
#define LINECAR_TOOLS_TELEMETRY_SERVE_RUN_H

#include <optional>
#include <string>

#include "tools/telemetry/serve.h"

namespace linecar::telemetry {

struct ServeOptions {
  ListenAddress listen;
  std::string port;             // serial device, or
  std::string input;            // recorded file ("" or "-": standard input)
  std::string record;           // keeps the bytes of a live input
  double speed = 1;             // of a replayed file
  std::optional<char> command;  // console command sent to the car at start
};

// Returns the exit status: 0 stopped by Ctrl-C, 1 an input, port, output or listening error, 64 options that
// cannot go together.
int runServe(const ServeOptions& options);

}  // namespace linecar::telemetry

#endif
