// Axis ticks as people read them: round steps of 1, 2 or 5 times a power of ten.
#ifndef LINECAR_TOOLS_TELEMETRY_TICKS_H
#define LINECAR_TOOLS_TELEMETRY_TICKS_H

#include <string>
#include <vector>

namespace linecar::telemetry {

struct Ticks {
  double step = 1;
  std::vector<double> values;  // the multiples of step from low to high, both included
};

// About `count` ticks (at least two where the range allows) between low and high.
Ticks niceTicks(double low, double high, int count);
// A tick value with as many decimals as its step needs: 0.05 steps give "0.75", 5 steps give "15".
std::string tickLabel(double value, double step);

}  // namespace linecar::telemetry

#endif
