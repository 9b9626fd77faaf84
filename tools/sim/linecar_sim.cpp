// linecar-sim: the car on a track. The firmware starts as from reset, either the host build against the
// chip model or the linecar_fw image in the emulator, with every device of the board wired, the world
// closing the loop from the servo and motors to the camera and the wheel encoder, and an operator beside
// the track. At the end it prints the lap table; on request it draws the run, writes the car's poses and
// records the telemetry, or offers UART1 as a pseudo-terminal.
#include <unistd.h>

#include <csignal>

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <numbers>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "emu/emulator.h"
#include "emu/gdb_server.h"
#include "sim/board/serial_pty.h"
#include "sim/chip/clock.h"
#include "sim/host/host_runner.h"
#include "sim/host/image_runner.h"
#include "sim/host/simulated_car.h"
#include "tools/cli/cli.h"
#include "tools/cli/output_file.h"
#include "tools/cli/stop_signal.h"
#include "tools/sim/options.h"
#include "tools/sim/picture.h"
#include "tools/sim/progress.h"
#include "tools/sim/run_record.h"
#include "tools/telemetry/frame.h"
#include "tools/telemetry/recording_times.h"

namespace {

using namespace linecar::host;
namespace cli = linecar::cli;

constexpr int kExitIo = 1;
constexpr int kExitFirmwareFault = 2;
constexpr int kExitOffTrack = 3;
// How often a stop request is looked for when no camera frame comes (a firmware that stalls): 10 ms.
constexpr uint64_t kStopWatchCycles = linecar::chip::kBusHz / 100;

void fail(const std::string& message) {
  fmt::print(stderr, "linecar-sim: {}\n", message);
}

// Any of the four wheels beyond a border line by more than the line's width.
bool wheelOffTrack(const linecar::world::Track& track, const linecar::world::Car& car) {
  for (const linecar::world::Vec2& wheel : car.wheels()) {
    if (track.offTrack(wheel)) {
      return true;
    }
  }
  return false;
}

FrameState snapshot(SimulatedCar& car, int frame) {
  const linecar::world::ClosedLoop& loop = car.loop();
  const linecar::world::Car& body = loop.car();
  FrameState s;
  s.frame = frame;
  s.time = car.seconds();
  s.pose = body.pose();
  s.speed = body.speed();
  s.distance = body.distance();
  s.servoPulse = loop.servo().pulseSeconds();
  s.driveLeft = loop.motors().drive(linecar::board::MotorDriver::Motor::Left);
  s.driveRight = loop.motors().drive(linecar::board::MotorDriver::Motor::Right);
  s.firmware = car.firmware();
  s.steering = s.firmware.logSteer;
  const double c = std::cos(s.pose.heading), sn = std::sin(s.pose.heading);
  const double half = body.figures().wheelbase / 2;
  s.place =
      loop.track().place(linecar::world::Vec2{s.pose.position.x + half * c, s.pose.position.y + half * sn});
  s.offTrack = wheelOffTrack(loop.track(), body);
  return s;
}

// odometryL is the firmware's count since its steering decision last reset it, not the encoder's total.
void printFrame(const FrameState& s) {
  fmt::print(
      "frame {:4}  t {:9.2f} ms  state {:<5} segment {}  steering {:+4}  servo {:7.1f} us  "
      "motors L {:+.2f} R {:+.2f}  odometryL {:4}  car x {:6.3f} y {:6.3f} heading {:6.1f} deg  "
      "speed {:.2f} m/s  along {:6.2f} off {:+.3f}\n",
      s.frame, s.time * 1e3, trackStateName(s.firmware.stat), s.firmware.segment, s.steering,
      s.servoPulse * 1e6, s.driveLeft, s.driveRight, s.firmware.odometryL, s.pose.position.x,
      s.pose.position.y, s.pose.heading * 180.0 / std::numbers::pi, s.speed, s.place.along, s.place.offset);
}

// The firmware that runs, and the image's emulator when it is the image (for --gdb).
struct FirmwareChoice {
  std::unique_ptr<FirmwareRunner> runner;
  linecar::emu::Emulator* emulator = nullptr;
};

FirmwareChoice makeFirmware(const Options& o) {
  if (o.firmware == Firmware::Image) {
    auto image = std::make_unique<ImageRunner>(o.image);
    linecar::emu::Emulator* emulator = &image->emulator();
    return {std::move(image), emulator};
  }
  return {std::make_unique<HostRunner>(o.hostTime), nullptr};
}

const char* firmwareTitle(Firmware firmware) {
  return firmware == Firmware::Image ? "The image" : "The host build";
}

// Whichever of the limits is nearest to being reached, as a fraction.
double doneFraction(const Options& o, const SimulatedCar& car, const RunRecord& record) {
  double done = car.seconds() / o.time;
  if (o.frames > 0) {
    done = std::max(done, static_cast<double>(record.frames()) / o.frames);
  }
  if (o.laps > 0) {
    done = std::max(done, static_cast<double>(record.laps().completeLaps()) / o.laps);
  }
  return done;
}

// The recording, written as it is produced; it ends at its last whole frame.
class Recording {
 public:
  Recording(const std::string& path, const linecar::board::HostSerial& serial) : cut_(serial) {
    if (!path.empty()) {
      file_ = std::make_unique<cli::OutputFile>(path);
      times_ = std::make_unique<linecar::telemetry::TimesWriter>(path, "model");
    }
  }
  // Writes what the serial line carried since the last take, and the time of each frame it completed.
  void take() {
    const std::span<const linecar::chip::SerialByte> fresh = cut_.take();
    if (!file_ || fresh.empty()) {
      return;
    }
    const uint64_t before = file_->written();
    file_->write(linecar::board::byteValues(fresh));
    // Each frame's time: the model time at which its last byte left the line.
    for (uint64_t end = (before / linecar::telemetry::kFrameSize + 1) * linecar::telemetry::kFrameSize;
         end <= before + fresh.size(); end += linecar::telemetry::kFrameSize) {
      times_->add(
          end, static_cast<double>(fresh[end - 1 - before].end) / static_cast<double>(linecar::chip::kBusHz));
    }
  }
  // Frames kept.
  uint64_t finish() {
    if (!file_) {
      return 0;
    }
    const uint64_t frames = file_->written() / linecar::telemetry::kFrameSize;
    file_->truncate(frames * linecar::telemetry::kFrameSize);
    file_->close();
    times_->close(frames * linecar::telemetry::kFrameSize);
    return frames;
  }

