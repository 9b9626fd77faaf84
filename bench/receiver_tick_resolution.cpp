// Measures the receiver tick's resolution through the firmware: steering pulses of 1.5 ms and more over
// an 18.5 ms low time are driven on PTC8 through the chip model, the high time growing one step at a time,
// and the servo commands the firmware gives are counted. Prints the ticks of one high phase, the ticks per
// command unit, and the ratio per tick.
#include <cstdio>
#include <set>

#include "MK20D5.h"
#include "Sources/modules/drive.h"
#include "Sources/modules/port.h"
#include "tests/support/sensing_rig.h"

int main() {
  constexpr uint64_t kHigh = 72'000;  // 1.5 ms at 48 MHz
  constexpr uint64_t kLow = 888'000;  // 18.5 ms
  constexpr uint64_t kStep = 8;       // bus cycles added to the high time per pulse
  constexpr int kPulses = 400;

  linecar::test::InputsRig car;
  linecar::board::RcChannel& steering = car.receiver().steering();
  steering.setPulses(kHigh, kLow);
  car.idleFor(kHigh + kHigh / 2);
  const int highTicks = mssSteer;  // recorded at the falling edge
  car.idleFor(kLow);

  std::set<int> commands;
  int changes = 0;
  int last = logSteer;
  for (int n = 1; n <= kPulses; ++n) {
    const uint64_t high = kHigh + static_cast<uint64_t>(n) * kStep;
    steering.setPulses(high, kLow + kHigh - high);  // same period, the high time grows
    car.idleFor(kHigh + kLow);
    changes += logSteer != last ? 1 : 0;
    last = logSteer;
    commands.insert(logSteer);
  }
  const double ticksSwept = static_cast<double>(kPulses * kStep);
  std::printf("receiver tick: a %llu-cycle high phase measures %d ticks (%.3f ticks per bus cycle)\n",
              static_cast<unsigned long long>(kHigh), highTicks, highTicks / static_cast<double>(kHigh));
  std::printf("high time swept by %.0f ticks: %d command changes, %.1f ticks per command unit\n", ticksSwept,
              changes, ticksSwept / changes);
  std::printf("resolution: %.5f command units per tick, %.2e of ratio per tick (one unit is 2e-4)\n",
              changes / ticksSwept, changes / ticksSwept * 0.0002);
  return changes > 0 ? 0 : 1;
}
