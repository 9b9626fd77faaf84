// Where this firmware can drive: the host firmware from reset on a grid of world figures and tracks, with an
// operator who presses the push-button half a second after every stop, and which combinations complete laps.
//   bench_world_sweep                 the sweep: each figure varied about the calibrated car, on each track
//   bench_world_sweep --turns         the turn segment's first pass, left and right, against encoder
//                                     resolution and wheel angle (the calibration of edges per metre)
//   bench_world_sweep --track oval --set lookahead=0.5 --set edgesPerMetre=120   one run, in detail
// Runs go to child processes, --jobs at a time, since the firmware's globals allow one car per process.
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "sim/host/firmware_runner.h"
#include "tests/support/world_drive.h"
#include "tools/cli/cli.h"

namespace {

using linecar::test::DriveOptions;
using linecar::test::DriveResult;
using world::CarFigures;
using world::WorldConfig;

constexpr double kDegree = 180.0 / std::numbers::pi;

// The figures a run may set, by name.
double* figure(WorldConfig& config, const std::string& name) {
  static const std::map<std::string, double CarFigures::*> car{
      {"wheelbase", &CarFigures::wheelbase},         {"maxSteer", &CarFigures::maxSteer},
      {"topSpeed", &CarFigures::topSpeed},           {"motorTau", &CarFigures::motorTau},
      {"edgesPerMetre", &CarFigures::edgesPerMetre}, {"lookahead", &CarFigures::lookahead},
      {"fieldWidth", &CarFigures::fieldWidth}};
  static const std::map<std::string, double world::CameraOptics::*> optics{
      {"blur", &world::CameraOptics::blurSamples},
      {"falloff", &world::CameraOptics::falloff},
      {"light", &world::CameraOptics::light},
      {"unevenness", &world::CameraOptics::floorUnevenness},
      {"noise", &world::CameraOptics::noiseSigma}};
  if (const auto c = car.find(name); c != car.end()) {
    return &(config.car.*(c->second));
  }
  if (const auto o = optics.find(name); o != optics.end()) {
    return &(config.optics.*(o->second));
  }
  return nullptr;
}

struct Job {
  std::string label;
  std::function<std::string()> run;  // in the child; returns one line of the table
};

// Runs the jobs in child processes, `jobs` at a time, and prints their lines in order.
void runAll(const std::vector<Job>& all, int jobs) {
  struct Child {
    pid_t pid;
    int fd;
    size_t index;
  };
  std::vector<std::string> lines(all.size());
  std::vector<Child> running;
  size_t next = 0, printed = 0;
  std::vector<bool> done(all.size(), false);
  while (printed < all.size()) {
    while (next < all.size() && static_cast<int>(running.size()) < jobs) {
      int fds[2];
      if (pipe(fds) != 0) {
        std::perror("pipe");
        std::exit(1);
      }
      std::fflush(stdout);
      const pid_t pid = fork();
      if (pid == 0) {
        close(fds[0]);
        const std::string line = all[next].run();
        if (write(fds[1], line.data(), line.size()) < 0) {
          _exit(1);
        }
        _exit(0);
      }
      close(fds[1]);
      running.push_back(Child{pid, fds[0], next++});
    }
    // Collect the oldest child first, so that lines come out in order.
    Child child = running.front();
    running.erase(running.begin());
    std::string line;
    char buffer[4096];
    for (ssize_t n; (n = read(child.fd, buffer, sizeof buffer)) > 0;) {
      line.append(buffer, static_cast<size_t>(n));
    }
    close(child.fd);
    int status = 0;
    waitpid(child.pid, &status, 0);
    lines[child.index] = line.empty() ? all[child.index].label + " | (run failed)" : line;
    done[child.index] = true;
    while (printed < all.size() && done[printed]) {
      std::printf("%s\n", lines[printed].c_str());
      std::fflush(stdout);
      ++printed;
    }
  }
}

std::string describe(const DriveResult& r) {
  char line[512];
  double worstTurn = 0.0;
  int passes = 0;
  for (const auto& s : r.segments) {
    if (s.segment == 1) {
      passes = std::max(passes, s.passes);
      worstTurn = std::fmax(worstTurn, std::fabs(s.firstPass));
    }
  }
  std::snprintf(line, sizeof line,
                "%4d | %-9s | %6.1f m | %4.0f cm | %5d | %4d (%d passes, %3.0f deg) | %5d | %5d | seg %d %s",
                r.laps, r.end.c_str(), r.progress, r.worstOffset * 100, r.crossings(), r.turns(), passes,
                worstTurn * kDegree, r.stops, r.presses, r.mode, linecar::sim::trackStateName(r.trackState));
  return line;
}

WorldConfig configFor(const std::string& track) {
  WorldConfig config;
  config.track = world::Track::load(track);
  return config;
}

bool keepGoing = false;  // --keep-going: a wheel beyond a border line does not end the run

DriveOptions optionsFor(const world::Track& track, int laps) {
  DriveOptions options;
  options.keepGoingOffTrack = keepGoing;
  options.laps = laps;
  options.hostTime = linecar::sim::HostTime::ImageCycles;  // frames as long as the image's
  // Time for the laps at 0.5 m/s, at least 20 s.
  options.seconds = std::fmax(20.0, laps * track.laneLength() / 0.5);
  return options;
}

// A lane whose one border stops after 2 m, so that normal driving loses that line and starts a turn
// towards it; the floor beyond holds nothing that ends the turn's first pass early.
std::string turnTrack(bool left) {
  return std::string(
             "lane_width = 0.44\nline_width = 0.025\nlane = [{ straight = 2.0 }, { straight = 6.0, ") +
         (left ? "left" : "right") + " = \"none\" }]\n";
}

// Heading change of the first turn pass towards the side whose border stops, in radians.
double firstPass(const WorldConfig& base, bool left) {
  WorldConfig config = base;
  config.track = world::Track::parse(turnTrack(left), "turn");
  DriveOptions options;
  options.seconds = 8.0;
  options.restartAfter = -1;
  options.keepGoingOffTrack = true;
  for (const auto& s : linecar::test::drive(config, options).segments) {
    if (s.segment == 1) {
      return s.firstPass;
    }
  }
  return 0.0;
}

void turns(int jobs) {
  std::printf(
      "Turn segment, first pass: the car's heading change from the turn switch to the end of the pass\n");
  std::printf("edges/m | wheel angle | left turn | right turn\n");
  std::vector<Job> all;
  const auto row = [&](const char* label, WorldConfig config) {
    all.push_back(Job{label, [=, l = std::string(label)] {
                        char line[160];
                        std::snprintf(line, sizeof line, "%s | %6.1f deg | %6.1f deg", l.c_str(),
                                      firstPass(config, true) * kDegree, firstPass(config, false) * kDegree);
                        return std::string(line);
                      }});
  };
  for (const double edges : {70.0, 80.0, 90.0, 100.0, 110.0, 120.0}) {
    for (const double steer : {0.40, 0.45, 0.50, 0.55}) {
      char label[64];
      std::snprintf(label, sizeof label, "%7.0f | %7.2f rad", edges, steer);
      WorldConfig config;
      config.car.edgesPerMetre = edges;
      config.car.maxSteer = steer;
      row(label, config);
    }
  }
  // The calibrated car with the encoder on the rear axle's middle instead of the left wheel.
  for (const double edges : {80.0, 100.0, 120.0}) {
    char label[64];
    std::snprintf(label, sizeof label, "%7.0f | %7.2f rad, encoder on the axle's middle", edges, 0.50);
    WorldConfig config;
    config.car.edgesPerMetre = edges;
    config.car.encoderOnAxleMiddle = true;
    row(label, config);
  }
  runAll(all, jobs);
}

void sweep(const std::vector<std::string>& tracks, int laps, int jobs) {
  // Each figure over a range of values for cars of this class, the others as calibrated.
  const std::vector<std::pair<std::string, std::vector<double>>> grid{
      {"calibrated", {0}},
      {"lookahead", {0.30, 0.40, 0.50, 0.60}},
      {"fieldWidth", {0.65, 0.72, 0.88, 0.96}},
      {"edgesPerMetre", {50, 65, 100, 130, 160}},
      {"maxSteer", {0.30, 0.35, 0.55, 0.60}},
      {"topSpeed", {1.2, 1.6, 2.5, 3.0}},
      {"motorTau", {0.05, 0.25}},
      {"light", {0.6, 1.5}},
      {"noise", {0.03, 0.06}},
      {"unevenness", {0.10, 0.20}},
      {"blur", {1.5, 3.0}},
      {"falloff", {0.40, 0.55}},
      {"wheelbase", {0.14, 0.20, 0.26}},
  };
  std::printf(
      "track        | figure              | laps | end       | progress | worst | cross | turns"
      "                    | stops | press | at the end\n");
  std::vector<Job> all;
  for (const std::string& track : tracks) {
    for (const auto& [name, values] : grid) {
      for (const double value : values) {
        char label[96];
        if (name == "calibrated") {
          std::snprintf(label, sizeof label, "%-12s | %-19s", track.c_str(), "calibrated");
        } else {
          std::snprintf(label, sizeof label, "%-12s | %-13s %5g", track.c_str(), name.c_str(), value);
        }
        all.push_back(Job{label, [=, l = std::string(label)] {
                            WorldConfig config = configFor(track);
                            if (name != "calibrated") {
                              *figure(config, name) = value;
                            }
                            return l + " | " +
                                   describe(linecar::test::drive(config, optionsFor(config.track, laps)));
                          }});
      }
    }
  }
  runAll(all, jobs);
}

// Every combination of the figures' values, on each track.
void product(const std::vector<std::string>& tracks, const std::vector<std::string>& vary, int laps,
             int jobs) {
  std::vector<std::pair<std::string, std::vector<double>>> axes;
  for (const std::string& v : vary) {
    const size_t eq = v.find('=');
    std::pair<std::string, std::vector<double>> axis{v.substr(0, eq), {}};
    for (size_t at = eq + 1; at <= v.size();) {
      const size_t comma = std::min(v.find(',', at), v.size());
      axis.second.push_back(std::stod(v.substr(at, comma - at)));
      at = comma + 1;
    }
    axes.push_back(axis);
  }
  std::printf("track        |");
  for (const auto& axis : axes) {
    std::printf(" %13s |", axis.first.c_str());
  }
  std::printf(
      " laps | end       | progress | worst | cross | turns                    | stops | press | at the "
      "end\n");
  std::vector<Job> all;
  std::vector<size_t> at(axes.size(), 0);
  for (const std::string& track : tracks) {
    for (bool more = true; more;) {
      std::string label = track;
      label.resize(12, ' ');
      label += " |";
      std::vector<std::pair<std::string, double>> values;
      for (size_t i = 0; i < axes.size(); ++i) {
        char cell[32];
        std::snprintf(cell, sizeof cell, " %13g |", axes[i].second[at[i]]);
        label += cell;
        values.emplace_back(axes[i].first, axes[i].second[at[i]]);
      }
      all.push_back(Job{label, [=] {
                          WorldConfig config = configFor(track);
                          for (const auto& [name, value] : values) {
                            *figure(config, name) = value;
                          }
                          return label + " " +
                                 describe(linecar::test::drive(config, optionsFor(config.track, laps)));
                        }});
      more = false;
      for (size_t i = axes.size(); i-- > 0;) {
        if (++at[i] < axes[i].second.size()) {
          more = true;
          break;
        }
        at[i] = 0;
      }
    }
  }
  runAll(all, jobs);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Which world figures and tracks this firmware completes laps on."};
  linecar::cli::style(app);
  bool turnTable = false;
  std::vector<std::string> tracks{"oval", "figure_eight", "corners", "race"};
  std::vector<std::string> sets, vary;
  int laps = 3, jobs = 5;
  app.add_flag("--turns", turnTable,
               "the turn segment's first pass against encoder resolution and wheel angle");
  app.add_option("--track", tracks, "tracks to sweep (built-in names or track files)");
  app.add_option("--set", sets, "NAME=VALUE: one run on the first track with these figures, in detail");
  app.add_option("--vary", vary, "NAME=V1,V2,...: every combination of these figures' values on each track");
  app.add_flag("--keep-going", keepGoing, "a wheel beyond a border line does not end a run");
  app.add_option("--laps", laps, "laps a run must complete")->check(linecar::cli::atLeast(1));
  app.add_option("--jobs", jobs, "runs at a time")->check(linecar::cli::between(1, 64));
  if (const auto status = linecar::cli::parse(app, argc, argv)) {
    return *status;
  }
  try {
    if (turnTable) {
      turns(jobs);
      return 0;
    }
    for (const std::string& v : vary) {
      WorldConfig probe;
      if (v.find('=') == std::string::npos || figure(probe, v.substr(0, v.find('='))) == nullptr) {
        std::fprintf(stderr, "--vary %s: not NAME=V1,V2,... of a known figure\n", v.c_str());
        return linecar::cli::kExitUsage;
      }
    }
    if (!vary.empty()) {
      product(tracks, vary, laps, jobs);
      return 0;
    }
    if (!sets.empty()) {
      WorldConfig config = configFor(tracks.front());
      for (const std::string& set : sets) {
        const size_t eq = set.find('=');
        double* target = eq == std::string::npos ? nullptr : figure(config, set.substr(0, eq));
        if (target == nullptr) {
          std::fprintf(stderr, "--set %s: not NAME=VALUE of a known figure\n", set.c_str());
          return linecar::cli::kExitUsage;
        }
        *target = std::stod(set.substr(eq + 1));
      }
      const DriveResult r = linecar::test::drive(config, optionsFor(config.track, laps));
      std::printf("%s\n", describe(r).c_str());
      for (const auto& s : r.segments) {
        std::printf(
            "  %5.2f s  %-8s at %6.2f m  heading %6.1f deg  %s  passes %d  first pass %6.1f deg  all %6.1f "
            "deg\n",
            s.seconds, s.segment == 1 ? "turn" : "crossing", s.along, s.heading * kDegree,
            s.direction < 0   ? "left "
            : s.direction > 0 ? "right"
                              : "     ",
            s.passes, s.firstPass * kDegree, s.turned * kDegree);
      }
      return 0;
    }
    sweep(tracks, laps, jobs);
  } catch (const world::TrackError& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
