// The receive times of a recording's frames, kept beside its raw bytes in FILE.times, so that the bytes
// stay a plain stream that any decoder reads as it is and a file without its index is still a recording.
//
// The index is text: a first line naming the clock, then one line per frame, "END SECONDS": the frame's end
// as a byte count from the start of the recording, and when its last byte was received, in seconds.
//   linecar-telemetry times, model clock      (linecar-sim: model time since reset)
//   linecar-telemetry times, host clock       (linecar-telemetry --record: host time since the recording
//   began)
#ifndef LINECAR_TOOLS_TELEMETRY_RECORDING_TIMES_H
#define LINECAR_TOOLS_TELEMETRY_RECORDING_TIMES_H

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace linecar::cli {
class OutputFile;
}

namespace linecar::telemetry {

class TimesError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The index of the recording at `path`.
std::string timesPath(const std::string& recording);

struct FrameTime {
  uint64_t end = 0;  // bytes of the recording up to and with the frame's last one
  double seconds = 0;
};

struct RecordingTimes {
  std::string clock;              // "model" or "host"
  std::vector<FrameTime> frames;  // in the order of the recording, `end` rising

  // The time of the frame whose last byte is byte `end` - 1: its own entry, or the next one after it (a
  // frame the recorder did not see whole ended no later than that); nothing past the last entry.
  std::optional<double> at(uint64_t end) const;
};

// The index beside `recording`, or nothing when it has none. Throws TimesError naming the line of an index
// that is no such index (another header, a line that is not two numbers, an end or a time going back).
std::optional<RecordingTimes> readTimes(const std::string& recording);

// Writes the index of a recording as its frames come; every line is flushed as it is written.
class TimesWriter {
 public:
  // Throws linecar::cli::OutputError when the index cannot be created.
  TimesWriter(const std::string& recording, const std::string& clock);
  ~TimesWriter();
  TimesWriter(const TimesWriter&) = delete;
  TimesWriter& operator=(const TimesWriter&) = delete;

  void add(uint64_t end, double seconds);
  // Drops the entries past `end` (the recording was cut at its last whole frame), then closes the file.
  void close(std::optional<uint64_t> end = std::nullopt);
  const std::string& path() const;

 private:
  std::unique_ptr<linecar::cli::OutputFile> file_;
  std::vector<uint64_t> sizes_;  // the file's size after the header and after each entry
  std::vector<uint64_t> ends_;
};

}  // namespace linecar::telemetry

#endif
