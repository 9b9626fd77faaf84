// The non-image fields of a session over time as one PNG: the steering command, odometryL, odometryR and
// the three accelerometer values, each panel with its axes, grid and labels, all on one time axis.
#ifndef LINECAR_TOOLS_TELEMETRY_PLOT_H
#define LINECAR_TOOLS_TELEMETRY_PLOT_H

#include <span>
#include <string>

#include "tools/telemetry/received.h"

namespace linecar::telemetry {

// Where the panels lie: panel n spans y = kTop + n * (kPanelHeight + kPanelGap) down kPanelHeight pixels,
// x = kLeft to kLeft + kPlotWidth.
struct PlotLayout {
  static constexpr int kLeft = 96;
  static constexpr int kPlotWidth = 1040;
  static constexpr int kTop = 56;
  static constexpr int kPanelHeight = 170;
  static constexpr int kPanelGap = 46;
  static constexpr int kPanels = 4;
  static constexpr int kWidth = kLeft + kPlotWidth + 150;
  static constexpr int kHeight = kTop + kPanels * (kPanelHeight + kPanelGap) + 20;
};

// `timed`: the time axis in seconds of host receive time (a live port), else in frames shown. Throws
// linecar::cli::OutputError when the file cannot be written, std::invalid_argument for no frames.
void writePlot(const std::string& path, std::span<const Received> frames, bool timed);

}  // namespace linecar::telemetry

#endif
