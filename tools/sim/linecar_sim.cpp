// linecar-sim: the car on a track. The firmware starts as from reset, either the host build against the
// chip model or the linecar_fw image in the emulator, with every device of the board wired, the world
// closing the loop from the servo and motors to the camera and the wheel encoder, and an operator beside
// the track. At the end it prints the lap table; on request it draws the run, writes the car's poses and
// records the telemetry, or offers UART1 as a pseudo-terminal.
#include <unistd.h>

#include <csignal>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <numbers>
#include <optional>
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
#include "tools/telemetry/recording_times.h"

namespace {

using namespace linecar::sim;
namespace cli = linecar::cli;

constexpr int kExitIo = 1;
constexpr int kExitFirmwareFault = 2;
constexpr int kExitOffTrack = 3;
constexpr size_t kTelemetryFrame = 157;
// How often a stop request is looked for when no camera frame comes (a firmware that stalls): 10 ms.
constexpr uint64_t kStopWatchCycles = chip::kBusHz / 100;

void fail(const std::string& message) {
  fmt::print(stderr, "linecar-sim: {}\n", message);
}

// Any of the four wheels beyond a border line by more than the line's width.
bool wheelOffTrack(const world::Track& track, const world::Car& car) {
  for (const world::Vec2& wheel : car.wheels()) {
    if (track.offTrack(wheel)) {
      return true;
    }
  }
  return false;
}

FrameState snapshot(SimulatedCar& car, int frame) {
  const world::ClosedLoop& loop = car.loop();
  const world::Car& body = loop.car();
  FrameState s;
  s.frame = frame;
  s.time = car.seconds();
  s.pose = body.pose();
  s.speed = body.speed();
  s.distance = body.distance();
  s.servoPulse = loop.servo().pulseSeconds();
  s.driveLeft = loop.motors().drive(board::MotorDriver::Motor::Left);
  s.driveRight = loop.motors().drive(board::MotorDriver::Motor::Right);
  s.firmware = car.firmware();
  s.steering = s.firmware.steering;
  const double c = std::cos(s.pose.heading), sn = std::sin(s.pose.heading);
  const double half = body.figures().wheelbase / 2;
  s.place = loop.track().place(world::Vec2{s.pose.position.x + half * c, s.pose.position.y + half * sn});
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

std::unique_ptr<FirmwareRunner> makeRunner(const Options& o) {
  if (o.firmware == "image") {
    return std::make_unique<ImageRunner>(o.image);
  }
  return std::make_unique<HostRunner>();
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
  explicit Recording(const std::string& path) {
    if (!path.empty()) {
      file_ = std::make_unique<cli::OutputFile>(path);
      times_ = std::make_unique<telemetry::TimesWriter>(path, "model");
    }
  }
  cli::OutputFile* file() { return file_.get(); }
  void take(const board::HostSerial& serial) {
    const std::vector<chip::SerialByte>& bytes = serial.received();
    if (!file_ || written_ == bytes.size()) {
      return;
    }
    std::vector<uint8_t> fresh;
    fresh.reserve(bytes.size() - written_);
    for (size_t i = written_; i < bytes.size(); ++i) {
      fresh.push_back(bytes[i].value);
    }
    file_->write(fresh);
    // Each frame's time: the model time at which its last byte left the line.
    for (size_t end = (written_ / kTelemetryFrame + 1) * kTelemetryFrame; end <= bytes.size();
         end += kTelemetryFrame) {
      times_->add(end, static_cast<double>(bytes[end - 1].end) / static_cast<double>(chip::kBusHz));
    }
    written_ = bytes.size();
  }
  // Frames kept.
  uint64_t finish() {
    if (!file_) {
      return 0;
    }
    const uint64_t frames = file_->written() / kTelemetryFrame;
    file_->truncate(frames * kTelemetryFrame);
    file_->close();
    times_->close(frames * kTelemetryFrame);
    return frames;
  }

 private:
  std::unique_ptr<cli::OutputFile> file_;
  std::unique_ptr<telemetry::TimesWriter> times_;  // FILE.times beside it
  size_t written_ = 0;
};

std::string endReason(const Options& o, const RunRecord& record, bool faulted) {
  if (faulted) {
    return "the firmware faulted";
  }
  if (cli::stopRequested()) {
    return cli::stopSignal() == SIGINT ? "interrupted (SIGINT)" : "stopped (SIGTERM)";
  }
  if (record.offTrackAt() && !o.keepGoing) {
    return fmt::format("off track at {:.2f} s", *record.offTrackAt());
  }
  if (o.laps > 0 && record.laps().completeLaps() >= o.laps) {
    return fmt::format("{} lap(s) done", o.laps);
  }
  if (o.frames > 0 && record.frames() >= o.frames) {
    return fmt::format("{} frame(s) done", o.frames);
  }
  return fmt::format("{:g} s of model time done", o.time);
}

// One run from reset. A debugger's reset ends it with emu::ResetRequest; the server `gdb` outlives it.
int runFromReset(const Options& o, std::unique_ptr<emu::GdbServer>& gdb) {
  // Every output is checked before the run, so a long run does not end in vain.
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
  world::WorldConfig config = worldConfig(o);
  SimulatedCar car(makeRunner(o), config);
  struct Release {
    emu::GdbServer* server;
    ~Release() {
      if (server != nullptr) {
        server->release();  // the emulator goes with the car
      }
    }
  } release{nullptr};
  if (o.gdbPort) {
    emu::Emulator& emulator = static_cast<ImageRunner&>(car.runner()).emulator();
    if (gdb) {
      gdb->attach(emulator);
    } else {
      gdb = emu::GdbServer::serveAndWait(emulator, static_cast<uint16_t>(*o.gdbPort), "linecar-sim");
      gdb->allowReset();
    }
    release.server = gdb.get();
  }
  const world::Track& track = car.loop().track();
  Recording recording(o.record);
  std::unique_ptr<cli::OutputFile> poses =
      o.poses.empty() ? nullptr : std::make_unique<cli::OutputFile>(o.poses);
  RunRecord record(track, car.loop().car().figures(), poses.get());
  setUpOperator(o, car);
  setUpFaults(o, car);
  std::unique_ptr<board::SerialPty> pty;
  if (o.serialPty) {
    pty = std::make_unique<board::SerialPty>(car.chip(), car.serial());
    fmt::print("serial port {}\n", pty->path());
    cli::checkStdout();
  }

  cli::catchStopSignals();
  Progress progress(!o.quiet && !o.framesLog);
  std::exception_ptr failure;
  car.onFrame([&](int frame) {
    try {
      const FrameState state = snapshot(car, frame);
      record.add(state);
      recording.take(car.serial());
      if (o.framesLog) {
        printFrame(state);
      }
      progress.update(doneFraction(o, car, record),
                      fmt::format("{:.1f} of {:g} s  {} lap(s)  {} frames", state.time, o.time,
                                  record.laps().completeLaps(), frame));
      if ((o.frames > 0 && frame >= o.frames) || (o.laps > 0 && record.laps().completeLaps() >= o.laps) ||
          (record.offTrackAt() && !o.keepGoing) || cli::stopRequested()) {
        car.stop();
      }
    } catch (...) {
      failure = std::current_exception();
      car.stop();
    }
  });

  // Ctrl-C ends the run even when no camera frame comes to look for it.
  std::function<void()> lookForStop;
  chip::Event stopWatch([&lookForStop] { lookForStop(); });
  lookForStop = [&] {
    car.chip().clock().schedule(stopWatch, car.chip().now() + kStopWatchCycles);
    if (cli::stopRequested()) {
      car.runner().endRun();
    }
  };
  car.chip().clock().schedule(stopWatch, kStopWatchCycles);

  const auto wallStart = std::chrono::steady_clock::now();
  bool faulted = false;
  try {
    car.run(o.time);
  } catch (const emu::Fault& fault) {
    progress.finish();
    fail(std::string("the run stopped: ") + fault.what());
    faulted = true;
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  progress.finish();
  if (failure) {
    std::rethrow_exception(failure);
  }
  recording.take(car.serial());
  const uint64_t recorded = recording.finish();
  if (poses) {
    poses->close();
  }
  const std::string title =
      fmt::format("{} on {}: {:.1f} s, {} lap(s)", o.firmware == "image" ? "The image" : "The host build",
                  o.track, car.seconds(), record.laps().completeLaps());
  if (!o.picture.empty()) {
    cli::OutputFile picture(o.picture);
    picture.write(drawPicture(record.picture(track, title)));
    picture.close();
  }

  if (!o.quiet) {
    const world::LapTable& laps = record.laps();
    fmt::print(
        "linecar-sim: {} on {}: {:.2f} s of model time, {} frames, {} lap(s) complete, {} stop(s), {}\n",
        car.runner().name(), o.track, car.seconds(), record.frames(), laps.completeLaps(), record.stops(),
        record.offTrackAt() ? fmt::format("off track at {:.2f} s", *record.offTrackAt()) : "on track");
    fmt::print("ended: {}\n\n{}", endReason(o, record, faulted), laps.text());
    fmt::print("\noperator: {} button press(es), {} receiver glitch(es)\n", car.person().presses(),
               car.person().glitches());
    if (!o.picture.empty()) {
      fmt::print("picture: {}\n", o.picture);
    }
    if (!o.poses.empty()) {
      fmt::print("poses: {} ({} rows)\n", o.poses, record.frames());
    }
    if (!o.record.empty()) {
      fmt::print("telemetry: {} ({} frames of 157 bytes)\n", o.record, recorded);
    }
    if (pty) {
      fmt::print("serial port: {} bytes out ({} dropped), {} bytes in\n", pty->bytesOut(),
                 pty->bytesDropped(), pty->bytesIn());
    }
    fmt::print("wall time {:.2f} s: {:.1f} x real time\n", wall, car.seconds() / wall);
  }
  cli::checkStdout();
  if (faulted) {
    return kExitFirmwareFault;
  }
  if (record.frames() == 0 && !cli::stopRequested()) {
    fail(fmt::format("the firmware made no camera frame in {:.2f} s of model time", car.seconds()));
    return kExitFirmwareFault;
  }
  if (cli::stopRequested()) {
    return 128 + cli::stopSignal();
  }
  if (record.offTrackAt() && !o.keepGoing) {
    return kExitOffTrack;
  }
  return 0;
}

// A debugger's `monitor reset` starts the run again with a fresh chip, car and world, as a power-on would:
// the outputs are written afresh too.
int run(const Options& o) {
  std::unique_ptr<emu::GdbServer> gdb;
  for (;;) {
    try {
      return runFromReset(o, gdb);
    } catch (const emu::ResetRequest&) {
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  CLI::App app;
  describeOptions(app, options);
  if (const std::optional<int> status = cli::parse(app, argc, argv)) {
    return *status;
  }
  if (options.gdbPort && options.firmware != "image") {
    fail("--gdb needs --firmware image: the host build runs on this machine's own processor");
    return cli::kExitUsage;
  }
  try {
    return run(options);
  } catch (const world::TrackError& e) {
    fail(e.what());
    return kExitIo;
  } catch (const std::exception& e) {
    fail(e.what());
    return kExitIo;
  }
}
