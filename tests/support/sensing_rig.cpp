#include "tests/support/sensing_rig.h"

#include <stdexcept>

#include "MK20D5.h"
#include "Sources/Freedom.h"
#include "Sources/common.h"
#include "Sources/drivers/i2c/hal_dev_mma8451.h"
#include "Sources/drivers/i2c/hal_i2c.h"
#include "Sources/modules/port.h"
#include "tests/support/drive_bring_up.h"

namespace linecar::test {
namespace {

// Starts a PIT channel as the bring-up does: stop, load, interrupt on, stale flag cleared, start.
void startChannel(int n, uint32_t ldval) {
  PIT->CHANNEL[n].TCTRL = 0;
  PIT->CHANNEL[n].LDVAL = ldval;
  PIT->CHANNEL[n].TCTRL = PIT_TCTRL_TIE_MASK;
  PIT->CHANNEL[n].TFLG = PIT_TFLG_TIF_MASK;
  PIT->CHANNEL[n].TCTRL |= PIT_TCTRL_TEN_MASK;
}

}  // namespace

SensingRig::SensingRig() {
  accelerometer_.emplace(rig_.chip());
  bringUp();
}

SensingRig::SensingRig(chip::I2cDevice& device) {
  rig_.chip().i2c0().bus().attach(board::Mma8451::kAddress, device);
  bringUp();
}

void SensingRig::bringUp() {
  rig_.run(
      [] {
        DisableInterrupts;
        freq_khz = 48000;
        SIM->SCGC5 |= 0x3E00;
        SIM->SCGC6 |= SIM_SCGC6_PIT_MASK;
        PIT->MCR = 0;
        startChannel(0, static_cast<uint32_t>(static_cast<double>(freq_khz * 1000) / 10.0));
        startChannel(1, static_cast<uint32_t>(static_cast<double>(freq_khz * 1000) / 400.0));
        NVIC_EnableIRQ(PIT0_IRQn);
        NVIC_EnableIRQ(PIT1_IRQn);
        hal_i2c_init();
        hal_dev_mma8451_init();
        NVIC_SetPriority(PIT0_IRQn, 8);
        NVIC_SetPriority(PIT1_IRQn, 8);
        EnableInterrupts;
      },
      1'000'000);
}

InputsRig::InputsRig() {
  rig_.run(
      [] {
        DisableInterrupts;
        bringUpDrive();
        PORTC->PCR[8] = 0x010B0114;   // receiver steering: either edge, filter, slow slew
        PORTD->PCR[4] = 0x010B0114;   // receiver drive
        PORTC->PCR[11] = 0x010B0102;  // encoder: either edge, pull-down
        PORTC->PCR[5] = 0x010B0116;
        PORTC->PCR[4] = 0x010A0100;  // button: falling edge
        NVIC_EnableIRQ(PORTC_IRQn);
        NVIC_EnableIRQ(PORTD_IRQn);
        SIM->SCGC6 |= SIM_SCGC6_PIT_MASK;
        PIT->MCR = 0;
        startChannel(0, static_cast<uint32_t>(static_cast<double>(freq_khz * 1000) / 10.0));
        NVIC_EnableIRQ(PIT0_IRQn);
        receiver_tick_init();
        NVIC_SetPriority(PIT0_IRQn, 8);
        NVIC_SetPriority(PORTC_IRQn, 0);
        NVIC_SetPriority(PORTD_IRQn, 0);
        EnableInterrupts;
      },
      1'000'000);
}

void runHandlers(host::HostRig& rig, int irq, uint64_t count) {
  const uint64_t target = rig.cpu().entries(irq) + count;
  const uint64_t limit = rig.chip().now() + 48'000'000;  // one second of model time
  while (rig.cpu().entries(irq) < target) {
    if (rig.chip().now() > limit) {
      throw std::runtime_error("handler of IRQ " + std::to_string(irq) + " not entered within a second");
    }
    rig.idleFor(100);
  }
}

}  // namespace linecar::test