 private:
  linecar::board::TelemetryCut cut_;
  std::unique_ptr<cli::OutputFile> file_;
  std::unique_ptr<linecar::telemetry::TimesWriter> times_;  // FILE.times beside it
};

// How a run ends: the reason the summary gives, the exit status, and what standard error says when the
// firmware failed without a fault.
struct Ending {
  std::string reason;
  int status = 0;
  std::string error;
};

std::string signalReason(int signal) {
  switch (signal) {
    case SIGINT:
      return "interrupted (SIGINT)";
    case SIGHUP:
      return "hung up (SIGHUP)";
    default:
      return "stopped (SIGTERM)";
  }
}

// The stop rule: what ends the run now, or nothing while it goes on.
std::optional<Ending> ending(const Options& o, const RunRecord& record, bool faulted) {
  if (faulted) {
    return Ending{"the firmware faulted", kExitFirmwareFault, {}};
  }
  if (cli::stopRequested()) {
    return Ending{signalReason(cli::stopSignal()), 128 + cli::stopSignal(), {}};
  }
  if (record.offTrackAt() && !o.keepGoing) {
    return Ending{fmt::format("off track at {:.2f} s", *record.offTrackAt()), kExitOffTrack, {}};
  }
  if (o.laps > 0 && record.laps().completeLaps() >= o.laps) {
    return Ending{fmt::format("{} lap(s) done", o.laps), 0, {}};
  }
  if (o.frames > 0 && record.frames() >= o.frames) {
    return Ending{fmt::format("{} frame(s) done", o.frames), 0, {}};
  }
  return std::nullopt;
}

// The end of a run that nothing stopped: its model time is spent.
Ending timeSpent(const Options& o, const RunRecord& record, double seconds) {
  Ending end{fmt::format("{:g} s of model time done", o.time), 0, {}};
  if (record.frames() == 0) {
    end.status = kExitFirmwareFault;
    end.error = fmt::format("the firmware made no camera frame in {:.2f} s of model time", seconds);
  }
  return end;
}

// Every output is checked before the run, so a long run does not end in vain.
void checkOutputs(const Options& o) {
  std::vector<std::pair<std::string, std::string>> outputs;
  for (const auto& [what, path] :
       {std::pair{"--picture", o.picture}, std::pair{"--poses", o.poses}, std::pair{"--record", o.record}}) {
    if (!path.empty()) {
      cli::checkOutputPath(path, what);
      cli::refuseSameFile(o.track, path, what);
      cli::refuseSameFile(o.image, path, what);
      outputs.emplace_back(what, path);
    }
  }
  cli::refuseSharedOutputs(outputs);
}

// One run of linecar-sim from reset: the car, what it writes as it goes, and the summary at the end. A
// debugger's reset ends it with linecar::emu::ResetRequest; the debugger's server, `gdb`, outlives it.
class SimRun {
 public:
  SimRun(const Options& o, std::unique_ptr<linecar::emu::GdbServer>& gdb)
      : o_(o),
        gdb_(gdb),
        firmware_(makeFirmware(o)),
        car_(std::move(firmware_.runner), worldConfig(o)),
        recording_(o.record, car_.serial()),
        poses_(o.poses.empty() ? nullptr : std::make_unique<cli::OutputFile>(o.poses)),
        record_(car_.loop().track(), car_.loop().car().figures(), poses_.get()),
        progress_(!o.quiet && !o.framesLog) {
    setUpOperator(o, car_);
    setUpFaults(o, car_);
  }

