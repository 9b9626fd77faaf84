/*
 * Runs the serve mode. A recorded file is decoded whole and handed to a replay; a port or standard
 * input is read in a poll loop that records, decodes and publishes what arrives. Both ways set up
 * a hub with its greeting, then the controls, then the web server, which is declared after the
 * objects it refers to and so is destroyed before them. runServe picks the way and turns the known
 * exceptions into a message and an exit status.
 */
#include "tools/telemetry/serve_run.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>

#include "tools/cli/cli.h"
#include "tools/cli/output_file.h"
#include "tools/cli/stop_signal.h"
#include "tools/telemetry/format.h"
#include "tools/telemetry/recording_times.h"
#include "tools/telemetry/replay.h"
#include "tools/telemetry/serial_port.h"
#include "tools/telemetry/serve_events.h"
#include "tools/telemetry/serve_hub.h"

namespace linecar::telemetry {

namespace {

constexpr int kExitError = 1;
// A browser may fall this many events behind before it loses frames (14 s at the car's 73 frames/s at most);
// a browser that joins is given the newest frames, a full waterfall.
constexpr std::size_t kQueueLimit = 1024;
// Kept below kQueueLimit so that the greeting or a reset fits into an empty queue together with
// the whole history: 601 of 1024 places.
constexpr std::size_t kHistoryLimit = 600;
// The longest the live loop sleeps without input before it looks again at the stop request and the
// status timer.
constexpr std::chrono::milliseconds kPollPeriod{100};
constexpr std::chrono::milliseconds kStatusPeriod{500};

using Clock = std::chrono::steady_clock;

void error(const std::string& message) {
  fmt::print(stderr, "linecar-telemetry: {}\n", message);
}

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Frames per second over the last second of arrivals.
class RateMeter {
 public:
  // Times must not decrease: forget drops from the front and stops at the first one that is recent
  // enough.
  void add(double t) {
    times_.push_back(t);
    forget(t);
  }
  double rate(double now) {
    forget(now);
    // n arrivals enclose n - 1 intervals: 74 arrivals spread over exactly one second give 73. A
    // single arrival has no interval, so the rate is 0.
    return times_.size() < 2 ? 0.0
                             : static_cast<double>(times_.size() - 1) / (times_.back() - times_.front());
  }

 private:
  void forget(double now) {
    while (!times_.empty() && times_.front() < now - 1.0) {
      times_.pop_front();
    }
  }
  std::deque<double> times_;
};

std::vector<uint8_t> readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw ServeError(fmt::format("cannot open {}: {}", path, std::strerror(errno)));
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    throw ServeError(fmt::format("reading {}: {}", path, std::strerror(errno)));
  }
  return bytes;
}

void announce(const WebServer& server) {
  fmt::print("linecar-telemetry: serving {} (Ctrl-C stops)\n", server.url());
  // Standard output is buffered when it is a pipe or a file, and the process then runs on until
  // stopped; without the flush the address would not show until the end.
  std::fflush(stdout);
}

void logLine(const std::string& line) {
  fmt::print(stderr, "linecar-telemetry: {}\n", line);
}

int replayFile(const ServeOptions& o, const WebAssets& assets) {
  const std::optional<RecordingTimes> times = readTimes(o.input);
  const Recording recording = Recording::decode(readWhole(o.input), times);
  // Times were found but the recording did not take them; the replay still runs, by frame number.
  if (times && !recording.timed()) {
    logLine(
        fmt::format("{} has fewer frames than {}: replayed by frame number", timesPath(o.input), o.input));
  }
  StreamHub hub(kQueueLimit, kHistoryLimit);
  // The file's name alone: where it lies on this machine is no business of the page (nor of its title).
  hub.setGreeting(helloEvent({.kind = InputKind::File,
                              .name = std::filesystem::path(o.input).filename().string(),
                              .totalFrames = recording.frames.size(),
                              .speed = o.speed,
                              .timed = recording.timed()}));
  Replay replay(recording, hub, o.speed);
  Controls controls;
  // Holds a reference to `replay`, which is declared before the server and so outlives it.
  controls.replay = [&replay](const ReplayRequest& r) { return replay.handle(r); };
  controls.log = logLine;
  const WebServer server(o.listen, assets, hub, controls);
  announce(server);
  replay.run(linecar::cli::stopRequested);
  fmt::print(stderr, "{}\n", summary(recording.counts));
  return 0;
}

