// linecar-telemetry: reads the car's telemetry from its serial port, a recorded file or standard input, and
// shows every frame as a text line, CSV or JSON lines, with a summary of the counts at the end or on Ctrl-C.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/cli/cli.h"
#include "tools/cli/output_file.h"
#include "tools/cli/stop_signal.h"
#include "tools/telemetry/decoder.h"
#include "tools/telemetry/format.h"
#include "tools/telemetry/line_positions.h"
#include "tools/telemetry/plot.h"
#include "tools/telemetry/recording_times.h"
#include "tools/telemetry/serial_port.h"
#include "tools/telemetry/serve_run.h"
#include "tools/telemetry/waterfall.h"

namespace {

using namespace linecar::telemetry;
using linecar::cli::OutputError;

constexpr int kExitError = 1;
constexpr int kExitCutFrame = 2;
constexpr int kExitNoFrame = 3;

struct Options {
  std::string input;
  std::string port;
  std::string record;
  std::string waterfall;
  std::string plot;
  std::size_t pageFrames = WaterfallOptions{}.framesPerPage;
  bool listPorts = false;
  bool csv = false;
  bool jsonl = false;
  bool edges = false;
  bool raw = false;
  uint64_t count = 0;
  std::string serve;
  double speed = 1;
};

void error(const std::string& message) {
  fmt::print(stderr, "linecar-telemetry: {}\n", message);
}

// What the input is to the file system: the port, the recorded file, or whatever standard input was opened
// on.
std::string inputPath(const Options& o) {
  if (!o.port.empty()) {
    return o.port;
  }
  return o.input.empty() || o.input == "-" ? "/dev/stdin" : o.input;
}

// Every file the run writes, by the option that names it: the waterfall as one file or as its pages.
std::vector<std::pair<std::string, std::string>> outputsOf(const Options& o,
                                                           const std::vector<std::string>& pages = {}) {
  std::vector<std::pair<std::string, std::string>> outputs{{"--record", o.record}};
  if (!o.record.empty()) {
    outputs.emplace_back("--record", timesPath(o.record));
  }
  const std::vector<std::string> waterfall = pages.empty() ? std::vector<std::string>{o.waterfall} : pages;
  for (const std::string& path : waterfall) {
    outputs.emplace_back("--waterfall", path);
  }
  outputs.emplace_back("--plot", o.plot);
  std::erase_if(outputs, [](const auto& output) { return output.second.empty(); });
  return outputs;
}

// Checked before reading starts, and the pages of the waterfall again once their number is known: each
// output writable, none the input being read, no two of them the same file.
void checkOutputs(const Options& o, const std::vector<std::pair<std::string, std::string>>& outputs) {
  for (const auto& [what, path] : outputs) {
    linecar::cli::checkOutputPath(path, what);
    linecar::cli::refuseSameFile(inputPath(o), path, what);
  }
  linecar::cli::refuseSharedOutputs(outputs);
}

// A line typed on the terminal while the car is connected: a console command for it, if it is one.
std::optional<std::string> commandFor(std::string line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
    line.pop_back();
  }
  if (line == "1" || line == "e" || line == "edges") {
    return "1";
  }
  if (line == "0" || line == "r" || line == "raw") {
    return "0";
  }
  return std::nullopt;
}

class Session {
 public:
  // `recorded`: the receive times of a recording that is the input; `record`: the index of the recording
  // being made, which takes the host time of every frame.
  Session(const Options& options, bool live, std::optional<RecordingTimes> recorded, TimesWriter* record)
      : options_(options), live_(live), recorded_(std::move(recorded)), record_(record) {}

