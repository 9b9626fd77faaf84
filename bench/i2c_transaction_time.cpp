// Model time of the accelerometer's bus transactions on the host: one register read with the device
// answering, one whose first byte never completes (the bounded wait gives up), and one whole sample.
#include <cstdio>

#include "sim/board/mma8451.h"
#include "sim/host/rig.h"
// Firmware headers after the system headers (pause is renamed on the host).
#include "MK20D5.h"
#include "Sources/drivers/i2c/hal_dev_mma8451.h"
#include "Sources/drivers/i2c/hal_i2c.h"
#include "Sources/drivers/pit/pit.h"

int main() {
  linecar::host::HostRig rig;
  linecar::board::Mma8451 accelerometer(rig.chip());
  SIM->SCGC5 |= 0x3E00;
  SIM->SCGC6 |= SIM_SCGC6_PIT_MASK;
  hal_i2c_init();
  hal_dev_mma8451_init();
  rig.idleFor(60'000);  // the first sample is ready
  uint64_t start = rig.chip().now();
  hal_dev_mma8451_read_reg(MMA8451_STATUS);
  const uint64_t read = rig.chip().now() - start;
  start = rig.chip().now();
  PIT1_IRQHandler();
  const uint64_t sample = rig.chip().now() - start;
  accelerometer.setFault(linecar::board::Mma8451::Fault::StuckBus);
  start = rig.chip().now();
  hal_dev_mma8451_read_reg(MMA8451_STATUS);
  const uint64_t timedOut = rig.chip().now() - start;
  std::printf("register read: %llu cycles (%.1f us)\n", static_cast<unsigned long long>(read), read / 48.0);
  std::printf("sample (STATUS and six data registers): %llu cycles (%.0f us)\n",
              static_cast<unsigned long long>(sample), sample / 48.0);
  std::printf("read that times out (%u polls): %llu cycles (%.0f us) of host model time\n", I2C_WAIT_POLLS,
              static_cast<unsigned long long>(timedOut), timedOut / 48.0);
  return 0;
}
