/*
 * Turns a session's frames into panels stacked on one canvas and writes the image. writePlot
 * describes the panels as data: captions, a value range, and series that each have a function
 * taking one number out of a frame. It works out the time span and its ticks once and hands them
 * to drawPanel for every panel, so that all share one x scale. drawPanel settles the value range,
 * draws grid and labels, then maps each series to pixels and has pointsOf thin it before the line
 * is drawn.
 */
#include "tools/telemetry/plot.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <vector>

#include "tools/telemetry/canvas.h"
#include "tools/telemetry/ticks.h"

namespace linecar::telemetry {
namespace {

using L = PlotLayout;

struct Series {
  const char* name;
  Colour colour;
  // May run more than once for a frame, in the range search and again for the points, so it must
  // return the same value each time.
  std::function<double(const Frame&)> value;
};

struct Panel {
  const char* title;
  const char* unit;
  std::vector<Series> series;
  double low, high;  // a fixed range, or low > high for the range of the data
};

constexpr Colour kOdometry{90, 60, 170};

// Gives the accelerometer panel its g: 16 from acceleration() becomes 1.0, 8 becomes 0.5.
double sixteenths(uint16_t field) {
  return acceleration(field) / 16.0;
}

// The points of a series in pixels: each sample where there are fewer samples than pixel columns, else per
// column its first, lowest, highest and last sample, so that no peak is lost and the line stays connected.
void pointsOf(std::span<const double> xs, std::span<const double> ys, std::vector<double>& px,
              std::vector<double>& py) {
  px.clear();
  py.clear();
  // Up to 1040 samples pass through unchanged; thinning starts at 1041.
  if (xs.size() <= static_cast<std::size_t>(L::kPlotWidth)) {
    px.assign(xs.begin(), xs.end());
    py.assign(ys.begin(), ys.end());
    return;
  }
  // Each pass takes a run of neighbouring samples whose x has the same whole part, so a column
  // forms a single run only when xs is in ascending order.
  for (std::size_t i = 0; i < xs.size();) {
    const double column = std::floor(xs[i]);
    std::size_t end = i;
    double lo = ys[i], hi = ys[i];
    std::size_t loAt = i, hiAt = i;
    while (end < xs.size() && std::floor(xs[end]) == column) {
      if (ys[end] < lo)
        lo = ys[end], loAt = end;
      if (ys[end] > hi)
        hi = ys[end], hiAt = end;
      ++end;
    }
    // The indexes go out in sample order, so the line does not run backwards: for ys 5, 9, 2, 4
    // the low is at 2 and the high at 1, which gives samples 0, 1, 2, 3. A column with one sample
    // yields it four times, which merely repeats a point.
    for (const std::size_t k : {i, std::min(loAt, hiAt), std::max(loAt, hiAt), end - 1}) {
      px.push_back(xs[k]);
      py.push_back(ys[k]);
    }
    i = end;
  }
}

void drawPanel(Canvas& c, const Panel& panel, int index, std::span<const Received> frames, bool timed,
               const Ticks& timeTicks, double t0, double t1) {
  // Panel 1, for example, starts at 56 + 216 = 272 and ends at 442.
  const double top = L::kTop + index * (L::kPanelHeight + L::kPanelGap);
  const double bottom = top + L::kPanelHeight;
  double low = panel.low, high = panel.high;
  if (low > high) {
    // The series of a panel share one range, seeded from a real value. This needs at least one
    // frame, which writePlot has checked.
    low = high = panel.series[0].value(frames[0].frame);
    for (const Series& s : panel.series) {
      for (const Received& r : frames) {
        low = std::min(low, s.value(r.frame));
        high = std::max(high, s.value(r.frame));
      }
    }
    // Values from 0 to 200 get a margin of 10 at each end. When all values are equal the margin is
    // 1.0, which keeps yOf from dividing by zero.
    const double pad = high > low ? (high - low) * 0.05 : 1.0;
    low -= pad;
    high += pad;
  }
  // Pixel y grows downwards, so low lands on bottom and high on top: in the first panel (56 to
  // 226) a steering of 0 in -135 to 135 lies at 226 - 0.5 * 170 = 141.
  const auto yOf = [&](double v) { return bottom - (v - low) / (high - low) * L::kPanelHeight; };
  // With a single frame, or no time between first and last, there is no span to divide by, and the
  // points go to the middle, x = 96 + 520 = 616.
  const auto xOf = [&](double t) {
    return L::kLeft + (t1 > t0 ? (t - t0) / (t1 - t0) : 0.5) * L::kPlotWidth;
  };

  c.text(L::kLeft, top - 10, fmt::format("{} ({})", panel.title, panel.unit), 13, kInk, Align::kLeft, true);
  const Ticks ticks = niceTicks(low, high, 5);
  for (const double v : ticks.values) {
    const double y = std::round(yOf(v)) + 0.5;
    c.line(L::kLeft, y, L::kLeft + L::kPlotWidth, y, v == 0 ? Colour{170, 170, 170} : kGrid);
    c.line(L::kLeft - 5, y, L::kLeft, y, kInk);
    c.text(L::kLeft - 8, y + 4, tickLabel(v, ticks.step), 11, kInk, Align::kRight);
  }
  for (const double t : timeTicks.values) {
    const double x = std::round(xOf(t)) + 0.5;
    c.line(x, top, x, bottom, kGrid);
    c.line(x, bottom, x, bottom + 5, kInk);
    c.text(x, bottom + 17, tickLabel(t, timeTicks.step), 11, kInk, Align::kCentre);
  }
  c.text(L::kLeft + L::kPlotWidth, bottom + 32, timed ? "time (s)" : "frame", 11, kInk, Align::kRight);

  std::vector<double> xs(frames.size()), ys(frames.size()), px, py;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    xs[i] = xOf(axisPosition(frames, i, timed));
  }
  double legendY = top + 14;
  for (const Series& s : panel.series) {
    for (std::size_t i = 0; i < frames.size(); ++i) {
      ys[i] = yOf(s.value(frames[i].frame));
    }
    pointsOf(xs, ys, px, py);
    c.polyline(px, py, s.colour, 1.5);
    c.box(L::kLeft + L::kPlotWidth + 14, legendY - 10, 12, 12, s.colour);
    c.text(L::kLeft + L::kPlotWidth + 31, legendY, s.name, 12, kInk);
    legendY += 20;
  }
  c.line(L::kLeft - 0.5, top, L::kLeft - 0.5, bottom, kInk);
  c.line(L::kLeft, bottom + 0.5, L::kLeft + L::kPlotWidth, bottom + 0.5, kInk);
}

}  // namespace

