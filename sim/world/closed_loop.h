// The car driving on the track under its own firmware: every 0.5 ms of chip time the loop reads the steering
// servo and the motor driver, moves the car, turns the distance the left driven wheel rolls into
// wheel-encoder edges, and the line camera sees the floor where the car is when it takes a frame.
// Deterministic: it runs on the chip model's clock alone, and every noise source is seeded.
#ifndef LINECAR_SIM_WORLD_CLOSED_LOOP_H
#define LINECAR_SIM_WORLD_CLOSED_LOOP_H

#include <array>
#include <cstdint>
#include <memory>

#include "sim/board/line_camera.h"
#include "sim/board/motor_driver.h"
#include "sim/board/steering_servo.h"
#include "sim/board/wheel_encoder.h"
#include "sim/chip/chip.h"
#include "sim/world/camera_view.h"
#include "sim/world/car.h"
#include "sim/world/track.h"
#include "sim/world/world_config.h"

namespace linecar::world {

class ClosedLoop {
 public:
  static constexpr uint64_t kStepCycles = chip::kBusHz / 2000;  // 0.5 ms
  // Full-scale levels per second of integration at brightness 1: a frame of about 19 ms (ticks plus the
  // telemetry the processing tick sends) puts the floor near 70 % of full scale.
  static constexpr double kCameraSensitivity = 45.0;

  ClosedLoop(chip::Chip& chip, board::LineCamera& camera, const WorldConfig& config);
  ClosedLoop(chip::Chip& chip, board::LineCamera& camera, Track track)
      : ClosedLoop(chip, camera, withTrack(std::move(track))) {}
  // The camera's view and the scheduled step refer to this object.
  ClosedLoop(const ClosedLoop&) = delete;
  ClosedLoop& operator=(const ClosedLoop&) = delete;

  const Car& car() const { return car_; }
  const Track& track() const { return config_.track; }
  const WorldConfig& config() const { return config_; }
  uint64_t encoderEdges() const { return encoder_.edges(); }
  const board::SteeringServo& servo() const { return servo_; }
  const board::MotorDriver& motors() const { return motors_; }

 private:
  static WorldConfig withTrack(Track track) {
    WorldConfig config;
    config.track = std::move(track);
    return config;
  }
  void step();

  chip::Chip& chip_;
  WorldConfig config_;
  Car car_;
  CameraView view_;
  std::array<double, CameraView::kPixels> picture_{};
  board::SteeringServo servo_;
  board::MotorDriver motors_;
  board::WheelEncoder encoder_;
  chip::Event tick_;
};

}  // namespace linecar::world

#endif
