// Waterfall pages: the camera rows as they came, the line positions over them, the steering beside them, the
// time axis by receive time or by frame, pages of a set height, and errors for no frames or no file.
#include <gtest/gtest.h>

#include <filesystem>

#include "tools/cli/output_file.h"
#include "tools/telemetry/canvas.h"
#include "tools/telemetry/waterfall.h"

namespace {

using linecar::telemetry::Colour;
using linecar::telemetry::Received;
using L = linecar::telemetry::WaterfallLayout;

std::string tempPath(const std::string& name) {
  return testing::TempDir() + "linecar_waterfall_" + name;
}

// Frame n: pixel i of grey (i + 3n) % 256, steering from the table, lines known on even frames only.
std::vector<Received> session(std::size_t frames, double period = 0.02) {
  const int8_t steering[] = {0, 127, -127, 64, -1};
  std::vector<Received> out(frames);
  for (std::size_t n = 0; n < frames; ++n) {
    for (std::size_t i = 0; i < 128; ++i) {
      out[n].frame.image[i] = static_cast<uint8_t>((i + 3 * n) % 256);
    }
    out[n].frame.steer = steering[n % 5];
    out[n].host.receivedAt = 1.7e9 + period * static_cast<double>(n);
    out[n].host.lines = {20 + static_cast<int>(n % 7), n % 3 == 0 ? 60 : 0, 100, n % 2 == 0};
  }
  return out;
}

Colour cameraPixel(const linecar::telemetry::Picture& p, int row, int pixel) {
  return p.at(L::kCameraLeft + pixel * L::kPixelWidth + L::kPixelWidth / 2, L::kTop + row);
}

TEST(Waterfall, RowsAreTheCameraLinesWithTheLinePositionsOverThem) {
  const std::vector<Received> frames = session(30);
  const std::string path = tempPath("rows.png");
  linecar::telemetry::writeWaterfall(path, frames, {});
  const linecar::telemetry::Picture p = linecar::telemetry::readPng(path);
  ASSERT_EQ(p.width, L::kWidth);
  ASSERT_EQ(p.height, L::kTop + 30 + L::kBottom);
  for (int n = 0; n < 30; ++n) {
    SCOPED_TRACE(n);
    const linecar::telemetry::LinePositions& lines = frames[n].host.lines;
    for (int i = 0; i < 128; ++i) {
      const uint8_t v = frames[n].frame.image[i];
      const auto at = [&](int position) { return lines.known && position > 0 && i == position; };
      Colour expected{v, v, v};
      if (at(lines.right)) {
        expected = linecar::telemetry::kRightLine;
      } else if (at(lines.centre)) {
        expected = linecar::telemetry::kCentreLine;
      } else if (at(lines.left)) {
        expected = linecar::telemetry::kLeftLine;
      }
      ASSERT_EQ(cameraPixel(p, n, i), expected) << "pixel " << i;
    }
  }
}

TEST(Waterfall, SteeringStripReachesAsFarAsTheCommandTowardsItsSide) {
  const std::vector<Received> frames = session(5);
  const std::string path = tempPath("steer.png");
  linecar::telemetry::writeWaterfall(path, frames, {});
  const linecar::telemetry::Picture p = linecar::telemetry::readPng(path);
  // Rows steer 0, 127, -127, 64, -1; to the right (positive) is towards the camera's right side, leftwards.
  const struct {
    int row, from, to;  // the bar's pixels, relative to the zero
  } cases[] = {{1, -80, 0}, {2, 0, 80}, {3, -40, 0}, {4, 0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    const int y = L::kTop + c.row;
    EXPECT_EQ(p.at(L::kStripZero + c.from, y), linecar::telemetry::kSteering);
    EXPECT_EQ(p.at(L::kStripZero + c.to, y), linecar::telemetry::kSteering);
    EXPECT_NE(p.at(L::kStripZero + c.from - 1, y), linecar::telemetry::kSteering)
        << "the bar ends at the command";
    EXPECT_NE(p.at(L::kStripZero + c.to + 1, y), linecar::telemetry::kSteering);
  }
  EXPECT_NE(p.at(L::kStripZero - 1, L::kTop), linecar::telemetry::kSteering) << "no bar for 0";
  EXPECT_NE(p.at(L::kStripZero + 1, L::kTop), linecar::telemetry::kSteering);
}

TEST(Waterfall, LongSessionsArePagesOfTheSetHeight) {
  const struct {
    std::size_t frames, perPage;
    std::vector<std::string> names;
    int lastRows;
  } cases[] = {
      {1, 1000, {"run.png"}, 1},
      {1000, 1000, {"run.png"}, 1000},
      {1001, 1000, {"run-1.png", "run-2.png"}, 1},
      {250, 100, {"run-1.png", "run-2.png", "run-3.png"}, 50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frames);
    const std::string dir = testing::TempDir() + "linecar_waterfall_pages_" + std::to_string(c.frames) + "/";
    std::filesystem::create_directories(dir);
    const std::vector<Received> frames = session(c.frames);
    const std::vector<std::string> pages =
        linecar::telemetry::waterfallPages(dir + "run.png", c.frames, c.perPage);
    ASSERT_EQ(pages.size(), c.names.size());
    linecar::telemetry::writeWaterfall(dir + "run.png", frames, {c.perPage, false});
    for (std::size_t n = 0; n < pages.size(); ++n) {
      EXPECT_EQ(pages[n], dir + c.names[n]);
      const linecar::telemetry::Picture p = linecar::telemetry::readPng(pages[n]);
      const int rows = n + 1 < pages.size() ? static_cast<int>(c.perPage) : c.lastRows;
      EXPECT_EQ(p.height, L::kTop + rows + L::kBottom) << pages[n];
      // The first row of a page is the page's first frame.
      EXPECT_EQ(cameraPixel(p, 0, 127).r, frames[n * c.perPage].frame.image[127]);
    }
  }
  EXPECT_EQ(linecar::telemetry::waterfallPages("out/run", 3, 2),
            (std::vector<std::string>{"out/run-1", "out/run-2"}));
}

// The rows with a tick mark on the left axis.
std::vector<int> tickRows(const linecar::telemetry::Picture& p, int rows) {
  std::vector<int> out;
  for (int r = 0; r < rows; ++r) {
    if (p.at(L::kCameraLeft - 4, L::kTop + r).r < 128) {
      out.push_back(r);
    }
  }
  return out;
}

TEST(Waterfall, TimeAxisFollowsTheReceiveTimesOrCountsFrames) {
  // 1000 frames 30 ms apart: 29.97 s, ticks every 2 s up to 28 s at the first row that reaches each (0, 67,
  // 134, ...).
  const std::vector<Received> frames = session(1000, 0.03);
  const std::string timed = tempPath("timed.png");
  linecar::telemetry::writeWaterfall(timed, frames, {1000, true});
  const std::vector<int> byTime = tickRows(linecar::telemetry::readPng(timed), 1000);
  ASSERT_EQ(byTime.size(), 15u);
  for (std::size_t k = 0; k < byTime.size(); ++k) {
    EXPECT_NEAR(byTime[k], k * 2 / 0.03, 1.0) << "tick " << k * 2 << " s";
  }
  const std::string counted = tempPath("counted.png");
  linecar::telemetry::writeWaterfall(counted, frames, {1000, false});
  const std::vector<int> byFrame = tickRows(linecar::telemetry::readPng(counted), 1000);
  ASSERT_EQ(byFrame.size(), 10u);
  for (std::size_t k = 0; k < byFrame.size(); ++k) {
    EXPECT_EQ(byFrame[k], static_cast<int>(k * 100));
  }
}

TEST(Waterfall, NoFramesOrNoWritableFileIsAnError) {
  EXPECT_THROW(linecar::telemetry::writeWaterfall(tempPath("none.png"), {}, {}), std::invalid_argument);
  EXPECT_THROW(linecar::telemetry::writeWaterfall("/nonexistent-dir/w.png", session(1), {}),
               linecar::cli::OutputError);
  EXPECT_THROW(linecar::telemetry::writeWaterfall("/dev/full", session(1), {}), linecar::cli::OutputError);
}

}  // namespace
