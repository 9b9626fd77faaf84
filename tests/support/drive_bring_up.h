// The part of the board bring-up that the servo and motor outputs need, done as the firmware's bring-up
// does it: port clock gates, PTA4/PTA5/PTC2/PTC3 GPIO outputs driven low, PTA13 on FTM1 channel 1, then
// init_ftm at 48000 kHz. Call it inside a HostRig.
#ifndef LINECAR_TESTS_SUPPORT_DRIVE_BRING_UP_H
#define LINECAR_TESTS_SUPPORT_DRIVE_BRING_UP_H

#include <cstdint>

#include "sim/chip/pins.h"

namespace linecar::test {

inline constexpr chip::Pin kPta4{chip::Port::A, 4};    // right motor forward
inline constexpr chip::Pin kPta5{chip::Port::A, 5};    // left motor forward
inline constexpr chip::Pin kPta13{chip::Port::A, 13};  // servo
inline constexpr chip::Pin kPtc2{chip::Port::C, 2};    // right motor reverse
inline constexpr chip::Pin kPtc3{chip::Port::C, 3};    // left motor reverse
// Motor PWM period: MOD 3479 + 1 bus cycles. Servo period: (7500 + 1) counts of 128 bus cycles.
inline constexpr uint64_t kMotorPeriod = 3480;
inline constexpr uint64_t kServoPeriod = 7501 * 128;

void bringUpDrive();

}  // namespace linecar::test

#endif
