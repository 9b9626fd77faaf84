#include "tests/support/frame_cycle_rig.h"

#include <algorithm>

#include "MK20D5.h"
#include "Sources/Freedom.h"
#include "Sources/common.h"
#include "Sources/drivers/pit/pit.h"
#include "Sources/drivers/uart/uart.h"
#include "Sources/modules/cam.h"
#include "tests/support/drive_bring_up.h"

namespace linecar::test {
namespace {

// Time steps end at the chip's next event, so a test sees the state right after each tick; with nothing
// scheduled, time goes on in steps short enough that no tick (at least 451 cycles apart) is passed over.
constexpr uint64_t kStep = 200;

// The camera's CLK and SI, as the board places them; the bring-up below writes port A's registers.
constexpr board::CameraWiring kCamera = board::kCarWiring.camera;
static_assert(kCamera.clk.port == chip::Port::A && kCamera.si.port == chip::Port::A);
constexpr uint32_t kCameraPins = (1u << kCamera.clk.number) | (1u << kCamera.si.number);

}  // namespace

FrameCycleRig::FrameCycleRig() : camera_(rig_.chip(), kCamera) {
  camera_.setExposureIndependent(true);
  rig_.run(
      [] {
        DisableInterrupts;
        freq_khz = 48000;
        SIM->SCGC5 |= 0x3E00;
        PTA->PDDR |= kCameraPins;
        PTE->PDDR |= 0x01;
        PTB->PDDR |= 0x0C;
        PORTA->PCR[kCamera.clk.number] = 0x140;
        PORTA->PCR[kCamera.si.number] = 0x140;
        PORTE->PCR[0] = 0x340;
        PORTE->PCR[1] = 0x340;
        PORTB->PCR[2] = 0x140;
        PORTB->PCR[3] = 0x140;
        PTA->PCOR = kCameraPins;
        PTE->PCOR = 0x03;
        PTB->PSOR = 0x0C;
        SIM->SCGC6 |= SIM_SCGC6_PIT_MASK;
        PIT->MCR = 0;
        PIT->CHANNEL[2].TCTRL = 0;
        PIT->CHANNEL[2].LDVAL = static_cast<uint32_t>(freq_khz * 500 / CAM_FREQ);
        PIT->CHANNEL[2].TCTRL = PIT_TCTRL_TIE_MASK;
        PIT->CHANNEL[2].TFLG = PIT_TFLG_TIF_MASK;
        PIT->CHANNEL[2].TCTRL |= PIT_TCTRL_TEN_MASK;
        NVIC_EnableIRQ(PIT2_IRQn);
        InitADC();
        bringUpDrive();
        uart_init(UART1, freq_khz, 115200);
        NVIC_SetPriority(ADC0_IRQn, 1);
        NVIC_SetPriority(PIT2_IRQn, 1);
        EnableInterrupts;
      },
      1'000'000);
}

void FrameCycleRig::setSampleCodes(std::function<int(int)> codes) {
  camera_.setScene([codes = std::move(codes)](int pixel) { return (codes(pixel + 1) + 0.5) / 256.0; });
}

void FrameCycleRig::step() {
  const uint64_t now = rig_.chip().now();
  const uint64_t next = rig_.chip().clock().nextEventTime();
  rig_.idleFor(next == chip::kNever ? kStep : std::clamp<uint64_t>(next - now, 1, kStep));
}

// The processing tick outlasts many tick periods (the telemetry alone takes 13.6 ms), so the tick of count
// 261 is pending when it returns and runs at once: the counter is seen at 262 next, never at 261.
void FrameCycleRig::runFrame() {
  while (counter > 260) {
    step();
  }
  while (counter <= 260) {
    step();
  }
}

void FrameCycleRig::runToCount(int count) {
  int before = counter;
  while (counter != count && !(before < count && counter > count)) {
    before = counter;
    step();
  }
}

}  // namespace linecar::test
