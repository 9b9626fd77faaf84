// linecar-sim's command line, and how its options set up the world, the operator and the faults.
#ifndef LINECAR_TOOLS_SIM_OPTIONS_H
#define LINECAR_TOOLS_SIM_OPTIONS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/host/host_runner.h"
#include "sim/host/simulated_car.h"
#include "tools/cli/cli.h"

namespace linecar::host {

// Which firmware runs: the host build against the chip model, or the image in the emulator.
enum class Firmware { Host, Image };

// The accelerometer's part in a run: it answers, never answers, or holds the I2C clock low from a time on.
struct AccelerometerOption {
  enum class Kind { Ok, Absent, Stuck };
  Kind kind = Kind::Ok;
  double stuckAt = 0;  // s of model time, for Stuck
};

// A console option's parts: "T:BYTES", the bytes with \n, \r, \\ and \xNN escapes.
struct ConsoleInput {
  double seconds = 0;
  std::string bytes;
};

struct Options {
  Firmware firmware = Firmware::Host;
  std::string image = LINECAR_FW_IMAGE_PATH;
  HostTime hostTime = HostTime::ImageCycles;  // of the host build
  std::string track;   // the default track: "default" or "race" when built in, else "oval"
  double time = 60.0;  // s of model time at most
  int frames = 0;      // 0: no limit
  int laps = 0;        // 0: no limit
  double goAfter = 0.05;
  bool noButton = false;
  double restartAfter = -1;         // < 0: nobody restarts the car
  double rcDrive = 0, rcSteer = 0;  // 0: the stick's channel stays silent
  std::vector<ConsoleInput> console;
  AccelerometerOption accel;
  double cameraNoise = world::CameraOptics{}.noiseSigma;
  double light = world::CameraOptics{}.light;
  double rcGlitch = 0;
  uint64_t seed = 1;
  bool keepGoing = false;
  bool quiet = false;
  bool framesLog = false;
  bool serialPty = false;
  std::optional<int> gdbPort;  // --firmware image: serve GDB on this loopback port
  std::string picture, poses, record;
};

// Throws std::invalid_argument with the reason when the text is not one.
ConsoleInput parseConsole(const std::string& text);

std::string defaultTrack();
void describeOptions(CLI::App& app, Options& options);
world::WorldConfig worldConfig(const Options& options);
void setUpOperator(const Options& options, SimulatedCar& car);
void setUpFaults(const Options& options, SimulatedCar& car);

}  // namespace linecar::host

#endif
