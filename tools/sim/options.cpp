#include "tools/sim/options.h"

#include <fmt/format.h>
#include <cctype>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "tools/cli/cli.h"

namespace linecar::sim {
namespace {

namespace cli = linecar::cli;

constexpr char kStuckPrefix[] = "stuck@";

// The longest model time an option may name, in words.
const std::string kLongest = fmt::format("{:g}", SimulatedCar::kMaxSeconds);

// A number of seconds of model time, 0 .. SimulatedCar::kMaxSeconds, or nothing.
std::optional<double> seconds(const std::string& text) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(value) || value < 0 ||
      value > SimulatedCar::kMaxSeconds) {
    return std::nullopt;
  }
  return value;
}

// Throws std::invalid_argument with the reason when the text is not one.
AccelerometerOption parseAccel(const std::string& text) {
  using Kind = AccelerometerOption::Kind;
  if (text == "ok") {
    return {Kind::Ok, 0};
  }
  if (text == "absent") {
    return {Kind::Absent, 0};
  }
  if (text.rfind(kStuckPrefix, 0) == 0) {
    if (const std::optional<double> at = seconds(text.substr(sizeof kStuckPrefix - 1))) {
      return {Kind::Stuck, *at};
    }
  }
  throw std::invalid_argument("must be ok, absent or stuck@SECONDS (a time of 0 to " + kLongest +
                              " s), not '" + text + "'");
}

CLI::Validator accelCheck() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        try {
          parseAccel(text);
        } catch (const std::invalid_argument& e) {
          return e.what();
        }
        return {};
      },
      "ok|absent|stuck@S");
}

CLI::Validator consoleCheck() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        try {
          parseConsole(text);
        } catch (const std::invalid_argument& e) {
          return e.what();
        }
        return {};
      },
      "T:BYTES");
}

std::string unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (i + 1 >= text.size()) {
      throw std::invalid_argument("ends in a lone backslash");
    }
    const char e = text[++i];
    if (e == 'n') {
      out += '\n';
    } else if (e == 'r') {
      out += '\r';
    } else if (e == '\\') {
      out += '\\';
    } else if (e == 'x' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      throw std::invalid_argument(std::string("has an unknown escape \\") + e +
                                  " (\\n, \\r, \\\\ and \\xNN are known)");
    }
  }
  return out;
}

}  // namespace

ConsoleInput parseConsole(const std::string& text) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos) {
    throw std::invalid_argument("must be TIME:BYTES (a model time in seconds, a colon, the bytes), not '" +
                                text + "'");
  }
  const std::optional<double> at = seconds(text.substr(0, colon));
  if (!at) {
    throw std::invalid_argument("must start with a finite time of 0 to " + kLongest + " seconds, not '" +
                                text + "'");
  }
  ConsoleInput input{*at, unescape(text.substr(colon + 1))};
  if (input.bytes.empty()) {
    throw std::invalid_argument("has no bytes after the colon: '" + text + "'");
  }
  return input;
}

std::string defaultTrack() {
  const std::vector<std::string> names = world::Track::names();
  for (const char* preferred : {"default", "race"}) {
    if (std::find(names.begin(), names.end(), preferred) != names.end()) {
      return preferred;
    }
  }
  return "oval";
}