  // `bytes` were read just now: every frame they complete was received at this moment (or, from a
  // recording with times, when its index says).
  void take(std::span<const uint8_t> bytes) {
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    if (!firstRead_) {
      firstRead_ = now;
    }
    decoder_.feed(bytes, [this, now](const Frame& frame) {
      const uint64_t end = frame.offset + kFrameSize;
      if (record_ != nullptr) {
        record_->add(end, now - *firstRead_);
      }
      show(frame, recorded_ ? recorded_->at(end).value_or(recordedEnd()) : now);
    });
  }
  // The frames carry receive times: from a port, or from a recording's index.
  bool timed() const { return live_ || recorded_.has_value(); }
  bool enough() const { return options_.count != 0 && shown_ >= options_.count; }
  uint64_t shown() const { return shown_; }
  Decoder& decoder() { return decoder_; }
  const std::vector<Received>& received() const { return received_; }

 private:
  void show(const Frame& frame, double receivedAt) {
    if (enough()) {
      return;  // the rest of a read that went past --count
    }
    ++shown_;
    const HostView host{receivedAt, linePositions(frame, looksLikeEdgeMask(frame))};
    if (options_.csv) {
      if (!headerDone_) {
        std::puts(csvHeader().c_str());
        headerDone_ = true;
      }
      std::puts(csvLine(frame, host).c_str());
    } else if (options_.jsonl) {
      std::puts(jsonLine(frame, host).c_str());
    } else {
      std::puts(textLine(frame, host).c_str());
    }
    if (live_) {
      std::fflush(stdout);
    }
    if (!options_.waterfall.empty() || !options_.plot.empty()) {
      received_.push_back({frame, host});
    }
  }

  // A frame past the end of the index is placed at its last time.
  double recordedEnd() const { return recorded_->frames.empty() ? 0.0 : recorded_->frames.back().seconds; }

  const Options& options_;
  bool live_;
  std::optional<RecordingTimes> recorded_;
  TimesWriter* record_;
  std::optional<double> firstRead_;
  bool headerDone_ = false;
  uint64_t shown_ = 0;
  Decoder decoder_;
  std::vector<Received> received_;
};

