// Pin interrupts of port C and port D.
//
// The receiver tick is SysTick running free from 0xFFFFFF down at the 48 MHz core clock, read at each
// receiver edge: one tick is 1/48 us, so a 1.5 ms high time over an 18.5 ms low time resolves the ratio
// to 1 / 888000 (0.0056 command units), and the tick costs a counter read per edge instead of an
// interrupt per tick. A pin handler brings its channel's tick count up to the edge before it reads it, so
// msTickerSteer / msTickerDrive are the ticks since the channel's last rising edge whenever a handler
// reads them. The counter turns over every 2^24 ticks (349.5 ms); a channel silent for longer (a
// receiver switched off) would read a wrapped count, so the velocity windows of PIT channel 0 (100 ms
// each) date every rising edge: after three or more windows the count reads as 0xFFFFFFFF, longer than
// the tick can tell, and gives no ratio inside a window.
#include "Sources/modules/port.h"

#include <stdint.h>

#include "MK20D5.h"
#include "Sources/drivers/pit/pit.h"
#include "Sources/modules/drive.h"

unsigned int odometryL;
unsigned int velocityCounter;
int mssSteer;
int mssDrive;
unsigned int odometryR;

namespace {

constexpr uint32_t kSteerFlag = 0x100;    // PTC8
constexpr uint32_t kEncoderFlag = 0x800;  // PTC11
constexpr uint32_t kButtonFlag = 0x10;    // PTC4
constexpr uint32_t kDriveFlag = 0x10;     // PTD4
constexpr uint32_t kAllFlags = 0xFFFFFFFFu;

constexpr uint32_t kTickMask = 0xFFFFFFu;
// At most two windows closed since the rising edge: less than 300 ms plus the lateness of the window
// handler (priority 8, behind the ~15 ms processing tick), well inside the counter's 349.5 ms.
constexpr unsigned int kWindowsWithinSpan = 2;
constexpr unsigned int kLongerThanTheTick = 0xFFFFFFFFu;

// Where a channel's last rising edge fell: the counter's value and the velocity windows closed by then.
struct RisingEdge {
  uint32_t count;
  unsigned int windows;
};
// Reset values match the counter as receiver_tick_init leaves it (0) before any window has closed.
RisingEdge steerRise;
RisingEdge driveRise;

// The receiver tick at an edge of a channel: the ticks since the channel's last rising edge, and at a
// rising edge (level 1) the new date. Out of line, so that its cost per edge is one function of the image.
__attribute__((noinline)) unsigned int receiverTicks(RisingEdge* rise, int level) {
  const uint32_t count = SysTick->VAL;
  const unsigned int windows = velocityWindows;
  const unsigned int ticks =
      windows - rise->windows > kWindowsWithinSpan ? kLongerThanTheTick : (rise->count - count) & kTickMask;
  if (level != 0) {
    rise->count = count;
    rise->windows = windows;
  }
  return ticks;
}

// High time over low time: the high time converts as a signed integer, the low time is formed in
// unsigned 32-bit arithmetic; the division is single precision.
float highOverLow(unsigned int period, int high) {
  return static_cast<float>(high) / static_cast<float>(period - static_cast<unsigned int>(high));
}

// (ratio - 0.075) x 5000 in double, truncated toward zero.
int command(float ratio) {
  return static_cast<int>((static_cast<double>(ratio) - 0.075) * 5000.0);
}

}  // namespace

void receiver_tick_init(void) {
  SysTick->CTRL = 0;
  SysTick->LOAD = SysTick_LOAD_RELOAD_MASK;
  SysTick->VAL = 0;  // clears the counter; it loads 0xFFFFFF on the next tick
  SysTick->CTRL = SysTick_CTRL_CLKSOURCE_MASK | SysTick_CTRL_ENABLE_MASK;
}

void PORTC_IRQHandler(void) {
  static int level;
  if (PORTC->ISFR == kSteerFlag) {
    level = static_cast<int>((PTC->PDIR >> 8) & 1u);
    msTickerSteer = receiverTicks(&steerRise, level);
    if (level == 0) {
      mssSteer = static_cast<int>(msTickerSteer);
    } else {
      const float div = highOverLow(msTickerSteer, mssSteer);
      if (static_cast<double>(div) > 0.05 && static_cast<double>(div) < 0.1) {
        setServo(static_cast<char>(command(div)));
      }
      msTickerSteer = 0;
      mssSteer = 0;
    }
  } else if (PORTC->ISFR == kEncoderFlag) {
    odometryL = odometryL + 1;
    velocityCounter = velocityCounter + 1;
  } else if (PORTC->ISFR == kButtonFlag) {
    setEngine(80, 80);
  }
  PORTC->ISFR = kAllFlags;
}

void PORTD_IRQHandler(void) {
  static int level;
  static int speed;
  if (PORTD->ISFR == kDriveFlag) {
    level = static_cast<int>((PTD->PDIR >> 4) & 1u);
    msTickerDrive = receiverTicks(&driveRise, level);
    if (level == 0) {
      mssDrive = static_cast<int>(msTickerDrive);
    } else {
      const float div = highOverLow(msTickerDrive, mssDrive);
      const double ratio = static_cast<double>(div);
      if ((ratio > 0.0495 && ratio < 0.07) || (ratio > 0.08 && ratio < 0.105)) {
        speed = command(div);
        // The forward window reaches 149; as a signed 8-bit speed 128..149 would be reverse.
        if (speed > 127) {
          speed = 127;
        }
        setEngine(static_cast<char>(speed), static_cast<char>(speed));
      } else {
        setEngine(0, 0);
      }
      msTickerDrive = 0;
      mssDrive = 0;
    }
  }
  PORTD->ISFR = kAllFlags;
}
