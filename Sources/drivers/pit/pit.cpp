// The frame cycle: one tick per PIT channel 2 expiry, 271 ticks a frame. Even ticks raise the camera clock
// and start one conversion each (counts 0..254, 128 samples); odd ticks lower it. SI is high from count 0
// to count 2, so the rising edge of count 2 is the one that clocks it in. Count 260 processes the frame.
// Channel 0 closes the 100 ms velocity window, channel 1 samples the accelerometer every 2.5 ms.
#include "Sources/drivers/pit/pit.h"

#include <stdint.h>

#include "MK20D5.h"
#include "Sources/Freedom.h"
#include "Sources/drivers/i2c/hal_dev_mma8451.h"
#include "Sources/drivers/i2c/hal_i2c.h"
#include "Sources/modules/cam.h"
#include "Sources/modules/drive.h"
#include "Sources/modules/logger.h"
#include "Sources/modules/port.h"

int counter;
unsigned int msTickerSteer;
unsigned int msTickerDrive;
int v;
int d;
unsigned int velocityWindows;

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
  sendTelemetry();
  crop();
  calcSobel();
  findLines();
  linefilter();
  detectLines();
  steer(calcSteer3());
  controlMotors();
  cam_buffer_pos = static_cast<unsigned char>(cam_buffer_pos + 1);
  if (cam_buffer_pos > BUFFERSIZE - 1) {
    cam_buffer_pos = 0;
  }
  indicatorOutputs();
}

// Reads one accelerometer register; false when its transaction timed out.
bool readRegister(uint8_t reg, uint8_t* value) {
  const unsigned int timeouts = i2c_timeouts;
  *value = hal_dev_mma8451_read_reg(reg);
  return i2c_timeouts == timeouts;
}

// The upper byte of an axis: (MSB << 8 | LSB) >> 8 in unsigned 16-bit arithmetic. The LSB is read too.
bool readAxis(uint8_t msbRegister, uint16_t* axis) {
  uint8_t msb = 0;
  uint8_t lsb = 0;
  if (!readRegister(msbRegister, &msb) || !readRegister(static_cast<uint8_t>(msbRegister + 1), &lsb)) {
    return false;
  }
  const uint16_t value = static_cast<uint16_t>((msb << 8) | lsb);
  *axis = static_cast<uint16_t>(value >> 8);
  return true;
}

// Stops the channel, loads it, enables its interrupt and clears a stale flag; TEN is left to the caller.
void loadChannel(int n, uint32_t ldval) {
  PIT->CHANNEL[n].TCTRL = 0;
  PIT->CHANNEL[n].LDVAL = ldval;
  PIT->CHANNEL[n].TCTRL = PIT_TCTRL_TIE_MASK;
  PIT->CHANNEL[n].TFLG = PIT_TFLG_TIF_MASK;
}

// Reload value for a rate in Hz: the bus clock as a 32-bit integer, divided in double precision, truncated.
uint32_t reloadFor(double rateHz) {
  return static_cast<uint32_t>(static_cast<double>(freq_khz * 1000) / rateHz);
}

}  // namespace

void PIT0_IRQHandler(void) {
  PIT->CHANNEL[0].TFLG = PIT_TFLG_TIF_MASK;
  const uint32_t settle = PIT->CHANNEL[0].TCTRL;  // read back so the flag is clear before going on
  (void)settle;
  velocity = velocityCounter * 10u;
  velocityCounter = 0;
  velocityWindows = velocityWindows + 1;
}

// A sample whose bus transaction timed out changes nothing: it ends at the first time-out, and the axes
// are stored only once all six data registers have been read.
void PIT1_IRQHandler(void) {
  PIT->CHANNEL[1].TFLG = PIT_TFLG_TIF_MASK;
  const uint32_t settle = PIT->CHANNEL[1].TCTRL;
  (void)settle;
  uint8_t status = 0;
  if (!readRegister(MMA8451_STATUS, &status) || (status & 0x0F) == 0) {
    return;
  }
  uint16_t x = 0;
  uint16_t y = 0;
  uint16_t z = 0;
  if (!readAxis(MMA8451_OUT_X_MSB, &x) || !readAxis(MMA8451_OUT_Y_MSB, &y) ||
      !readAxis(MMA8451_OUT_Z_MSB, &z)) {
    return;
  }
  resultx = x;
  resulty = y;
  resultz = z;
  // Both sums wrap in 32-bit two's complement: formed in unsigned arithmetic, where wrapping is defined.
  v = static_cast<int>(static_cast<unsigned int>(v) - static_cast<unsigned int>(resultx));
  d = static_cast<int>(static_cast<unsigned int>(d) + static_cast<unsigned int>(v));
  odometryR = static_cast<unsigned int>(d);
}

// A channel expires every LDVAL + 1 bus cycles; at 48 MHz: 4800000 (10 Hz velocity window), 120000 (400 Hz
// accelerometer), 857 (17.875 us frame-cycle tick, twice the 28 kHz camera clock), 480000 (100 Hz, spare).
void pit_init(void) {
  SIM->SCGC6 |= SIM_SCGC6_PIT_MASK;
  PIT->MCR = 0;  // module on; the timers keep running while a debugger halts the core

  const uint32_t ldval[3] = {reloadFor(10.0), reloadFor(400.0),
                             static_cast<uint32_t>(freq_khz * 500 / CAM_FREQ)};
  for (int n = 0; n < 3; ++n) {
    loadChannel(n, ldval[n]);
    PIT->CHANNEL[n].TCTRL |= PIT_TCTRL_TEN_MASK;
  }
  loadChannel(3, reloadFor(100.0));  // never started

  NVIC_EnableIRQ(PIT0_IRQn);
  NVIC_EnableIRQ(PIT1_IRQn);
  NVIC_EnableIRQ(PIT2_IRQn);
  NVIC_EnableIRQ(PIT3_IRQn);
}

void PIT3_IRQHandler(void) {
  PIT->CHANNEL[3].TFLG = PIT_TFLG_TIF_MASK;
  const uint32_t settle = PIT->CHANNEL[3].TCTRL;  // read back so the flag is clear before returning
  (void)settle;
}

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
