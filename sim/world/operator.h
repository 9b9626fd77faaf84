// The person beside the track. The firmware stops the car at the end of every turn (both wheel speeds 0);
// only the push-button, the radio-control receiver or a console byte on the serial link get it going again.
// The operator works those devices as a person would, at moments of model time: presses the button (and
// again, a while after the car has stopped), holds the receiver's sticks at a position (a 50 Hz pulse
// train), types console bytes. Everything reaches the firmware through the board's pins and its UART,
// never through its variables.
#ifndef LINECAR_SIM_WORLD_OPERATOR_H
#define LINECAR_SIM_WORLD_OPERATOR_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/board/host_serial.h"
#include "sim/board/motor_driver.h"
#include "sim/board/push_button.h"
#include "sim/board/rc_receiver.h"
#include "sim/chip/chip.h"

namespace linecar::world {

class Operator {
 public:
  // A receiver frame: 50 Hz.
  static constexpr uint64_t kStickPeriod = chip::kBusHz / 50;
  // How long a finger stays on the button.
  static constexpr double kPressSeconds = 0.05;
  // How often the operator looks whether the car stands: 10 ms, well inside a camera frame of about 20 ms.
  static constexpr uint64_t kWatchCycles = chip::kBusHz / 100;

  Operator(chip::Chip& chip, board::PushButton& button, board::RcReceiver& receiver,
           board::HostSerial& serial, const board::MotorDriver& motors);
  Operator(const Operator&) = delete;
  Operator& operator=(const Operator&) = delete;

  void pressButtonAt(double seconds, double holdSeconds = kPressSeconds);
  // Once the car has been driven, presses the button every time both motors have stood undriven for
  // `seconds`.
  void restartAfter(double seconds);
  // Holds a stick at the position whose pulse has high time over low time `ratio` (the firmware's
  // drive channel: 0.08..0.105 forward, 0.0495..0.07 reverse, in between stop), from now on.
  void holdDriveStick(double ratio);
  void holdSteeringStick(double ratio);
  // Sends the bytes on the serial link at `seconds` of model time.
  void typeAt(double seconds, std::string bytes);
  // Interference on the radio link: on average `perSecond` pulses of a running stick train a second get
  // a random high time of 0.5..2.5 ms, at moments drawn from `seed`.
  void glitch(double perSecond, uint64_t seed);

  int presses() const { return presses_; }
  int glitches() const { return glitches_; }

 private:
  void press(double holdSeconds);
  void watch();
  void nextGlitch();
  double random();  // uniform in [0, 1), from the glitch generator
  void at(uint64_t time, std::function<void()> action);

  chip::Chip& chip_;
  board::PushButton& button_;
  board::RcReceiver& receiver_;
  board::HostSerial& serial_;
  const board::MotorDriver& motors_;
  // One-shot actions at moments of model time; kept until the operator goes.
  std::vector<std::unique_ptr<chip::Event>> actions_;
  chip::Event release_;
  chip::Event watch_;
  chip::Event glitch_;
  uint64_t restartCycles_ = 0;
  bool driven_ = false;
  uint64_t standingSince_ = 0;
  double glitchRate_ = 0;
  uint64_t glitchState_ = 0;
  int presses_ = 0;
  int glitches_ = 0;
};

}  // namespace linecar::world

#endif
