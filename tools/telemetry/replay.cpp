/*
 * Decodes a recording into frames with their times and counts, then plays them to the browsers
 * through the hub. Replay::run publishes each frame when it falls due, while handle() changes
 * position and pause from other threads. Both work under one mutex, and a condition variable wakes
 * run() after a change. Due times are measured from an anchor, a pair of wall time and recording
 * time, which is set anew whenever playing starts or jumps.
 */
#include "tools/telemetry/replay.h"

#include <fmt/format.h>

#include <algorithm>

#include "tools/telemetry/serve_events.h"

namespace linecar::telemetry {

namespace {

// How often a waiting player looks at the stop request.
constexpr std::chrono::milliseconds kStopPoll{100};
// Frames a browser is given before the place a replay jumps to, so its waterfall is full at once.
constexpr std::size_t kSeekHistory = 1024;

}  // namespace

Recording Recording::decode(std::span<const uint8_t> bytes, const std::optional<RecordingTimes>& times) {
  Recording r;
  Decoder decoder;
  decoder.feed(bytes, [&](const Frame& f) {
    r.frames.push_back(f);
    Counts after = decoder.counts();
    after.bytes = f.offset + kFrameSize;  // the whole file was fed at once; a replay has read up to here
    r.countsAfter.push_back(after);
  });
  // finish() must come before the final counts are taken, so that they include what the end of the
  // file added.
  r.cutBytes = decoder.finish();
  r.counts = decoder.counts();
  if (times) {
    for (const Frame& f : r.frames) {
      const std::optional<double> t = times->at(f.offset + kFrameSize);
      if (!t) {
        // Times are all or nothing: timed() only asks whether the list is empty, and timeOf() then
        // indexes it for any frame.
        r.receivedAt.clear();
        break;
      }
      r.receivedAt.push_back(*t);
    }
  }
  return r;
}

double Recording::timeOf(std::size_t i) const {
  if (timed()) {
    return receivedAt[i];
  }
  // The link carries 11520 bytes a second, so a frame that ends at byte 23040 has time 2.0.
  return static_cast<double>(frames[i].offset + kFrameSize) / kLineBytesPerSecond;
}

// Counts the intervals back to the earliest frame at most one second before. With frames at 0,
// 0.5, 1.0 and 1.5 s, frame 3 reaches back to frame 1: 2 / 1.0 = 2 per second. A frame with none
// in reach gives 0.
double Recording::rateAt(std::size_t i) const {
  const double end = timeOf(i);
  std::size_t first = i;
  while (first > 0 && timeOf(first - 1) >= end - 1.0) {
    --first;
  }
  return first == i ? 0.0 : static_cast<double>(i - first) / (end - timeOf(first));
}

// The recording and the hub are held by reference and must outlive the replay. speed divides the
// waiting time, so it must be above zero.
Replay::Replay(const Recording& recording, StreamHub& hub, double speed, bool paused)
    : recording_(recording), hub_(hub), speed_(speed), paused_(paused) {
  anchor();
}

std::string Replay::eventOf(std::size_t i) const {
  return frameEvent({.frame = recording_.frames[i],
                     .index = i,
                     .time = recording_.timeOf(i),
                     .counts = recording_.countsAfter[i],
                     .framesPerSecond = recording_.rateAt(i)});
}

// Call it after position_ is set. It measures from the frame last shown, so the next one keeps its
// recorded gap; without it, time spent paused would count as played and frames would rush out.
void Replay::anchor() {
  anchorWall_ = Clock::now();
  // From the start, the first frame is due at once.
  anchorTime_ = recording_.frames.empty() ? 0.0 : recording_.timeOf(position_ == 0 ? 0 : position_ - 1);
}

StreamState Replay::state() const {
  const std::lock_guard lock(mutex_);
  return stateLocked();
}

StreamState Replay::stateLocked() const {
  StreamState s;
  const std::size_t n = recording_.frames.size();
  // The end is tested first, so that an empty recording, where position_ is both 0 and n, still
  // reports the counts of the whole file.
  s.counts = position_ == n   ? recording_.counts
             : position_ == 0 ? Counts{}
                              : recording_.countsAfter[position_ - 1];
  s.framesPerSecond = position_ == 0 ? 0.0 : recording_.rateAt(position_ - 1);
  s.position = position_;
  s.paused = paused_;
  return s;
}

void Replay::publishState() {
  hub_.publish(statusEvent(stateLocked()), false);
}

// Needs position_ below the frame count.
void Replay::showNext() {
  hub_.publish(eventOf(position_), true);
  ++position_;
  if (position_ == recording_.frames.size()) {
    publishState();  // the end of the file: its last counts
  }
}

std::optional<std::string> Replay::handle(const ReplayRequest& request) {
  using Action = ReplayRequest::Action;
  const std::lock_guard lock(mutex_);
  const std::size_t n = recording_.frames.size();
  switch (request.action) {
    case Action::Pause:
      paused_ = true;
      break;
    case Action::Play:
      paused_ = false;
      if (position_ == n) {
        position_ = 0;  // from the end, play starts the recording again
        hub_.restart(resetEvent(), {});
      }
      anchor();
      break;
    case Action::Step:
      paused_ = true;
      if (position_ < n) {
        showNext();
      }
      break;
    case Action::Seek: {
      // A jump to n itself is allowed and lands at the end. A refused jump returns before anything
      // has changed.
      if (request.frame > n) {
        return fmt::format("frame {} is past the end: the recording has {} frames", request.frame, n);
      }
      position_ = static_cast<std::size_t>(request.frame);
      std::vector<std::string> history;
      // Position 3000 sends frames 1976 to 2999, position 10 sends 0 to 9; the min keeps the
      // unsigned subtraction from wrapping. The frame at position_ is left for run() or a step to
      // show.
      for (std::size_t i = position_ - std::min(position_, kSeekHistory); i < position_; ++i) {
        history.push_back(eventOf(i));
      }
      hub_.restart(resetEvent(), std::move(history));
      anchor();
      break;
    }
  }
  publishState();
  changed_.notify_all();
  return std::nullopt;
}

// The mutex is held except during the waits, also while stop() runs, so stop() must not call
// handle() or state().
void Replay::run(const std::function<bool()>& stop) {
  std::unique_lock lock(mutex_);
  while (!stop()) {
    if (paused_ || position_ == recording_.frames.size()) {
      changed_.wait_for(lock, kStopPoll);
      continue;
    }
    // At speed 2, a frame 3 s past the anchor is due 1.5 s after it. Measuring from the anchor and
    // not from the previous frame keeps small delays from adding up.
    const auto due = anchorWall_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                       (recording_.timeOf(position_) - anchorTime_) / speed_));
    if (Clock::now() < due) {
      // After any wake-up the loop starts over, since a request may have changed the position, the
      // pause or the anchor.
      changed_.wait_until(lock, std::min(due, Clock::now() + kStopPoll));
      continue;
    }
    showNext();
  }
}

}  // namespace linecar::telemetry
