#include "sim/world/world_config.h"

namespace linecar::world {

// A car of this class (a 1:10 to 1:18 model car with a line camera on a mast) whose figures meet the
// firmware's constants. The checks of each figure: tests/sim/world/test_calibration.cpp, and the sweep
// (bench_world_sweep) whose table is in sim/world/README.md.
CarFigures CarFigures::calibrated() {
  CarFigures car;
  // Between a 1:18 chassis (about 0.14 m) and a 1:10 one (about 0.26 m); the sweep drives the default track
  // from 0.14 to 0.26 m.
  car.wheelbase = 0.17;
  car.trackWidth = 0.16;
  // 28.6 degrees at a full servo throw (the firmware's commands of +-126, 1.136 and 1.867 ms), within the 25
  // to 30 degrees the steering linkages of these cars give. The steering law follows a curve of radius R
  // while the borders shift by at most about 20 samples, which needs R of about wheelbase / tan(0.37 x
  // maxSteer): 0.9 m here, under the 1.2 m of oval_limit (at 0.45 rad, with the camera 0.45 m ahead, the car
  // left that oval in its first or second lap). With 100 edges/m it makes the turn segment's pass a right
  // angle (below).
  car.maxSteer = 0.50;
  // A small brushed motor through the car's gearing, at 100 % duty. The firmware's velocity compensation is a
  // proportional speed loop: drive = 1.6 x wanted - 0.36 x (edges per second), in 1/128 of full duty. Its
  // loop gain is 0.36 x topSpeed x edgesPerMetre / 128 = 0.56 here: the button's wanted 80 settles at 1.28
  // m/s (128 edges/s, drive 82 of 128, short of the 127 limit), and zero drive comes at 355 edges/s (3.56
  // m/s), above the top speed, so the law brakes only when the wanted speed drops (the turn's 30 settles at
  // 0.48 m/s).
  car.topSpeed = 2.0;
  // Mechanical time constant of a light car on its motors; the sweep drives from 0.05 to 0.25 s alike.
  car.motorTau = 0.12;
  // The turn segment's pass is 65 ticks of the left wheel scaled by 1.14 (left) or 0.76 (right) at fixed
  // steering (90, 110, 70) and wheel speeds (inner 0.7 of outer). Measured with bench_world_sweep --turns: at
  // 100 edges/m and 0.50 rad the first pass turns 94.6 degrees left and 89.2 right. A 64 mm wheel with a
  // 10-slot disc, both edges counted, gives 100 edges/m.
  car.edgesPerMetre = 100.0;
  // The camera's line 0.40 m ahead of the rear axle (0.23 m ahead of the front wheels), on a mast of about
  // 0.3 m: inside the range in which 1.2 m curves keep both borders in the side windows for three laps (0.37
  // to 0.47 m; the figure eight and the race take 0.34 to 0.5 m), and where the endurance campaign laps
  // longest. A curve of radius R puts the inner border R - sqrt((R - 0.22)^2 - lookahead^2) to the side:
  // at 0.45 m on a 1.2 m curve that is sample 118 of a field of 0.78 m, where the line extraction's crop of
  // the picture's ends (samples 14..117) begins; at 0.40 m it is sample 114. Measured in sim/world/README.md
  // ("How long it holds a track").
  car.lookahead = 0.40;
  // 0.78 m across (1.77 lane widths) puts the inner edges of a centred 0.44 m lane's borders at samples 30
  // and 97, 33.5 samples from the middle: the steering law's midpoint 64 and both side windows (1..50,
  // 78..127) with room for the borders to move about 20 samples before they enter the centre window.
  car.fieldWidth = 0.78;
  return car;
}

}  // namespace linecar::world
