// Where this firmware drives, and for how long: the endurance campaign. A cell is one run of either firmware
// form from reset on a track with a set of world figures and a seed, with an operator who presses the
// push-button half a second after every stop, until the car leaves the track or its laps are done; the
// campaign tells what ended each run from the firmware's own state and prints the tables.
//   bench_world_sweep --plan readme --jobs 8    every table of sim/world/README.md
//   bench_world_sweep --plan ci --list          the cells, one number a line
//   bench_world_sweep --plan ci --cell 3 --out 3.txt    one cell, its result file
//   bench_world_sweep --plan ci --merge *.txt   the tables of result files
//   bench_world_sweep --turns                   the turn segment's first pass, left and right, against
//   encoder
//                                               resolution and wheel angle (the calibration of edges per
//                                               metre)
//   bench_world_sweep --track oval --set lookahead=0.5 --set edgesPerMetre=120   one run, in detail
// Runs go to child processes, --jobs at a time, since the firmware's globals allow one car per process.
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "bench/campaign_commit.h"
#include "bench/endurance/campaign.h"
#include "sim/host/firmware_runner.h"
#include "tests/support/world_drive.h"
#include "tools/cli/cli.h"

namespace {

using linecar::test::DriveOptions;
using linecar::test::DriveResult;
using linecar::world::CarFigures;
using linecar::world::WorldConfig;

constexpr double kDegree = 180.0 / std::numbers::pi;

using linecar::endurance::figure;

void writeFile(const std::string& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0) {
    throw std::runtime_error("cannot write " + path);
  }
}

std::string readFile(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) {
    throw std::runtime_error("cannot read " + path);
  }
  std::string text;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) {
    text.append(buffer, n);
  }
  std::fclose(f);
  return text;
}

struct Job {
  std::string label;
  std::function<std::string()> run;  // in the child; returns one line of the table
};

void printLine(size_t, const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// Runs the jobs in child processes, `jobs` at a time, and hands their texts to `take` in order.
void runAll(const std::vector<Job>& all, int jobs,
            const std::function<void(size_t, const std::string&)>& take = printLine) {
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
      take(printed, lines[printed]);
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
                worstTurn * kDegree, r.stops, r.presses, r.mode, linecar::host::trackStateName(r.trackState));
  return line;
}

WorldConfig configFor(const std::string& track) {
  WorldConfig config;
  config.track = linecar::world::Track::load(track);
  return config;
}

bool keepGoing = false;  // --keep-going: a wheel beyond a border line does not end the run

