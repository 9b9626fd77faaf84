// Ctrl-C, SIGTERM and SIGHUP (the terminal closed) as a request to stop: the program finishes what it was
// writing, prints its summary and exits, instead of dying with its output half written.
#pragma once

namespace linecar::cli {

// Installs the handlers for SIGINT, SIGTERM and SIGHUP (without SA_RESTART, so a blocking poll or read
// returns).
void catchStopSignals();
// True once any of them arrived.
bool stopRequested();
// The signal that asked to stop (for the exit status 128 + n), 0 when none did.
int stopSignal();

}  // namespace linecar::cli