int run(const Options& o) {
  checkOutputs(o, outputsOf(o));
  std::unique_ptr<SerialPort> serial;
  int in = STDIN_FILENO;
  if (!o.port.empty()) {
    serial = std::make_unique<SerialPort>(o.port);
    in = serial->fd();
  } else if (!o.input.empty() && o.input != "-") {
    in = ::open(o.input.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
      error("cannot open " + o.input + ": " + std::strerror(errno));
      return kExitError;
    }
  } else if (o.input.empty() && ::isatty(STDIN_FILENO)) {
    error("no input: give --port DEVICE, a recorded FILE, or pipe the stream into standard input");
    return kExitError;
  }
  std::optional<linecar::cli::OutputFile> record;
  std::optional<TimesWriter> recordTimes;
  if (!o.record.empty()) {
    record.emplace(o.record);
    recordTimes.emplace(o.record, "host");
  }
  std::optional<RecordingTimes> recorded;
  if (!o.input.empty() && o.input != "-") {
    recorded = readTimes(o.input);
  }
  if (o.edges || o.raw) {
    serial->write(o.edges ? "1" : "0");
  }

  linecar::cli::catchStopSignals();
  Session session(o, serial != nullptr, std::move(recorded), recordTimes ? &*recordTimes : nullptr);
  bool watchTerminal = serial != nullptr;  // typed lines resend console commands
  bool ended = false;
  std::string typed;
  std::vector<uint8_t> buffer(1 << 16);
  int status = 0;
  while (!linecar::cli::stopRequested() && !session.enough()) {
    pollfd fds[2] = {{in, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    const int ready = ::poll(fds, watchTerminal ? 2 : 1, 200);
    if (ready < 0) {
      if (errno == EINTR) {
        continue;
      }
      error(std::string("waiting for input: ") + std::strerror(errno));
      status = kExitError;
      break;
    }
    if (fds[0].revents != 0) {
      const ssize_t got = ::read(in, buffer.data(), buffer.size());
      if (got > 0) {
        const std::span<const uint8_t> bytes(buffer.data(), static_cast<std::size_t>(got));
        try {
          if (record) {
            record->write(bytes);
          }
          session.take(bytes);
          linecar::cli::checkStdout();  // a full disk or a closed pipe ends the run now, not at its end
        } catch (const OutputError& e) {
          error(e.what());
          status = kExitError;
          break;
        }
      } else if (got == 0 && !serial) {
        ended = true;
        break;
      } else if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
        continue;
      } else {
        error((serial
                   ? "lost the serial port " + o.port
                   : "reading " + (inputPath(o) == "/dev/stdin" ? std::string("standard input") : o.input)) +
              ": " + (got == 0 ? "hung up" : std::strerror(errno)));
        status = kExitError;
        break;
      }
    }
    if (watchTerminal && fds[1].revents != 0) {
      char text[256];
      const ssize_t got = ::read(STDIN_FILENO, text, sizeof text);
      if (got <= 0) {
        watchTerminal = false;
        continue;
      }
      typed.append(text, static_cast<std::size_t>(got));
      for (std::size_t eol; (eol = typed.find('\n')) != std::string::npos; typed.erase(0, eol + 1)) {
        const std::string line = typed.substr(0, eol);
        if (const std::optional<std::string> command = commandFor(line)) {
          serial->write(*command);
        } else if (!line.empty()) {
          error("'" + line + "' is no command: type 1 (or e) for the edge mask, 0 (or r) for the raw line");
        }
      }
    }
  }

  // What is left of a frame when the input ends or a stop signal comes is a cut frame either way; left over
  // after --count, it is only what was not needed.
  const bool stopped = linecar::cli::stopRequested() && status == 0 && !session.enough();
  const uint64_t cut = ended || stopped ? session.decoder().finish() : 0;
  const Counts& counts = session.decoder().counts();
  if (status == 0 && counts.goodFrames == 0) {
    error(fmt::format("no frame found in the {} bytes read", counts.bytes));
    status = kExitNoFrame;
  } else if (status == 0 && cut != 0) {
    error(fmt::format("{} in the middle of a frame ({} of {} bytes); the complete frames are kept",
                      ended ? "the input ends" : "stopped", cut, kFrameSize));
    status = kExitCutFrame;
  }
  const auto attempt = [&status](const auto& step) {
    try {
      step();
    } catch (const std::exception& e) {  // OutputError, or a picture it cannot make
      error(e.what());
      status = kExitError;
    }
  };
  const std::vector<Received>& received = session.received();
  const bool timed = session.timed();
  if (!o.waterfall.empty() && !received.empty()) {
    attempt([&] {
      const std::vector<std::string> pages = waterfallPages(o.waterfall, received.size(), o.pageFrames);
      checkOutputs(o, outputsOf(o, pages));
      writeWaterfall(o.waterfall, received, {o.pageFrames, timed});
      if (pages.size() > 1) {
        error(fmt::format("--waterfall: {} pages of {} frames, {} to {}", pages.size(), o.pageFrames,
                          pages.front(), pages.back()));
      }
    });
  }
  if (!o.plot.empty() && !received.empty()) {
    attempt([&] { writePlot(o.plot, received, timed); });
  }
  if (status !=
      kExitError) {  // a failure already reported (standard output's own, perhaps) is not told twice
    attempt([] { linecar::cli::checkStdout(); });
  }
  if (record) {
    attempt([&] { record->close(); });
    attempt([&] { recordTimes->close(); });
  }
  fmt::print(stderr, "{}\n", o.count != 0 ? summary(counts, session.shown()) : summary(counts));
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  CLI::App app{
      "Decodes the car's telemetry frames from its serial port, a recorded file or standard input.\n"
      "Text lines show the counter, odometry, steering, accelerometer (signed, 1/16 g a unit) and the "
      "camera\n"
      "line (pixel 0, the car's right, first; ' ' dark to '@' bright). A summary goes to standard error at\n"
      "the end or on Ctrl-C.\n"
      "Exit status: 0 done (also when stopped by Ctrl-C, SIGTERM or SIGHUP), 1 an input, port or output\n"
      "error, 2 the input ended in the middle of a frame, 3 no frame found, 64 unusable options.",
      "linecar-telemetry"};
  linecar::cli::style(app);
  app.add_option("FILE", o.input, "recorded stream to decode; '-' or nothing: standard input")
      ->check(linecar::cli::fileName());
  CLI::Option* port = app.add_option("--port", o.port, "serial device of the car, opened raw at 115200 8N1")
                          ->check(linecar::cli::fileName());
  app.add_flag("--list-ports", o.listPorts, "list the serial devices of this machine and exit");
  app.add_option("--record", o.record,
                 "keep every byte read in this file, to replay it later as FILE, and\n"
                 "each frame's receive time in FILE.times beside it")
      ->check(linecar::cli::fileName());
  CLI::Option* csv = app.add_flag("--csv", o.csv, "one CSV row per frame with every field");
  CLI::Option* jsonl = app.add_flag("--jsonl", o.jsonl, "one JSON object per line per frame");
  csv->excludes(jsonl);
  app.add_option("--waterfall", o.waterfall,
                 "write the camera lines as PNG pages, one row per frame, with the line\n"
                 "positions the car's own extraction finds, the steering beside them and a\n"
                 "time axis (seconds for a port or a recording with times, frames\n"
                 "otherwise); several pages are FILE-1.png, FILE-2.png, ...")
      ->check(linecar::cli::fileName());
  app.add_option("--page-frames", o.pageFrames, "frames (rows) on each page of the waterfall")
      ->check(linecar::cli::wholeBetween(1, 30000));
  app.add_option("--plot", o.plot,
                 "write steering, odometry and accelerometer over time as a PNG with axes and labels")
      ->check(linecar::cli::fileName());
  CLI::Option* edges =
      app.add_flag("--edges", o.edges,
                   "ask the car for the edge mask (sends \"1\"); while running, type 1 or 0 and Enter");
  CLI::Option* raw = app.add_flag("--raw", o.raw, "ask the car for the raw camera line (sends \"0\")");
  edges->excludes(raw);
  edges->needs(port);
  raw->needs(port);
  app.add_option("--count", o.count, "stop after showing this many frames; 0: no limit")
      ->check(linecar::cli::wholeAtLeast(uint64_t{0}));
  app.get_option("FILE")->excludes(port);
  CLI::Option* serve =
      app.add_option("--serve", o.serve,
                     "show the stream live in a browser at http://ADDR:PORT/ (ADDR 127.0.0.1 unless given)");
  serve->type_name("[ADDR:]PORT");
  serve->check([](const std::string& text) {
    try {
      parseListenAddress(text);
      return std::string();
    } catch (const ServeError& e) {
      return std::string(e.what());
    }
  });
  serve->excludes(csv)
      ->excludes(jsonl)
      ->excludes("--waterfall")
      ->excludes("--page-frames")
      ->excludes("--plot");
  serve->excludes("--count");
  app.add_option("--speed", o.speed, "with --serve, replay FILE this many times faster than it came")
      ->check(linecar::cli::moreThan(0))
      ->needs(serve);
  if (const std::optional<int> status = linecar::cli::parse(app, argc, argv)) {
    return *status;
  }

  if (o.listPorts) {
    const std::vector<std::string> ports = listSerialPorts();
    for (const std::string& p : ports) {
      fmt::print("{}\n", p);
    }
    if (ports.empty()) {
      fmt::print(stderr, "no serial device found\n");
    }
    return 0;
  }
  if (!o.serve.empty()) {
    return runServe({.listen = parseListenAddress(o.serve),
                     .port = o.port,
                     .input = o.input,
                     .record = o.record,
                     .speed = o.speed,
                     .command = o.edges ? std::optional('1')
                                : o.raw ? std::optional('0')
                                        : std::nullopt});
  }
  try {
    return run(o);
  } catch (const std::runtime_error& e) {  // SerialError, OutputError, TimesError
    error(e.what());
    return kExitError;
  }
}
