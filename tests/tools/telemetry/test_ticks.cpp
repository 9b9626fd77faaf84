// Axis ticks: round steps of 1, 2 or 5 times a power of ten, labels with the decimals the step needs.
#include <gtest/gtest.h>

#include "tools/telemetry/ticks.h"

namespace {

TEST(Ticks, RoundStepsCoverTheRange) {
  const struct {
    double low, high;
    int count;
    double step, first, last;
  } cases[] = {
      {0, 999, 10, 100, 0, 900},      {0, 20.3, 10, 2, 0, 20},      {-135, 135, 5, 50, -100, 100},
      {0.13, 0.61, 5, 0.1, 0.2, 0.6}, {-1.3, 1.7, 5, 0.5, -1, 1.5}, {3, 65000, 5, 10000, 10000, 60000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.low << ".." << c.high);
    const linecar::telemetry::Ticks t = linecar::telemetry::niceTicks(c.low, c.high, c.count);
    EXPECT_DOUBLE_EQ(t.step, c.step);
    ASSERT_FALSE(t.values.empty());
    EXPECT_NEAR(t.values.front(), c.first, 1e-12);
    EXPECT_NEAR(t.values.back(), c.last, 1e-12);
  }
  EXPECT_EQ(linecar::telemetry::niceTicks(5, 5, 10).values, std::vector<double>{5})
      << "an empty range: one tick";
}

TEST(Ticks, LabelsShowTheDecimalsOfTheStep) {
  const struct {
    double value, step;
    const char* label;
  } cases[] = {
      {15, 5, "15"}, {0.75, 0.05, "0.75"}, {0.3, 0.1, "0.3"}, {-1e-17, 0.5, "0.0"}, {20000, 10000, "20000"}};
  for (const auto& c : cases) {
    EXPECT_EQ(linecar::telemetry::tickLabel(c.value, c.step), c.label);
  }
}

}  // namespace