  ~SimRun() {
    if (o_.gdbPort && gdb_) {
      gdb_->release();  // the emulator goes with the car
    }
  }
  SimRun(const SimRun&) = delete;
  SimRun& operator=(const SimRun&) = delete;

  // Runs the car until the stop rule or its model time ends it; returns the exit status.
  int run() {
    serveGdb();
    std::unique_ptr<linecar::board::SerialPty> pty;
    if (o_.serialPty) {
      pty = std::make_unique<linecar::board::SerialPty>(car_.chip(), car_.serial());
      fmt::print("serial port {}\n", pty->path());
      cli::checkStdout();
    }
    cli::catchStopSignals();
    watchFrames();
    // Ctrl-C ends the run even when no camera frame comes to look for it.
    linecar::chip::Event stopWatch([this, &stopWatch] {
      car_.chip().clock().schedule(stopWatch, car_.chip().now() + kStopWatchCycles);
      if (ending(o_, record_, false)) {
        car_.runner().endRun();
      }
    });
    car_.chip().clock().schedule(stopWatch, kStopWatchCycles);

    const auto wallStart = std::chrono::steady_clock::now();
    const bool faulted = drive();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    const uint64_t recorded = finishFiles();
    const Ending end = ending(o_, record_, faulted).value_or(timeSpent(o_, record_, car_.seconds()));
    if (!o_.quiet) {
      printSummary(end, recorded, pty.get(), wall);
    }
    cli::checkStdout();
    if (!end.error.empty()) {
      fail(end.error);
    }
    return end.status;
  }

 private:
  // The first run serves the debugger and waits for it; a run after a reset attaches it to the new emulator.
  void serveGdb() {
    if (!o_.gdbPort) {
      return;
    }
    if (!firmware_.emulator) {
      throw std::logic_error("--gdb without the image's emulator");
    }
    if (gdb_) {
      gdb_->attach(*firmware_.emulator);
      return;
    }
    gdb_ = linecar::emu::GdbServer::serveAndWait(*firmware_.emulator, static_cast<uint16_t>(*o_.gdbPort),
                                                 "linecar-sim");
    gdb_->allowReset();
  }

