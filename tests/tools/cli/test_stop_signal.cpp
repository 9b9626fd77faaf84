#include "tools/cli/stop_signal.h"

#include <gtest/gtest.h>
#include <signal.h>

namespace {

// Each of them a request to stop, not death (a signal left at its default would end this test program).
TEST(StopSignal, SigintSigtermAndSighupAreRequestsToStopNotDeath) {
  linecar::cli::catchStopSignals();
  EXPECT_FALSE(linecar::cli::stopRequested());
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    ::raise(signal);
    EXPECT_TRUE(linecar::cli::stopRequested());
    EXPECT_EQ(linecar::cli::stopSignal(), signal);
  }
}

}  // namespace
