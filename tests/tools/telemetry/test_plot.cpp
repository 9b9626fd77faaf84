// Plot: each field's line where its value puts it in its panel, on a time axis by receive time or by frame.
#include <gtest/gtest.h>

#include "tools/cli/output_file.h"
#include "tools/telemetry/canvas.h"
#include "tools/telemetry/plot.h"

namespace {

using linecar::telemetry::Colour;
using linecar::telemetry::Received;
using L = linecar::telemetry::PlotLayout;

std::string tempPath(const std::string& name) {
  return testing::TempDir() + "linecar_plot_" + name;
}

// Rows in a column of the panel where the steering line is drawn: its orange, or orange blended into the
// background by the smoothing.
std::vector<int> steeringRows(const linecar::telemetry::Picture& p, int x) {
  std::vector<int> rows;
  for (int y = L::kTop; y <= L::kTop + L::kPanelHeight; ++y) {
    const Colour c = p.at(x, y);
    if (c.r > 200 && c.g + 30 < c.r && c.b + 60 < c.r) {
      rows.push_back(y - L::kTop);
    }
  }
  return rows;
}

TEST(Plot, SteeringLineSitsAtItsValueOverTheWholeTimeAxis) {
  // Steering 100 in the first half, -50 in the second; the panel's fixed range is -135..135.
  const struct {
    std::size_t frames;
    bool timed;
  } cases[] = {{200, false}, {5000, false}, {200, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.frames << (c.timed ? " timed" : ""));
    std::vector<Received> frames(c.frames);
    for (std::size_t n = 0; n < c.frames; ++n) {
      frames[n].frame.steer = n < c.frames / 2 ? 100 : -50;
      // By time, the first half takes 3/4 of the axis: its frames come three times as far apart.
      frames[n].host.receivedAt =
          n < c.frames / 2 ? 0.03 * n : 0.03 * (c.frames / 2) + 0.01 * (n - c.frames / 2);
    }
    const std::string path = tempPath("steer.png");
    linecar::telemetry::writePlot(path, frames, c.timed);
    const linecar::telemetry::Picture p = linecar::telemetry::readPng(path);
    ASSERT_EQ(p.width, L::kWidth);
    ASSERT_EQ(p.height, L::kHeight);
    const auto rowOf = [](double v) { return (135 - v) / 270 * L::kPanelHeight; };
    const double switchAt = c.timed ? 0.75 : 0.5;
    for (const double at : {0.05, switchAt - 0.05}) {
      const std::vector<int> rows = steeringRows(p, L::kLeft + static_cast<int>(at * L::kPlotWidth));
      ASSERT_FALSE(rows.empty()) << at;
      EXPECT_NEAR(rows.front(), rowOf(100), 2) << at;
    }
    const std::vector<int> late =
        steeringRows(p, L::kLeft + static_cast<int>((switchAt + 0.05) * L::kPlotWidth));
    ASSERT_FALSE(late.empty());
    EXPECT_NEAR(late.front(), rowOf(-50), 2);
  }
}

TEST(Plot, NoFramesOrNoWritableFileIsAnError) {
  EXPECT_THROW(linecar::telemetry::writePlot(tempPath("none.png"), {}, false), std::invalid_argument);
  EXPECT_THROW(linecar::telemetry::writePlot("/dev/full", std::vector<Received>(3), false),
               linecar::cli::OutputError);
}

}  // namespace
