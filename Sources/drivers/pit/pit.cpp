// The frame cycle: one tick per PIT channel 2 expiry, 271 ticks a frame. Even ticks raise the camera clock
// and start one conversion each (counts 0..254, 128 samples); odd ticks lower it. SI is high from count 0
// to count 2, so the rising edge of count 2 is the one that clocks it in. Count 260 processes the frame.
#include "Sources/drivers/pit/pit.h"

#include <stdint.h>

#include "MK20D5.h"
#include "Sources/Freedom.h"
#include "Sources/modules/cam.h"

int counter;
unsigned int msTickerSteer;
unsigned int msTickerDrive;
int v;
int d;

namespace {

constexpr uint32_t kClk = 1u << 2;             // PTA2
constexpr uint32_t kSi = 1u << 12;             // PTA12
constexpr uint32_t kIndicatorRight = 1u << 2;  // PTB2
constexpr uint32_t kIndicatorLeft = 1u << 3;   // PTB3
constexpr int kLastCount = 270;
constexpr int kLastSampleCount = 255;
constexpr int kProcessingCount = 260;

// The tick period is the exposure: a too-bright line shortens it by 10 %, any other lengthens it by 10 %,
// each only while the period is inside the 48 kHz .. 18 kHz camera-clock bounds.
void exposureControl() {
  if (checkBrightness() > 0) {
    if (PIT->CHANNEL[2].LDVAL > static_cast<uint32_t>(freq_khz / 96)) {
      PIT->CHANNEL[2].LDVAL = static_cast<uint32_t>(static_cast<double>(PIT->CHANNEL[2].LDVAL) * 0.9);
    }
  } else {
    if (PIT->CHANNEL[2].LDVAL < static_cast<uint32_t>(freq_khz / 36)) {
      PIT->CHANNEL[2].LDVAL = static_cast<uint32_t>(static_cast<double>(PIT->CHANNEL[2].LDVAL) * 1.1);
    }
  }
}

void indicatorOutputs() {
  if (goTo == STRAIGHT) {
    PTB->PSOR = kIndicatorLeft;
    PTB->PSOR = kIndicatorRight;
  } else if (goTo == LEFT) {
    PTB->PCOR = kIndicatorLeft;
    PTB->PSOR = kIndicatorRight;
  } else {
    PTB->PSOR = kIndicatorLeft;
    PTB->PCOR = kIndicatorRight;
  }
}

void processFrame() {
  exposureControl();
  crop();
  calcSobel();
  findLines();
  linefilter();
  detectLines();
  cam_buffer_pos = static_cast<unsigned char>(cam_buffer_pos + 1);
  if (cam_buffer_pos > BUFFERSIZE - 1) {
    cam_buffer_pos = 0;
  }
  indicatorOutputs();
}

}  // namespace

void PIT2_IRQHandler(void) {
  PIT->CHANNEL[2].TFLG = PIT_TFLG_TIF_MASK;
  const uint32_t settle = PIT->CHANNEL[2].TCTRL;  // read back so the flag is clear before going on
  (void)settle;

  if (counter > kLastCount) {
    counter = 0;
    pixel = 0;
  }
  if ((counter & 1) == 0) {
    PTA->PSOR = kClk;
    if (counter == 0) {
      PTA->PSOR = kSi;
    } else if (counter == 2) {
      PTA->PCOR = kSi;
    }
    if (counter >= 0 && counter <= kLastSampleCount) {
      StartADC0(3);
    }
    if (counter == kProcessingCount) {
      processFrame();
    }
  } else {
    PTA->PCOR = kClk;
  }
  counter = counter + 1;
}
