// A recorded stream played to the browsers at the pace it was received: by the frame times of its index
// (FILE.times) when it has one, or that much faster with a speed factor. A recording without times has
// only the order of its frames: it is paced as if its bytes came back to back over the car's 115200 bit/s
// link (10 bit times per byte), and shown by frame number. The file is decoded whole first, so a browser
// can pause, step and jump anywhere in it.
#ifndef LINECAR_TOOLS_TELEMETRY_REPLAY_H
#define LINECAR_TOOLS_TELEMETRY_REPLAY_H

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tools/telemetry/decoder.h"
#include "tools/telemetry/recording_times.h"
#include "tools/telemetry/serve.h"
#include "tools/telemetry/serve_events.h"
#include "tools/telemetry/serve_hub.h"

namespace linecar::telemetry {

inline constexpr double kLineBytesPerSecond = 115200.0 / 10;

struct Recording {
  std::vector<Frame> frames;
  std::vector<double> receivedAt;   // each frame's time from the index; empty: the recording has none
  std::vector<Counts> countsAfter;  // the decoder's counts once each frame was accepted
  Counts counts;                    // after the whole file, its end included
  uint64_t cutBytes = 0;            // of a frame that the end of the file cut off

  // With `times`, every frame takes its time from the index; one that the index lacks (it was cut short)
  // leaves the recording untimed.
  static Recording decode(std::span<const uint8_t> bytes, const std::optional<RecordingTimes>& times = {});
  bool timed() const { return !receivedAt.empty(); }
  // Frame i's time: from the index, else the arrival of its last byte at the link's pace from the first.
  double timeOf(std::size_t i) const;
  // Frames per second over the second of the recording that ends with frame i.
  double rateAt(std::size_t i) const;
};

class Replay {
 public:
  // Starts paused when `paused` is set, at the first frame.
  Replay(const Recording& recording, StreamHub& hub, double speed, bool paused = false);

  // From the server's threads: pause, play, step one frame (pausing), or jump to a frame (0 .. frame count).
  std::optional<std::string> handle(const ReplayRequest& request);
  // Plays until `stop` says so; returns then.
  void run(const std::function<bool()>& stop);

  StreamState state() const;

 private:
  using Clock = std::chrono::steady_clock;
  // The members below mutex_ are read and written under it; so are the functions from here to anchor().
  StreamState stateLocked() const;
  std::string eventOf(std::size_t i) const;
  void showNext();  // publishes the frame at position_ and moves on
  void publishState();
  void anchor();  // the playing clock starts over at position_

  const Recording& recording_;
  StreamHub& hub_;
  const double speed_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t position_ = 0;
  bool paused_;
  Clock::time_point anchorWall_;
  double anchorTime_ = 0;
};

}  // namespace linecar::telemetry

#endif
