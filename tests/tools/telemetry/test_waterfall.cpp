// Waterfall PNG: one 128-pixel grey row per frame, written as the bytes came; errors for no rows or no file.
#include <gtest/gtest.h>

#include <filesystem>

#include "tools/telemetry/waterfall.h"

namespace {

using telemetry::Line;

TEST(Waterfall, RowsComeBackAsTheyWereWritten) {
  std::vector<Line> rows(3);
  for (std::size_t y = 0; y < rows.size(); ++y) {
    for (std::size_t x = 0; x < 128; ++x) {
      rows[y][x] = static_cast<uint8_t>(y == 1 ? (x % 2) * 255 : x + 40 * y);
    }
  }
  const std::string path = (std::filesystem::temp_directory_path() / "linecar_waterfall_test.png").string();
  telemetry::writeWaterfall(path, rows);
  EXPECT_EQ(telemetry::readWaterfall(path), rows);
  std::filesystem::remove(path);
}

TEST(Waterfall, NoRowsOrNoWritableFileIsAnError) {
  EXPECT_THROW(telemetry::writeWaterfall("/tmp/linecar_none.png", {}), telemetry::WaterfallError);
  EXPECT_THROW(telemetry::writeWaterfall("/nonexistent-dir/w.png", std::vector<Line>(1)),
               telemetry::WaterfallError);
}

}  // namespace
