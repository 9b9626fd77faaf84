/*
 * Reads and writes the text index of frame times beside a recording. readTimes loads the whole
 * index and checks each line's order, which RecordingTimes::at relies on for its binary search.
 * TimesWriter writes the header and then a line per add(), noting the file's size each time so
 * that close() can cut entries off the end.
 */
#include "tools/telemetry/recording_times.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <span>

#include "tools/cli/output_file.h"

namespace linecar::telemetry {

namespace {

constexpr std::string_view kHeader = "linecar-telemetry times, ";
constexpr std::string_view kClock = " clock";

// The number must fill the whole text: "12x", "12 " and an empty text fail, as does a value out of
// range for T.
template <typename T>
bool parseWhole(std::string_view text, T& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::string timesPath(const std::string& recording) {
  return recording + ".times";
}

std::optional<double> RecordingTimes::at(uint64_t end) const {
  // Finds the first entry whose end is not below the one asked for: with ends 100 and 200, 100
  // gives the first entry, 150 the second and 201 none.
  const auto next = std::lower_bound(frames.begin(), frames.end(), end,
                                     [](const FrameTime& f, uint64_t e) { return f.end < e; });
  if (next == frames.end()) {
    return std::nullopt;
  }
  return next->seconds;
}

std::optional<RecordingTimes> readTimes(const std::string& recording) {
  const std::string path = timesPath(recording);
  std::ifstream in(path);
  // An index that cannot be opened counts as absent and is no error; only one that opens and does
  // not parse throws.
  if (!in) {
    return std::nullopt;
  }
  RecordingTimes times;
  std::string line;
  const auto fail = [&](int number, const std::string& what) {
    return TimesError(fmt::format("{}:{}: {}", path, number, what));
  };
  if (!std::getline(in, line) || !line.starts_with(kHeader) || !line.ends_with(kClock)) {
    throw fail(1, fmt::format("not an index of frame times (the first line is \"{}model{}\" or \"{}host{}\")",
                              kHeader, kClock, kHeader, kClock));
  }
  times.clock = line.substr(kHeader.size(), line.size() - kHeader.size() - kClock.size());
  for (int number = 2; std::getline(in, line); ++number) {
    const std::size_t space = line.find(' ');
    FrameTime f;
    // Written as a negated comparison so that a NaN, which from_chars accepts, is refused along
    // with negative times.
    if (space == std::string::npos || !parseWhole(std::string_view(line).substr(0, space), f.end) ||
        !parseWhole(std::string_view(line).substr(space + 1), f.seconds) || !(f.seconds >= 0)) {
      throw fail(number, fmt::format("'{}' is not END SECONDS", line));
    }
    // Ends must rise strictly, but two frames may have the same time.
    if (!times.frames.empty() &&
        (f.end <= times.frames.back().end || f.seconds < times.frames.back().seconds)) {
      throw fail(number, "an entry goes back: ends and times rise from line to line");
    }
    times.frames.push_back(f);
  }
  return times;
}

TimesWriter::TimesWriter(const std::string& recording, const std::string& clock)
    : file_(std::make_unique<linecar::cli::OutputFile>(timesPath(recording))) {
  const std::string header = fmt::format("{}{}{}\n", kHeader, clock, kClock);
  file_->write(std::span(reinterpret_cast<const uint8_t*>(header.data()), header.size()));
  // sizes_ stays one longer than ends_: sizes_[k] is the file's size with the first k entries
  // kept, and sizes_[0] is the header alone.
  sizes_.push_back(file_->written());
}

// Defined here because unique_ptr needs the complete OutputFile to delete it, and the header only
// declares that class.
TimesWriter::~TimesWriter() = default;

// The order is not checked here: callers must pass rising ends and times that do not go back, or
// readTimes will refuse the index.
void TimesWriter::add(uint64_t end, double seconds) {
  const std::string line = fmt::format("{} {:.6f}\n", end, seconds);
  file_->write(std::span(reinterpret_cast<const uint8_t*>(line.data()), line.size()));
  sizes_.push_back(file_->written());
  ends_.push_back(end);
}

void TimesWriter::close(std::optional<uint64_t> end) {
  if (end) {
    // With ends 100, 200, 300 and a cut at 250, kept becomes 2 and the file shrinks to sizes_[2].
    // If no entry fits, the header remains.
    std::size_t kept = ends_.size();
    while (kept > 0 && ends_[kept - 1] > *end) {
      --kept;
    }
    if (kept < ends_.size()) {
      file_->truncate(sizes_[kept]);
    }
  }
  file_->close();
}

const std::string& TimesWriter::path() const {
  return file_->path();
}

}  // namespace linecar::telemetry
