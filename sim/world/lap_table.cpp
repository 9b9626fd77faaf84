#include "sim/world/lap_table.h"

#include <fmt/format.h>

#include <cmath>

namespace linecar::world {

LapTable::LapTable(double laneLength, bool closed) : laneLength_(laneLength), closed_(closed) {}

void LapTable::add(const LapSample& s) {
  if (!started_) {
    started_ = true;
    last_ = s;
    laps_.push_back(Lap{1, false, s.time, s.time, 0, std::fabs(s.offset), 0, 0, 0, !s.offTrack});
    lapStartDistance_ = s.distance;
    offTrack_ = s.offTrack;
    return;
  }
  double step = s.along - last_.along;
  if (closed_) {
    step -= laneLength_ * std::round(step / laneLength_);
  }
  if (std::fabs(step) <= kJump) {
    progress_ += step;
  }
  Lap& lap = laps_.back();
  lap.end = s.time;
  lap.distance = s.distance - lapStartDistance_;
  // The distance since the last sample, backwards when the car reversed (or stood after reversing).
  const bool reversing = s.speed < 0 || (s.speed == 0 && last_.speed < 0);
  lap.travelled += reversing ? -(s.distance - last_.distance) : s.distance - last_.distance;
  lap.maxOffset = std::fmax(lap.maxOffset, std::fabs(s.offset));
  if (s.segment != last_.segment && s.segment == kTurn) {
    ++lap.turns;
  }
  if (s.segment != last_.segment && s.segment == kCrossing) {
    ++lap.crossings;
  }
  if (s.standing && !last_.standing) {
    ++lap.stops;
  }
  if (s.offTrack) {
    lap.onTrack = false;
    offTrack_ = true;
  }
  last_ = s;
  const bool lapDone =
      closed_ ? progress_ >= laneLength_ * lap.number : lap.number == 1 && s.along >= laneLength_ - kEndReach;
  if (lapDone && !lap.complete) {
    lap.complete = true;
    laps_.push_back(Lap{lap.number + 1, false, s.time, s.time, 0, std::fabs(s.offset), 0, 0, 0, !s.offTrack});
    lapStartDistance_ = s.distance;
  }
}

int LapTable::completeLaps() const {
  int n = 0;
  for (const Lap& lap : laps_) {
    n += lap.complete ? 1 : 0;
  }
  return n;
}

std::string LapTable::text() const {
  std::string out = " lap    time s  distance m  mean m/s  off centre m  turns  crossings  stops  track\n";
  for (const Lap& lap : laps_) {
    if (!lap.complete && lap.end <= lap.start) {
      continue;  // a lap that has only just begun
    }
    out += fmt::format("{:>4}{} {:>8.2f}  {:>10.2f}  {:>8.2f}  {:>12.3f}  {:>5}  {:>9}  {:>5}  {}\n",
                       lap.number, lap.complete ? ' ' : '*', lap.seconds(), lap.distance, lap.meanSpeed(),
                       lap.maxOffset, lap.turns, lap.crossings, lap.stops, lap.onTrack ? "on" : "off track");
  }
  return out;
}

}  // namespace linecar::world
