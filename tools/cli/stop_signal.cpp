#include "tools/cli/stop_signal.h"

#include <signal.h>

#include <csignal>
#include <initializer_list>

namespace linecar::cli {

namespace {

volatile std::sig_atomic_t g_signal = 0;

void onSignal(int signal) {
  g_signal = signal;
}

}  // namespace

void catchStopSignals() {
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    sigaction(signal, &action, nullptr);
  }
}

bool stopRequested() {
  return g_signal != 0;
}

int stopSignal() {
  return static_cast<int>(g_signal);
}

}  // namespace linecar::cli
