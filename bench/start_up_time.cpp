// Model time of the start-up on the host: SystemInit (the crystal's start-up and the PLL's lock as the chip
// model has them) and the board bring-up with the board's devices attached (mostly the accelerometer's
// I2C transfers). Prints bus cycles and milliseconds at 48 MHz.
#include <cstdio>

#include "Project_Settings/Startup_Code/system_MK20D5.h"
#include "Sources/Freedom.h"
#include "Sources/common.h"
#include "tests/support/car_rig.h"

namespace {

void report(const char* what, uint64_t cycles) {
  std::printf("%-34s %8llu bus cycles  %7.3f ms\n", what, static_cast<unsigned long long>(cycles),
              static_cast<double>(cycles) / 48'000.0);
}

}  // namespace

int main() {
  linecar::test::CarRig car;
  car.rig().run(SystemInit, 10'000'000);
  const uint64_t systemInit = car.chip().now();
  car.rig().run(
      [] {
        DisableInterrupts;
        init_hardware();
      },
      10'000'000);
  report("SystemInit (clock start-up)", systemInit);
  report("init_hardware (board bring-up)", car.chip().now() - systemInit);
  return 0;
}