// Port and standard input share one loop; `serial` is null for standard input, and the tests on it
// choose how commands, end of input and errors are treated.
int serveLive(const ServeOptions& o, const WebAssets& assets) {
  std::unique_ptr<SerialPort> serial;
  int in = STDIN_FILENO;
  if (!o.port.empty()) {
    serial = std::make_unique<SerialPort>(o.port);
    in = serial->fd();
  } else if (::isatty(STDIN_FILENO)) {
    // A terminal would only wait for typing. This returns before the record file is opened, so a
    // mistaken call creates none.
    error("no input: give --port DEVICE, a recorded FILE, or pipe the stream into standard input");
    return kExitError;
  }
  std::unique_ptr<linecar::cli::OutputFile> record;
  std::unique_ptr<TimesWriter> recordTimes;
  if (!o.record.empty()) {
    record = std::make_unique<linecar::cli::OutputFile>(o.record);
    // Made together with `record`, so either both exist or neither does.
    recordTimes = std::make_unique<TimesWriter>(o.record, "host");
  }

  StreamHub hub(kQueueLimit, kHistoryLimit);
  // Frame total, speed and `timed` keep their defaults, since a live stream has no length and its
  // frames are stamped on arrival.
  hub.setGreeting(helloEvent(
      {.kind = serial ? InputKind::Port : InputKind::Stdin, .name = serial ? o.port : "standard input"}));
  std::mutex writing;
  Controls controls;
  if (serial) {
    if (o.command) {
      // Sent before the server exists, so no other writer can be active and the lock is not needed
      // yet.
      serial->write(std::string(1, *o.command));
    }
    controls.carCommand = [&](char byte) {
      // Commands can come from the server while another is being written; the lock keeps the
      // writes apart.
      const std::lock_guard lock(writing);
      serial->write(std::string(1, byte));
    };
  }
  controls.log = logLine;
  const WebServer server(o.listen, assets, hub, controls);
  announce(server);

  Decoder decoder;
  RateMeter rate;
  const Clock::time_point start = Clock::now();
  uint64_t index = 0;
  auto status = [&] {
    StreamState s;
    s.counts = decoder.counts();
    s.framesPerSecond = rate.rate(secondsSince(start));
    // Not a frame, so it stays out of the history. Position and paused keep their defaults, as
    // they concern a replay.
    hub.publish(statusEvent(s), false);
  };
  std::vector<uint8_t> buffer(1 << 16);
  Clock::time_point lastStatus = start;
  bool open = true;
  int exitStatus = 0;
  while (!linecar::cli::stopRequested()) {
    pollfd fd{in, POLLIN, 0};
    // Once standard input has ended, only the wait is left: status events and the stop request.
    const int ready = ::poll(&fd, open ? 1 : 0, static_cast<int>(kPollPeriod.count()));
    // A signal interrupts poll with EINTR, which is no error here: the loop comes round and its
    // condition sees the stop request.
    if (ready < 0 && errno != EINTR) {
      error(std::string("waiting for input: ") + std::strerror(errno));
      exitStatus = kExitError;
      break;
    }
    if (ready > 0) {
      const ssize_t got = ::read(in, buffer.data(), buffer.size());
      if (got > 0) {
        const std::span<const uint8_t> bytes(buffer.data(), static_cast<std::size_t>(got));
        if (record) {
          // Written before decoding and exactly as read, so the recording also holds the bytes
          // that the decoder skips.
          record->write(bytes);
        }
        decoder.feed(bytes, [&](const Frame& frame) {
          const double t = secondsSince(start);
          if (recordTimes) {
            // The time is tied to the stream position just behind the frame, its offset plus its
            // size.
            recordTimes->add(frame.offset + kFrameSize, t);
          }
          // Added before the rate is asked for below, so that the event's rate includes this
          // frame.
          rate.add(t);
          hub.publish(frameEvent({.frame = frame,
                                  .index = index++,
                                  .time = t,
                                  .counts = decoder.counts(),
                                  .framesPerSecond = rate.rate(t)}),
                      true);
        });
      } else if (got == 0 && !serial) {
        // End of a pipe or file on standard input is a normal end: the leftover bytes are reported
        // and the server stays up. A port that returns 0 bytes goes to the error branch instead.
        if (const uint64_t cut = decoder.finish(); cut != 0) {
          logLine(
              fmt::format("standard input ends in the middle of a frame ({} of {} bytes)", cut, kFrameSize));
        }
        logLine("standard input has ended; serving what came until Ctrl-C");
        open = false;
        // Published at once, so that browsers need not wait for the next period to see the last
        // counts.
        status();
      } else if (!(got < 0 && (errno == EAGAIN || errno == EINTR))) {
        error(fmt::format("{}: {}", serial ? "lost the serial port " + o.port : "reading standard input",
                          got == 0 ? "hung up" : std::strerror(errno)));
        exitStatus = kExitError;
        break;
      }
    }
    if (Clock::now() - lastStatus >= kStatusPeriod) {
      // Timed from now and not from the missed deadline, so a long delay is followed by one status
      // and not by a burst.
      lastStatus = Clock::now();
      status();
    }
  }
  // The breaks on error arrive here too, so the summary is printed and the files are closed in
  // that case as well.
  fmt::print(stderr, "{}\n", summary(decoder.counts()));
  if (record) {
    record->close();
    recordTimes->close();
  }
  return exitStatus;
}

}  // namespace

int runServe(const ServeOptions& o) {
  // Comes before any input is opened, so that a Ctrl-C during the setup is caught too.
  linecar::cli::catchStopSignals();
  try {
    const WebAssets assets = loadWebAssets(LINECAR_TELEMETRY_PAGE_DIR, LINECAR_TELEMETRY_PLOT_DIR);
    // A port takes precedence over a file name; an empty name or "-" leads to standard input.
    const bool file = o.port.empty() && !o.input.empty() && o.input != "-";
    if (file && !o.record.empty()) {
      error("--record keeps the bytes of a port or standard input; " + o.input + " is a recording already");
      return linecar::cli::kExitUsage;
    }
    return file ? replayFile(o, assets) : serveLive(o, assets);
  } catch (const ServeError& e) {
    error(e.what());
  } catch (const SerialError& e) {
    error(e.what());
  } catch (const linecar::cli::OutputError& e) {
    error(e.what());
  } catch (const TimesError& e) {
    error(e.what());
  }
  return kExitError;
}

}  // namespace linecar::telemetry
