/*
 * Redraws one terminal line in place, held back by two steady-clock ages: time since construction
 * and time since the last draw. The drawn_ flag links update() to finish(), so a run that never
 * showed the bar prints no escape codes.
 */
#include "tools/sim/progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace linecar::host {
namespace {

double since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

Progress::Progress(bool enabled)
    : enabled_(enabled && ::isatty(STDERR_FILENO) == 1),
      start_(std::chrono::steady_clock::now()),
      lastDraw_(start_) {}

bool Progress::due() const {
  return enabled_ && since(start_) >= kQuietSeconds && since(lastDraw_) >= kRedrawSeconds;
}

void Progress::update(double done, const std::string& what) {
  if (!due()) {
    return;
  }
  lastDraw_ = std::chrono::steady_clock::now();
  constexpr int kWidth = 30;
  // Clamped first, because a negative count cast to size_t would ask for a huge string; 0.5 gives
  // 15 of 30 marks.
  const int filled = static_cast<int>(std::clamp(done, 0.0, 1.0) * kWidth);
  std::string bar(static_cast<size_t>(filled), '#');
  bar.resize(kWidth, '.');
  // \r without a newline keeps the bar on its line, and \033[K erases the tail of a longer earlier
  // text.
  std::fprintf(stderr, "\r[%s] %3d%%  %s\033[K", bar.c_str(),
               static_cast<int>(std::clamp(done, 0.0, 1.0) * 100), what.c_str());
  std::fflush(stderr);
  drawn_ = true;
}

void Progress::finish() {
  if (drawn_) {
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    drawn_ = false;
  }
}

}  // namespace linecar::host
