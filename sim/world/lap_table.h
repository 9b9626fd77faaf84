// The laps a car drives on a lane, from what it does frame by frame: where it is along the lane's centre
// path and how far from it, how far it has travelled, the firmware's driving mode, whether it stands and
// whether a wheel is off the track.
//
// A lap of a closed lane ends each time the car's progress along the centre path (unwrapped at the lane's
// end) passes another lane length from where it started; an open lane has one lap, which ends at the lane's
// end. A jump of the place along the path by more than kJump between two samples (a figure eight's crossing,
// where the nearest part of the path changes) counts as no progress.
#ifndef LINECAR_SIM_WORLD_LAP_TABLE_H
#define LINECAR_SIM_WORLD_LAP_TABLE_H

#include <string>
#include <vector>

namespace linecar::world {

struct LapSample {
  double time = 0;      // s of model time
  double along = 0;     // m along the lane's centre path
  double offset = 0;    // m from the centre path, signed
  double distance = 0;  // m travelled since the start
  int segment = 0;      // the firmware's driving mode: 0 normal, 1 turn, 8 crossing
  bool standing = false;
  bool offTrack = false;
  double speed = 0;  // m/s of the rear axle's middle, negative in reverse
};

struct Lap {
  int number = 0;
  bool complete = false;
  double start = 0, end = 0;  // s
  double distance = 0;        // m, whichever way the car went
  double maxOffset = 0;       // m, largest distance from the centre path
  int turns = 0;              // turn segments entered
  int crossings = 0;          // crossing segments entered
  int stops = 0;
  bool onTrack = true;
  double travelled = 0;  // m, forward less reversed
  double seconds() const { return end - start; }
  // Signed: negative for a lap driven in reverse.
  double meanSpeed() const { return end > start ? travelled / seconds() : 0.0; }
};

class LapTable {
 public:
  static constexpr double kJump = 0.5;  // m; the car travels a few centimetres a frame
  // An open lane's lap ends this close to its end.
  static constexpr double kEndReach = 0.001;  // m
  static constexpr int kTurn = 1, kCrossing = 8;

  LapTable(double laneLength, bool closed);

  void add(const LapSample& sample);
  // Every lap begun: the complete ones, then the one in progress (if it has any samples).
  const std::vector<Lap>& laps() const { return laps_; }
  int completeLaps() const;
  bool offTrack() const { return offTrack_; }
  // m along the centre path from the start, counting laps.
  double progress() const { return progress_; }
  // The table as text, one line a lap after a header.
  std::string text() const;

 private:
  double laneLength_;
  bool closed_;
  std::vector<Lap> laps_;
  bool started_ = false;
  LapSample last_;
  double progress_ = 0;  // m along the path since the start
  double lapStartDistance_ = 0;
  bool offTrack_ = false;
};

}  // namespace linecar::world

#endif