DriveOptions optionsFor(const linecar::world::Track& track, int laps) {
  DriveOptions options;
  options.keepGoingOffTrack = keepGoing;
  options.laps = laps;
  options.hostTime = linecar::host::HostTime::ImageCycles;  // frames as long as the image's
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
  config.track = linecar::world::Track::parse(turnTrack(left), "turn");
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

// The campaign's cells in a local pool; each child's result goes through its result file's text, as
// from another host, so that the pool's tables and merged result files' are the same bytes.
std::vector<linecar::endurance::CellResult> pool(const std::vector<linecar::endurance::Cell>& cells,
                                                 const std::string& image,
                                                 const linecar::endurance::Build& build, int jobs,
                                                 const std::string& out) {
  std::vector<Job> all;
  for (const auto& cell : cells) {
    all.push_back(Job{std::to_string(cell.index), [&cell, &image, &build] {
                        return linecar::endurance::resultText(linecar::endurance::runCell(cell, image),
                                                              build);
                      }});
  }
  std::vector<linecar::endurance::CellResult> results;
  runAll(all, jobs, [&](size_t i, const std::string& text) {
    const std::string name = "cell " + all[i].label;
    if (text.rfind("linecar endurance cell\n", 0) != 0) {
      throw std::runtime_error(name + " failed (its message above)");
    }
    results.push_back(linecar::endurance::parseResult(text, name, build, cells));
    if (!out.empty()) {
      writeFile(out + "/" + all[i].label + ".txt", text);
    }
    std::fprintf(stderr, "cell %zu of %zu: %s %s seed %llu: %d laps, %s\n", i + 1, all.size(),
                 cells[i].track.c_str(), cells[i].form.c_str(),
                 static_cast<unsigned long long>(cells[i].seed), results.back().laps,
                 linecar::endurance::mechanismName(results.back().how.mechanism));
  });
  return results;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "The endurance campaign: how long this firmware holds a track, what ends it, and where it drives."};
  linecar::cli::style(app);
  bool turnTable = false, list = false, showFrames = false;
  std::string planName = "readme", image = LINECAR_FW_IMAGE, out;
  std::vector<std::string> forms{"host", "image"}, tracks{"oval"}, sets, merge;
  std::string vary;
  int laps = 0, seeds = 0, jobs = 5, cell = -1;
  app.add_option("--plan", planName, "campaign: readme (shipped and margins), shipped, margins, ci")
      ->capture_default_str();
  app.add_option("--form", forms, "firmware forms: host, image")->capture_default_str();
  app.add_option("--seeds", seeds, "seeds 1..N (default: the campaign's)")->check(linecar::cli::atLeast(1));
  app.add_option("--laps", laps, "laps a cell must complete (default: the campaign's)")
      ->check(linecar::cli::atLeast(1));
  app.add_flag("--list", list, "print the campaign's cells, one number a line");
  app.add_option("--cell", cell, "run this one cell and write its result file (--out)")
      ->check(linecar::cli::atLeast(0));
  app.add_option("--out", out, "--cell: the result file; a pool: the folder for every cell's result file");
  app.add_flag("--frames-log", showFrames, "--cell: print the frames before the run's end");
  app.add_option("--merge", merge, "result files to merge into the tables");
  app.add_option("--image", image, "the linecar_fw image for the image form")->capture_default_str();
  app.add_option("--jobs", jobs, "runs at a time")->check(linecar::cli::between(1, 64));
  app.add_flag("--turns", turnTable,
               "the turn segment's first pass against encoder resolution and wheel angle");
  app.add_option("--track", tracks, "--plan scan, --set: the tracks (built-in names or track files)");
  app.add_option("--vary", vary, "--plan scan: NAME=V1,V2,... the figure and its values");
  app.add_option("--set", sets, "NAME=VALUE: one run on the track with these figures, in detail");
  app.add_flag("--keep-going", keepGoing, "--set: a wheel beyond a border line does not end the run");
  if (const auto status = linecar::cli::parse(app, argc, argv)) {
    return *status;
  }
  try {
    if (turnTable) {
      turns(jobs);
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
      const DriveResult r = linecar::test::drive(config, optionsFor(config.track, laps > 0 ? laps : 3));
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
    for (const std::string& form : forms) {
      if (form != "host" && form != "image") {
        std::fprintf(stderr, "--form %s: host or image\n", form.c_str());
        return linecar::cli::kExitUsage;
      }
    }
    const std::vector<linecar::endurance::Cell> cells =
        linecar::endurance::plan(planName, linecar::endurance::PlanOptions{forms, seeds, laps, tracks, vary});
    if (list) {
      for (const auto& c : cells) {
        std::printf("%d\n", c.index);
      }
      return 0;
    }
    const bool imageForm =
        std::any_of(cells.begin(), cells.end(), [](const auto& c) { return c.form == "image"; });
    const linecar::endurance::Build build{LINECAR_CAMPAIGN_COMMIT,
                                          imageForm ? linecar::endurance::imageDigest(image) : ""};
    if (cell >= 0) {
      if (cell >= static_cast<int>(cells.size()) || out.empty()) {
        std::fprintf(stderr, "--cell %d: the campaign has cells 0..%zu, and --out names the result file\n",
                     cell, cells.size() - 1);
        return linecar::cli::kExitUsage;
      }
      const auto result = linecar::endurance::runCell(cells[static_cast<size_t>(cell)], image);
      writeFile(out, linecar::endurance::resultText(result, build));
      if (showFrames) {
        for (const auto& f : result.frames) {
          std::printf(
              "frame %6d  segment %d  state %-5s steering %+4d  odometryL %4u  along %6.3f  offset %+.3f  "
              "curvature %+.3f  borders %c%c%s%s\n",
              f.frame, f.segment, linecar::host::trackStateName(f.stat), f.steering, f.odometryL, f.along,
              f.offset, f.curvature, f.leftBorder ? 'L' : '-', f.rightBorder ? 'R' : '-',
              f.standing ? "  standing" : "", f.off ? "  off" : "");
        }
      }
      return 0;
    }
    std::vector<linecar::endurance::CellResult> results;
    if (!merge.empty()) {
      std::vector<bool> seen(cells.size(), false);
      for (const std::string& file : merge) {
        results.push_back(linecar::endurance::parseResult(readFile(file), file, build, cells));
        const size_t index = static_cast<size_t>(results.back().cell.index);
        if (seen[index]) {
          throw std::runtime_error(file + ": cell " + std::to_string(index) + " a second time");
        }
        seen[index] = true;
      }
      for (size_t i = 0; i < cells.size(); ++i) {
        if (!seen[i]) {
          throw std::runtime_error("no result file for cell " + std::to_string(i));
        }
      }
      std::sort(results.begin(), results.end(),
                [](const auto& a, const auto& b) { return a.cell.index < b.cell.index; });
    } else {
      results = pool(cells, image, build, jobs, out);
    }
    std::printf("%s", linecar::endurance::tables(results).c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_world_sweep: %s\n", e.what());
    return 1;
  }
  return 0;
}