void writePlot(const std::string& path, std::span<const Received> frames, bool timed) {
  if (frames.empty()) {
    throw std::invalid_argument("no frame to plot into " + path);
  }
  // kPanels sets the size: a surplus entry does not compile, but a missing one leaves a panel with
  // null captions and no series. The pair 1, 0 puts low above high and so asks for the range of
  // the data.
  const Panel panels[L::kPanels] = {
      {"steering command",
       "-127 left .. 127 right",
       {{"steering", kSteering, [](const Frame& f) { return static_cast<double>(f.steer); }}},
       -135,
       135},
      {"odometryL",
       "wheel encoder edges, set back by the turn segments, low 16 bits",
       {{"odometryL", kOdometry, [](const Frame& f) { return static_cast<double>(f.odometryL); }}},
       1,
       0},
      {"odometryR",
       "double sum of the x acceleration, low 16 bits",
       {{"odometryR", kOdometry, [](const Frame& f) { return static_cast<double>(f.odometryR); }}},
       1,
       0},
      {"accelerometer",
       "g",
       {{"x", kRightLine, [](const Frame& f) { return sixteenths(f.resultx); }},
        {"y", kCentreLine, [](const Frame& f) { return sixteenths(f.resulty); }},
        {"z", kLeftLine, [](const Frame& f) { return sixteenths(f.resultz); }}},
       1,
       0},
  };
  // Positions count from frame 0, so t0 is 0 in both modes; untimed, t1 is the last frame's
  // number, 99 for 100 frames.
  const double t0 = axisPosition(frames, 0, timed);
  const double t1 = axisPosition(frames, frames.size() - 1, timed);
  const Ticks timeTicks = niceTicks(t0, t1, 10);
  Canvas c(L::kWidth, L::kHeight);
  std::string title = fmt::format("Telemetry of {} frames", frames.size());
  title += timed ? fmt::format(", {:.1f} s by receive time", t1 - t0)
                 : std::string(", numbered from the first shown (this input has no receive times)");
  c.text(L::kLeft, 24, title, 15, kInk, Align::kLeft, true);
  for (int n = 0; n < L::kPanels; ++n) {
    drawPanel(c, panels[n], n, frames, timed, timeTicks, t0, t1);
  }
  c.writePng(path);
}

}  // namespace linecar::telemetry
