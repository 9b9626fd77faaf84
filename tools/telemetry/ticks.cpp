/*
 * Picks round steps for an axis and writes their labels. niceTicks chooses the step and lists its
 * multiples within the range; tickLabel needs that same step to know how many decimals to show.
 */
#include "tools/telemetry/ticks.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace linecar::telemetry {

Ticks niceTicks(double low, double high, int count) {
  Ticks t;
  // Written as a negation so that NaN limits end here too, with one tick at `low`.
  if (!(high > low) || count < 1) {
    t.values.push_back(low);
    return t;
  }
  const double rough = (high - low) / count;
  const double power = std::pow(10.0, std::floor(std::log10(rough)));
  const double mantissa = rough / power;
  // From 0 to 10 with count 4, rough is 2.5 and power 1, so the step is 2 and the ticks are 0, 2,
  // 4, 6, 8 and 10.
  t.step = (mantissa < 1.5 ? 1 : mantissa < 3.5 ? 2 : mantissa < 7.5 ? 5 : 10) * power;
  // Whole multiples of the step, so that labels show no rounding noise such as 0.30000000000000004.
  for (long long k = static_cast<long long>(std::ceil(low / t.step - 1e-9));
       k * t.step <= high + t.step * 1e-9; ++k) {
    t.values.push_back(static_cast<double>(k) * t.step);
  }
  return t;
}

std::string tickLabel(double value, double step) {
  // A step of 0.05 gives 1.3, rounded up to 2 decimals; a step of 5 gives a negative number,
  // raised to 0.
  const int decimals = std::max(0, static_cast<int>(std::ceil(-std::log10(step) - 1e-9)));
  return fmt::format("{:.{}f}", std::fabs(value) < step * 1e-6 ? 0.0 : value, decimals);
}

}  // namespace linecar::telemetry
