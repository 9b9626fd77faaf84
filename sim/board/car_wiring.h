// The car's board as a machine description: which pin, analog input and bus of the MK20D5 each device
// sits on. Every runner, the scripted scene and the test rigs place their devices from this one table; a
// device placed elsewhere (a test of the device itself) names its own pins.
#ifndef LINECAR_SIM_BOARD_CAR_WIRING_H
#define LINECAR_SIM_BOARD_CAR_WIRING_H

#include "sim/chip/chip.h"

namespace board {

// The line camera's two inputs and the ADC0 input its analog output drives.
struct CameraWiring {
  chip::Pin clk;
  chip::Pin si;
  unsigned adcChannel;
};

// One motor of the dual driver: it drives forward by the duty of one input, in reverse by the other's.
struct MotorWiring {
  chip::Pin forward, reverse;
};

struct CarWiring {
  CameraWiring camera;
  chip::Pin servo;  // the steering servo's signal (FTM1 channel 1)
  MotorWiring leftMotor, rightMotor;
  chip::Pin encoder;     // the left driven wheel's encoder
  chip::Pin button;      // the push-button, pulled up, pressed to ground
  chip::Pin rcSteering;  // the radio receiver's steering channel
  chip::Pin rcDrive;     // the radio receiver's drive channel
  int hostUart;          // the host computer's serial line (PTE0 transmit, PTE1 receive)
  // The MMA8451 accelerometer sits on I2C0 (PTB0/PTB1) at its 7-bit address 0x1D: see Mma8451.
};

inline constexpr CarWiring kCarWiring{
    .camera = {.clk = {chip::Port::A, 2}, .si = {chip::Port::A, 12}, .adcChannel = 3},
    .servo = {chip::Port::A, 13},
    .leftMotor = {.forward = {chip::Port::A, 5}, .reverse = {chip::Port::C, 3}},
    .rightMotor = {.forward = {chip::Port::A, 4}, .reverse = {chip::Port::C, 2}},
    .encoder = {chip::Port::C, 11},
    .button = {chip::Port::C, 4},
    .rcSteering = {chip::Port::C, 8},
    .rcDrive = {chip::Port::D, 4},
    .hostUart = 1,
};

}  // namespace board

#endif