void describeOptions(CLI::App& app, Options& o) {
  o.track = defaultTrack();
  app.description(
      "Runs the linecar firmware on a simulated track: the host build against the chip model, or the "
      "linecar_fw image in the emulator, with the board's devices, the world and an operator. Prints the lap "
      "table at the end. Exit status: 0 done, 1 an input or output failed, 2 the image faulted or no camera "
      "frame came, 3 the car "
      "left the track (without --keep-going), 64 unusable options, 128+N ended by signal N (the summary is "
      "printed and the files are complete).");
  cli::style(app);
  app.add_option_function<std::string>(
         "--firmware",
         [&o](const std::string& text) { o.firmware = text == "image" ? Firmware::Image : Firmware::Host; },
         "which firmware runs: the host build or the image")
      ->check(CLI::IsMember({"host", "image"}))
      ->default_str("host");
  app.add_option("--image", o.image, "the firmware image (ELF) for --firmware image")
      ->check(CLI::ExistingFile);
  app.add_option_function<std::string>(
         "--host-time",
         [&o](const std::string& text) {
           o.hostTime = text == "accesses" ? HostTime::Accesses : HostTime::ImageCycles;
         },
         "how the host build's code takes model time: image-cycles (each function's mean cycles of its own "
         "in the image, so its frames last as the image's) or accesses (register accesses only, the host "
         "core's rule)")
      ->check(CLI::IsMember({"image-cycles", "accesses"}))
      ->default_str("image-cycles");
  app.add_option(
      "--track", o.track,
      "a built-in track (" + fmt::format("{}", fmt::join(world::Track::names(), ", ")) + ") or a track file");
  app.add_option("--time", o.time, "seconds of model time to run at most")
      ->check(cli::moreThanAtMost(0, SimulatedCar::kMaxSeconds));
  app.add_option("--frames", o.frames, "stop after this many camera frames")
      ->check(cli::wholeAtLeast(1))
      ->default_str("no limit");
  app.add_option("--laps", o.laps, "stop after this many complete laps")
      ->check(cli::wholeAtLeast(1))
      ->default_str("no limit");
  CLI::Option* goAfter = app.add_option("--go-after", o.goAfter,
                                        "seconds after reset at which the operator presses the push-button")
                             ->check(cli::between(0, SimulatedCar::kMaxSeconds));
  app.add_flag("--no-button", o.noButton, "nobody presses the push-button to start the car")
      ->excludes(goAfter);
  app.add_option(
         "--restart-after", o.restartAfter,
         "once the car has driven, press the button again whenever both motors have been undriven for "
         "this many seconds (the firmware stops the car at the end of every turn)")
      ->check(cli::between(0, SimulatedCar::kMaxSeconds))
      ->default_str("nobody restarts");
  app.add_option(
         "--rc-drive", o.rcDrive,
         "hold the receiver's drive stick: pulses at 50 Hz with this high-to-low time ratio (the firmware "
         "drives forward for 0.08..0.105, in reverse for 0.0495..0.07)")
      ->check(cli::between(0.001, 1))
      ->default_str("silent");
  app.add_option("--rc-steer", o.rcSteer,
                 "hold the receiver's steering stick: pulses at 50 Hz with this ratio (0.05..0.1 steer, "
                 "0.075 straight)")
      ->check(cli::between(0.001, 1))
      ->default_str("silent");
  app.add_option_function<std::vector<std::string>>(
         "--console",
         [&o](const std::vector<std::string>& texts) {
           for (const std::string& text : texts) {
             o.console.push_back(parseConsole(text));
           }
         },
         "send console bytes at a model time: T:BYTES, for instance 2.5:1 (\\n, \\r, \\\\, \\xNN escapes; "
         "repeatable)")
      ->check(consoleCheck())
      ->default_str("[]");
  app.add_option_function<std::string>(
         "--accel", [&o](const std::string& text) { o.accel = parseAccel(text); },
         "the accelerometer: ok, absent (never answers), stuck@T (holds the I2C clock "
         "low from T seconds on)")
      ->check(accelCheck())
      ->default_str("ok");
  app.add_option(
         "--camera-noise", o.cameraNoise,
         "sensor noise per pixel and frame, standard deviation in brightness units (floor 0.85, line 0.12)")
      ->check(cli::between(0, 1));
  app.add_option("--light", o.light, "ambient light on the floor, 1 the reference light")
      ->check(cli::between(0.01, 10));
  app.add_option("--rc-glitch", o.rcGlitch, "receiver pulses a second that interference corrupts, on average")
      ->check(cli::between(0, 50));
  app.add_option("--seed", o.seed, "seed of every random source: camera noise, floor, glitches")
      ->check(cli::wholeAtLeast(uint64_t{0}));
  app.add_flag("--keep-going", o.keepGoing, "run on when the car leaves the track");
  app.add_flag("-q,--quiet", o.quiet, "no progress bar and no summary (the exit status tells)");
  app.add_flag("--frames-log", o.framesLog,
               "print one line per camera frame (its odometryL is the firmware's count since the steering "
               "decision last reset it, not the encoder's total)");
  app.add_option(
         "--gdb", o.gdbPort,
         "with --firmware image: serve GDB on 127.0.0.1:PORT (0: a free port, printed) and wait for it "
         "before the image's first instruction")
      ->check(cli::wholeBetween(0, 65535));
  app.add_flag("--serial-pty", o.serialPty,
               "offer UART1 as a pseudo-terminal paced at real time (its path is printed); linecar-telemetry "
               "--port PATH or a serial terminal connects to it");
  app.add_option("--picture", o.picture, "draw the track and the car's path into this PNG file")
      ->check(cli::fileName());
  app.add_option("--poses", o.poses, "write a CSV row per frame: time, pose, speed, steering, state")
      ->check(cli::fileName());
  app.add_option("--record", o.record,
                 "write the telemetry bytes of UART1 to this file as they are sent, and each\n"
                 "frame's model time to FILE.times beside it")
      ->check(cli::fileName());
  app.callback([&o] {
    if (o.gdbPort && o.firmware != Firmware::Image) {
      throw CLI::ValidationError(
          "--gdb", "needs --firmware image: the host build runs on this machine's own processor");
    }
  });
}

world::WorldConfig worldConfig(const Options& o) {
  world::WorldConfig config;
  config.track = world::Track::load(o.track);
  config.optics.noiseSigma = o.cameraNoise;
  config.optics.light = o.light;
  config.seed = o.seed;
  return config;
}

void setUpOperator(const Options& o, SimulatedCar& car) {
  world::Operator& person = car.person();
  if (!o.noButton) {
    person.pressButtonAt(o.goAfter);
  }
  if (o.restartAfter >= 0) {
    person.restartAfter(o.restartAfter);
  }
  if (o.rcDrive > 0) {
    person.holdDriveStick(o.rcDrive);
  }
  if (o.rcSteer > 0) {
    person.holdSteeringStick(o.rcSteer);
  }
  for (const ConsoleInput& input : o.console) {
    person.typeAt(input.seconds, input.bytes);
  }
  if (o.rcGlitch > 0) {
    person.glitch(o.rcGlitch, o.seed);
  }
}

void setUpFaults(const Options& o, SimulatedCar& car) {
  switch (o.accel.kind) {
    case AccelerometerOption::Kind::Ok:
      break;
    case AccelerometerOption::Kind::Absent:
      car.accelerometer().setFault(board::Mma8451::Fault::Absent);
      break;
    case AccelerometerOption::Kind::Stuck:
      car.at(o.accel.stuckAt, [&car] { car.accelerometer().setFault(board::Mma8451::Fault::StuckBus); });
      break;
  }
}

}  // namespace linecar::sim