  void watchFrames() {
    car_.onFrame([this](int frame) {
      try {
        const FrameState state = snapshot(car_, frame);
        record_.add(state);
        recording_.take();
        if (o_.framesLog) {
          printFrame(state);
        }
        if (progress_.due()) {
          progress_.update(doneFraction(o_, car_, record_),
                           fmt::format("{:.1f} of {:g} s  {} lap(s)  {} frames", state.time, o_.time,
                                       record_.laps().completeLaps(), frame));
        }
        if (ending(o_, record_, false)) {
          car_.stop();
        }
      } catch (...) {
        failure_ = std::current_exception();
        car_.stop();
      }
    });
  }

  // True if the firmware faulted.
  bool drive() {
    bool faulted = false;
    try {
      car_.run(o_.time);
    } catch (const linecar::emu::Fault& fault) {
      progress_.finish();
      fail(std::string("the run stopped: ") + fault.what());
      faulted = true;
    }
    progress_.finish();
    if (failure_) {
      std::rethrow_exception(failure_);
    }
    return faulted;
  }

  // Closes the recording and the poses and draws the picture; returns the frames recorded.
  uint64_t finishFiles() {
    recording_.take();
    const uint64_t recorded = recording_.finish();
    if (poses_) {
      poses_->close();
    }
    if (!o_.picture.empty()) {
      const std::string title = fmt::format("{} on {}: {:.1f} s, {} lap(s)", firmwareTitle(o_.firmware),
                                            o_.track, car_.seconds(), record_.laps().completeLaps());
      cli::OutputFile picture(o_.picture);
      picture.write(drawPicture(record_.picture(car_.loop().track(), title)));
      picture.close();
    }
    return recorded;
  }

  void printSummary(const Ending& end, uint64_t recorded, const linecar::board::SerialPty* pty, double wall) {
    const linecar::world::LapTable& laps = record_.laps();
    fmt::print(
        "linecar-sim: {}{} on {}: {:.2f} s of model time, {} frames, {} lap(s) complete, {} stop(s), {}\n",
        car_.runner().name(),
        o_.firmware == Firmware::Image ? " (unicorn " + linecar::emu::Emulator::unicornVersion() + ")" : "",
        o_.track, car_.seconds(), record_.frames(), laps.completeLaps(), record_.stops(),
        record_.offTrackAt() ? fmt::format("off track at {:.2f} s", *record_.offTrackAt()) : "on track");
    fmt::print("ended: {}\n\n{}", end.reason, laps.text());
    fmt::print("\noperator: {} button press(es), {} receiver glitch(es)\n", car_.person().presses(),
               car_.person().glitches());
    if (!o_.picture.empty()) {
      fmt::print("picture: {}\n", o_.picture);
    }
    if (!o_.poses.empty()) {
      fmt::print("poses: {} ({} rows)\n", o_.poses, record_.frames());
    }
    if (!o_.record.empty()) {
      fmt::print("telemetry: {} ({} frames of {} bytes)\n", o_.record, recorded,
                 linecar::telemetry::kFrameSize);
    }
    if (pty) {
      fmt::print("serial port: {} bytes out ({} dropped), {} bytes in\n", pty->bytesOut(),
                 pty->bytesDropped(), pty->bytesIn());
    }
    fmt::print("wall time {:.2f} s: {:.1f} x real time\n", wall, car_.seconds() / wall);
  }

  const Options& o_;
  std::unique_ptr<linecar::emu::GdbServer>& gdb_;
  FirmwareChoice firmware_;  // its runner is the car's
  SimulatedCar car_;
  Recording recording_;
  std::unique_ptr<cli::OutputFile> poses_;
  RunRecord record_;
  Progress progress_;
  std::exception_ptr failure_;
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  CLI::App app;
  describeOptions(app, options);
  if (const std::optional<int> status = cli::parse(app, argc, argv)) {
    return *status;
  }
  try {
    // A debugger's `monitor reset` starts the run again with a fresh chip, car and world, as a power-on
    // would: the outputs are written afresh too.
    std::unique_ptr<linecar::emu::GdbServer> gdb;
    for (;;) {
      try {
        checkOutputs(options);
        return SimRun(options, gdb).run();
      } catch (const linecar::emu::ResetRequest&) {
      }
    }
  } catch (const std::exception& e) {
    fail(e.what());
    return kExitIo;
  }
}
