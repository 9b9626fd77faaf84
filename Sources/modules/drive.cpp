// Steering servo and drive motor output.
//
// The servo pulse is FTM1 channel 1 on PTA13: (command + 518) * MOD / 6900 counts of 2.667 us, 563 counts
// (1.50 ms) for a straight command. Each motor is one FTM0 channel whose direction is chosen by the pin it
// is routed to, the other pin of the pair held low as GPIO: left motor channel 2 on PTA5 (forward) or PTC3
// (reverse), right motor channel 1 on PTA4 (forward) or PTC2 (reverse).
#include "Sources/modules/drive.h"

#include <stdint.h>

#include "MK20D5.h"
#include "Sources/modules/logger.h"

char logSteer;
char wantedSpeedL;
char wantedSpeedR;

namespace {

// Pin control values: MUX in bits 8..10, DSE, ISF written to clear a stale flag, no pin interrupt.
constexpr uint32_t kPcrGpio = 0x01000140;
constexpr uint32_t kPcrMux3 = 0x01000340;
constexpr uint32_t kPcrMux4 = 0x01000440;

// The servo scale of the last MOD value seen: MOD / 23 in double, rounded to float, then / 300 in float.
// Recomputed only when the register holds another value, since a soft-float division costs hundreds of
// instructions; MOD 0 gives scale 0, so the pair is valid from reset on.
//
// setServo runs in thread mode and in the port C handler, which may preempt it between the pair's two
// stores. So the pair carries a version that is odd while it is being written: a caller uses the pair only
// if it read the same even version before and after it, and otherwise computes the scale itself (the same
// value, bit for bit). It stores its result only if no other caller began a store meanwhile; one that
// preempted a store leaves the pair to the store it interrupted.
volatile uint32_t scaleVersion = 0;
volatile uint32_t scaleMod = 0;
volatile float scaleBbb = 0.0f;

float servoScale(uint32_t mod) {
  const uint32_t version = scaleVersion;
  const uint32_t cachedMod = scaleMod;
  const float cached = scaleBbb;
  const bool steady = (version & 1u) == 0 && scaleVersion == version;
  if (steady && cachedMod == mod) {
    return cached;
  }
  const float aaa = static_cast<float>(static_cast<double>(mod) / 23.0);
  const float bbb = aaa / 300.0f;
  if (steady && scaleVersion == version) {
    scaleVersion = version + 1;
    scaleMod = mod;
    scaleBbb = bbb;
    scaleVersion = version + 2;
  }
  return bbb;
}

// Wanted speed plus 60 % of its distance from 0.6 times the wheel velocity: 1.6 x wanted - 0.36 x velocity,
// so 80 at standstill drives at 128 and the drive falls, even into reverse, as the car speeds up.
int effectiveSpeed(char wanted) {
  if (wanted > 0) {
    return static_cast<int>((static_cast<double>(wanted) - static_cast<double>(velocity) * 0.6) * 0.6 +
                            static_cast<double>(wanted));
  }
  return wanted;
}

// Routes a motor's channel by the sign of its speed: forward to PTA`forwardPin` (MUX 3), reverse to
// PTC`reversePin` (MUX 4), the other pin (both at 0) GPIO, then drives the GPIO pin low. Returns the
// magnitude.
int routeMotor(int speed, unsigned forwardPin, unsigned reversePin) {
  PORTA->PCR[forwardPin] = speed > 0 ? kPcrMux3 : kPcrGpio;
  PORTC->PCR[reversePin] = speed < 0 ? kPcrMux4 : kPcrGpio;
  PTA->PCOR = 1u << forwardPin;
  PTC->PCOR = 1u << reversePin;
  return speed < 0 ? -speed : speed;
}

}  // namespace

void setServo(char steer) {
  if (steer < -126 || steer == 127) {
    setServo(steer > 0 ? 126 : -126);
  } else {
    const int steer2 = steer + 518;
    const float bbb = servoScale(FTM1->MOD);
    FTM1->CONTROLS[1].CnV = static_cast<uint32_t>(static_cast<int>(static_cast<float>(steer2) * bbb));
    FTM1->PWMLOAD |= FTM_PWMLOAD_LDOK_MASK;
  }
  logSteer = steer;
}

void steer(char steer) {
  setServo(steer);
}

void setEngine(char left, char right) {
  wantedSpeedL = left;
  wantedSpeedR = right;
}

void controlMotors(void) {
  // Outside the turn segment both wheels want the same speed: the soft-double compensation, a function of
  // the wanted speed and the velocity alone, then runs once for both.
  const char wantedLeft = wantedSpeedL;
  int left = effectiveSpeed(wantedLeft);
  const char wantedRight = wantedSpeedR;
  int right = wantedRight == wantedLeft ? left : effectiveSpeed(wantedRight);
  if (left > 127) {
    left = 127;
  }
  if (right > 127) {
    right = 127;
  }

  left = routeMotor(left, 5, 3);    // channel 2: PTA5 forward, PTC3 reverse
  right = routeMotor(right, 4, 2);  // channel 1: PTA4 forward, PTC2 reverse

  // 27 counts per speed unit (3479 >> 7). A reverse magnitude of 129 or more passes MOD: full duty.
  FTM0->CONTROLS[2].CnV = (FTM0->MOD / 128) * left;
  FTM0->CONTROLS[1].CnV = (FTM0->MOD / 128) * right;
  FTM0->PWMLOAD |= FTM_PWMLOAD_LDOK_MASK;
}
