// A progress bar on standard error for runs that take more than a few seconds of wall time, redrawn in
// place a few times a second; only on a terminal.
#ifndef LINECAR_TOOLS_SIM_PROGRESS_H
#define LINECAR_TOOLS_SIM_PROGRESS_H

#include <chrono>
#include <string>

namespace linecar::host {

class Progress {
 public:
  static constexpr double kQuietSeconds = 2.0;  // of wall time before the bar shows
  static constexpr double kRedrawSeconds = 0.2;

  // Off when `enabled` is false or standard error is not a terminal.
  explicit Progress(bool enabled);
  // `done` is the fraction of the run done (0..1); `what` is said after the bar.
  void update(double done, const std::string& what);
  // Whether update() would draw the bar now: a caller that calls it at every camera frame builds its text
  // only then.
  bool due() const;
  // Clears the bar's line, if it was drawn.
  void finish();

 private:
  bool enabled_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point start_, lastDraw_;
};

}  // namespace linecar::host

#endif
