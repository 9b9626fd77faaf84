// The car driving on the track under its own firmware: every 0.5 ms of chip time the loop reads the servo
// pulse and the motor pins, moves the car, turns travelled distance into wheel-encoder edges on PTC11, and
// the line camera sees the floor where the car is when it takes a frame. Deterministic: it runs on the chip
// model's clock alone.
#ifndef LINECAR_SIM_WORLD_CLOSED_LOOP_H
#define LINECAR_SIM_WORLD_CLOSED_LOOP_H

#include <cstdint>

#include "sim/board/line_camera.h"
#include "sim/chip/chip.h"
#include "sim/world/car.h"
#include "sim/world/track.h"

namespace world {

class ClosedLoop {
 public:
  static constexpr uint64_t kStepCycles = chip::kBusHz / 2000;  // 0.5 ms
  // Full-scale levels per second of integration at brightness 1: a frame of about 19 ms (ticks plus the
  // telemetry the processing tick sends) puts the floor near 70 % of full scale.
  static constexpr double kCameraSensitivity = 45.0;

  ClosedLoop(chip::Chip& chip, board::LineCamera& camera, Track track, CarParams params = {});

  const Car& car() const { return car_; }
  const Track& track() const { return track_; }
  uint64_t encoderEdges() const { return edges_; }
  // Servo pulse in seconds (0 when the servo pin carries no pulse) and the drive of each motor, -1 .. 1.
  double servoPulse() const;
  double motorDrive(bool left) const;

  // Front-wheel angle of a servo pulse: 1.5 ms straight, shorter to the left, 0.3667 ms for a full
  // deflection (the firmware's pulse runs from 1.136 ms to 1.867 ms).
  static double steeringFor(double pulseSeconds, double maxSteer);

 private:
  void step();
  double pinDuty(chip::Pin pin) const;

  chip::Chip& chip_;
  Track track_;
  Car car_;
  chip::Event tick_;
  uint64_t edges_ = 0;
  bool encoderLevel_ = false;
};

}  // namespace world

#endif
