// linecar-sim as a user runs it: command lines it cannot use, outputs that cannot be written, the lap table
// and the files a run leaves, the same bytes on every run, Ctrl-C, the car leaving the track, and UART1
// as a pseudo-terminal that a serial terminal talks to.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/child_process.h"
#include "tools/telemetry/decoder.h"

namespace {

using linecar::test::ChildProcess;
using linecar::test::Outcome;
using Bytes = std::vector<uint8_t>;

// Runs the simulator once to its end and returns its exit status with what it wrote. A test that
// needs standard output to go elsewhere, such as to /dev/full, names the path; the others leave it
// empty and read the text from the outcome.
Outcome sim(const std::vector<std::string>& args, const std::string& stdoutPath = "") {
  return linecar::test::runProgram(LINECAR_SIM_PROGRAM, args, stdoutPath);
}

// The name alone tells the files apart and nothing here deletes them, so a name used twice finds
// the earlier run's bytes still there.
std::string tempPath(const std::string& name) {
  return testing::TempDir() + "linecar_sim_" + name;
}

// A file that cannot be opened gives an empty vector, the same as an empty file, so a caller that
// needs content has to check the size.
Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

bool contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

// Each case runs the program and expects three things: the status, a piece of the reason on
// standard error, and nothing on standard output. Status 64 stands for a command line that is
// wrong in itself, 1 for a track, image or output file that cannot be used.
TEST(LinecarSim, CommandLinesItCannotUseGetAStatusAndAReason) {
  struct Case {
    std::vector<std::string> args;
    int status;
    // Only a part of the error text, searched for with contains(), so a case may stop before the
    // end of the message.
    const char* message;
  };
  const std::string badTrack = tempPath("bad.toml");
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before any case makes the program read it. The width is a string where a number belongs.
  std::ofstream(badTrack) << "[lane]\nwidth = \"wide\"\n";
  // One path given to both --poses and --record, so that the two outputs collide.
  const std::string shared = tempPath("shared.out");
  const Case cases[] = {
      {{"--time", "nan"}, 64, "--time: must be a finite number, not 'nan'"},
      {{"--time", "inf"}, 64, "--time: must be a finite number, not 'inf'"},
      // Model times beyond what the chip's 64-bit cycle clock counts at 48 MHz (with room to spare).
      {{"--time", "1e12"}, 64, "--time: must be more than 0 and 1e+11 or less, not 1e12"},
      {{"--go-after", "1e12"}, 64, "--go-after: must be between 0 and 1e+11, not 1e12"},
      {{"--restart-after", "1e12"}, 64, "--restart-after: must be between 0 and 1e+11, not 1e12"},
      {{"--console", "1e12:1"}, 64, "--console: must start with a finite time of 0 to 1e+11 seconds"},
      {{"--accel", "stuck@1e12"},
       64,
       "--accel: must be ok, absent or stuck@SECONDS (a time of 0 to 1e+11 s)"},
      {{"--frames", "0"}, 64, "--frames: must be 1 or more, not 0"},
      {{"--frames", "99999999999999999999"}, 64, "--frames: must be 2147483647 or less"},
      {{"--seed", "1e23"}, 64, "--seed: must be a whole number, not '1e23'"},
      {{"--seed", "99999999999999999999999"}, 64, "--seed: must be 18446744073709551615 or less"},
      {{"--laps", "1e400"}, 64, "--laps: must be a finite number"},
      {{"--rc-drive", "2"}, 64, "--rc-drive: must be between 0.001 and 1, not 2"},
      {{"--camera-noise", "-0.1"}, 64, "--camera-noise: must be between 0 and 1"},
      {{"--restart-after", "-nan"}, 64, "--restart-after: must be a finite number"},
      {{"--accel", "stuck@soon"}, 64, "--accel: must be ok, absent or stuck@SECONDS"},
      {{"--console", "1"}, 64, "--console: must be TIME:BYTES"},
      {{"--console", "inf:1"}, 64, "--console: must start with a finite time"},
      {{"--console", "1:\\q"}, 64, "unknown escape \\q"},
      {{"--firmware", "arm"}, 64, "--firmware"},
      {{"--no-button", "--go-after", "1"}, 64, "excludes"},
      {{"--track", "nosuch"}, 1, "nosuch: track: no such built-in track"},
      {{"--track", "/nonexistent/track.toml"}, 1, "/nonexistent/track.toml"},
      {{"--track", badTrack}, 1, badTrack.c_str()},
      {{"--track", "/dev/zero"}, 1, "/dev/zero: file: larger than 1 MiB"},
      {{"--track", "/"}, 1, "/: file: is a directory"},
      {{"--record", ""}, 64, "--record: must name a file, not ''"},
      {{"--record", shared, "--poses", shared}, 1, "--poses and --record are the same file"},
      {{"--record", "/dev/full"}, 1, "/dev/full: cannot be written: No space left on device"},
      {{"--poses", "/nonexistent/p.csv"},
       1,
       "--poses /nonexistent/p.csv: the directory /nonexistent does not exist"},
      {{"--picture", "/"}, 1, "--picture /: is a directory"},
      {{"--track", badTrack, "--poses", badTrack}, 1, "is the input"},
      {{"--firmware", "image", "--image", "/etc/hostname"}, 1, "not an ELF file"},
      {{"--firmware", "image", "--image", OTHER_ELF}, 1, "has no symbol segment"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    // A short limit, so that a case the program accepts by mistake ends after 5 frames and fails
    // on its status instead of running on.
    args.insert(args.end(), {"--frames", "5"});
    // These cases bring an end condition of their own, which must stand alone. The resize cuts the
    // added pair off again: {"--frames", "0"} grew to four arguments and goes back to two.
    if (c.args[0] == "--frames" || c.args[0] == "--laps") {
      args.resize(c.args.size());
    }
    // Reads the first two arguments, so a case needs at least two.
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const Outcome r = sim(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    EXPECT_TRUE(r.out.empty()) << "nothing run: " << r.out;
  }
}

// On Linux, /dev/full fails every write with "No space left on device". A short run and --help are
// both tried, since each has text to print, and each must report the loss with status 1 instead of
// ending as if it had been shown.
TEST(LinecarSim, AFullStandardOutputIsAnError) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--frames", "3"}, {"--help"}}) {
    SCOPED_TRACE(args[0]);
    const Outcome r = sim(args, "/dev/full");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "standard output: cannot be written: No space left on device")) << r.err;
  }
}

// The fragments pin ranges as well as defaults: "(0, 1e+11]=60" excludes 0, includes 1e+11 and
// defaults to 60, which agrees with the limits in the refusal messages above.
TEST(LinecarSim, HelpShowsTheDefaults) {
  const Outcome r = sim({"--help"});
  EXPECT_EQ(r.status, 0);
  for (const char* shown : {"--firmware TEXT:{host,image}=host", "--time FLOAT:(0, 1e+11]=60",
                            "--seed UINT:>= 0=1", "--track TEXT=race", "Exit status: 0 done, 1"}) {
    EXPECT_TRUE(contains(r.out, shown)) << shown << "\n" << r.out;
  }
}

// One run writes all the outputs, which are then checked against each other: the rows and frames
// counted in the files must match the numbers in the printed summary.
TEST(LinecarSim, ALapOfTheOvalLeavesTheTableThePictureThePosesAndTheRecording) {
  const std::string png = tempPath("oval.png"), csv = tempPath("oval.csv"), bin = tempPath("oval.bin");
  const Outcome r =
      // The host core's time rule: under it seed 1 laps the oval; under image-cycles it leaves the lane
      // in the first curve.
      sim({"--track", "oval", "--laps", "1", "--host-time", "accesses", "--picture", png, "--poses", csv,
           "--record", bin});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "ended: 1 lap(s) done")) << r.out;
  EXPECT_TRUE(contains(r.out,
                       " lap    time s  distance m  mean m/s  off centre m  turns  crossings  stops  track\n"
                       "   1 "))
      << r.out;
  const Bytes picture = readFile(png);
  // Stops here on a short or missing file, because the next line reads bytes 1 to 3, where a PNG
  // signature spells its name.
  ASSERT_GT(picture.size(), 8u);
  EXPECT_EQ(std::string(picture.begin() + 1, picture.begin() + 4), "PNG");
  const Bytes poses = readFile(csv);
  std::istringstream rows(std::string(poses.begin(), poses.end()));
  std::string note, header;
  std::getline(rows, note);
  EXPECT_EQ(
      note.substr(0, 119),
      "# x_m, y_m: the rear axle's middle; along_m, offset_m: the point halfway along the wheelbase, 0.085 m "
      "ahead of x_m, y_m")
      << "the row's place on the lane is not its x, y";
  std::getline(rows, header);
  EXPECT_EQ(header.substr(0, 38), "time_s,x_m,y_m,heading_deg,speed_m_s,s");
  // The note and the header have been taken off the stream by now, so this counts pose rows only,
  // as the summary does.
  int n = 0;
  for (std::string row; std::getline(rows, row);) {
    ++n;
  }
  const Bytes telemetry = readFile(bin);
  // A frame is 157 bytes, so a remainder would mean that the recording ends inside one.
  EXPECT_EQ(telemetry.size() % 157, 0u) << "cut at the last whole frame";
  // Beside the bytes, each frame's model time, at the car's frame rate rather than the link's byte rate.
  const Bytes index = readFile(bin + ".times");
  std::istringstream times(std::string(index.begin(), index.end()));
  std::string clock;
  std::getline(times, clock);
  EXPECT_EQ(clock, "linecar-telemetry times, model clock");
  std::vector<std::pair<uint64_t, double>> entries;
  // Each line holds a byte offset and a time. The loop ends when no further offset can be read.
  for (uint64_t end; times >> end;) {
    double t = 0;
    times >> t;
    entries.emplace_back(end, t);
  }
  // Checked before the loop and the spacing below, which take each entry to stand for one frame.
  ASSERT_EQ(entries.size(), telemetry.size() / 157) << "one line per whole frame";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // The offset is where the frame ends, not where it starts: 157, 314, 471 and so on.
    EXPECT_EQ(entries[i].first, 157 * (i + 1));
  }
  // The mean gap between frames: n entries have n - 1 gaps between the first and the last.
  const double spacing =
      (entries.back().second - entries.front().second) / static_cast<double>(entries.size() - 1);
  // At 11520 bytes a second, 157 bytes take about 13.6 ms. The mean gap must exceed 1.3 times
  // that, about 17.7 ms, so times worked out from the byte rate would fail.
  EXPECT_GT(spacing, 1.3 * 157 / 11520.0) << "frames come slower than their bytes could";
  EXPECT_TRUE(contains(r.out, "poses: " + csv + " (" + std::to_string(n) + " rows)")) << r.out;
  EXPECT_TRUE(
      contains(r.out, "telemetry: " + bin + " (" + std::to_string(telemetry.size() / 157) + " frames"))
      << r.out;
}

// Noise, steering and glitches are switched on under a fixed seed, so equal bytes mean that
// whatever is random repeats with the seed. Each form is compared with itself, not with the other
// one.
TEST(LinecarSim, TheSameOptionsGiveTheSameTelemetryBytesInEitherForm) {
  for (const char* form : {"host", "image"}) {
    SCOPED_TRACE(form);
    std::vector<Bytes> runs;
    for (const char* name : {"a.bin", "b.bin"}) {
      // The form is part of the name, so the host and image runs do not overwrite each other's
      // files.
      const std::string bin = tempPath(std::string(form) + name);
      const Outcome r = sim({"--firmware", form, "--track", "figure_eight", "--time", "3", "--camera-noise",
                             "0.03", "--rc-steer", "0.075", "--rc-glitch", "2", "--seed", "9", "--record",
                             bin, "-q", "--keep-going"});
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(r.out.empty()) << "--quiet";
      runs.push_back(readFile(bin));
    }
    // Keeps the comparison below from passing on two empty or very short recordings.
    EXPECT_GT(runs[0].size(), 100u * 157u);
    EXPECT_EQ(runs[0].size() % 157, 0u) << "the run's end, inside a frame's sending, is cut off";
    EXPECT_EQ(runs[0], runs[1]);
  }
}

TEST(LinecarSim, LeavingTheTrackEndsTheRunUnlessKeepGoing) {
  // The 20 s are a ceiling: the run has to end earlier, by leaving the track, and status 3 tells
  // that apart from an ordinary end.
  const Outcome off = sim({"--track", "corner", "--time", "20"});
  EXPECT_EQ(off.status, 3) << off.err;
  EXPECT_TRUE(contains(off.out, "ended: off track at")) << off.out;
  EXPECT_TRUE(contains(off.out, "off track\n")) << "the lap's row says so\n" << off.out;
  const Outcome on = sim({"--track", "corner", "--time", "5", "--keep-going"});
  EXPECT_EQ(on.status, 0) << on.err;
  EXPECT_TRUE(contains(on.out, "ended: 5 s of model time done")) << on.out;
}

// Ctrl-C, and the terminal closing (SIGHUP), end the run as a request: the summary, the picture and a
// recording of whole frames, and the signal's status.
TEST(LinecarSim, SigintAndSighupEndTheRunWithTheSummaryThePictureAndWholeFrames) {
  const std::pair<int, const char*> cases[] = {{SIGINT, "ended: interrupted (SIGINT)"},
                                               {SIGHUP, "ended: hung up (SIGHUP)"}};
  for (const auto& [signal, ended] : cases) {
    SCOPED_TRACE(ended);
    const std::string bin = tempPath("interrupted.bin");
    const std::string png = tempPath("interrupted.png");
    // Both cases, and earlier runs of the test, use this path. A picture left from before would
    // satisfy the last check even if this run drew none.
    std::remove(png.c_str());
    ChildProcess p(LINECAR_SIM_PROGRAM, {"--time", "600", "--record", bin, "--picture", png, "--serial-pty"});
    // Waiting for this line makes sure that the program is up before the signal goes out.
    ASSERT_TRUE(p.waitForOutput("serial port /dev/", 10)) << "paced at real time, so it runs long enough";
    // Leaves time for some frames to be recorded, since the recording must not be empty.
    usleep(300'000);
    p.signal(signal);
    // The shell's convention for an end by signal: 130 for SIGINT, 129 for SIGHUP.
    EXPECT_EQ(p.wait(), 128 + signal) << p.err;
    EXPECT_TRUE(contains(p.out, ended)) << p.out;
    const Bytes telemetry = readFile(bin);
    EXPECT_GT(telemetry.size(), 0u);
    EXPECT_EQ(telemetry.size() % 157, 0u);
    EXPECT_FALSE(readFile(png).empty()) << "the picture is drawn";
  }
}

// A serial terminal on the pseudo-terminal: telemetry frames arrive intact and in order, and a "1" typed
// there reaches the firmware, which then sends the edge mask (bytes 0 and 255 only).
TEST(LinecarSim, TheSerialPseudoTerminalCarriesFramesOutAndCommandsIn) {
  ChildProcess p(LINECAR_SIM_PROGRAM, {"--time", "30", "--serial-pty", "--track", "straight"});
  // Waits for a whole line, because the device path is cut out between the prefix and the newline.
  ASSERT_TRUE(p.waitForOutput("\n", 10)) << p.err;
  const std::string prefix = "serial port ";
  ASSERT_EQ(p.out.substr(0, prefix.size()), prefix) << p.out;
  const std::string path = p.out.substr(prefix.size(), p.out.find('\n') - prefix.size());
  // O_NOCTTY keeps the device from becoming the test's controlling terminal.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0) << path;

  telemetry::Decoder decoder;
  std::vector<telemetry::Frame> frames;
  // The count is a total over all calls, not a number of further frames. It gives up after 10 s
  // without failing, so the caller checks what came. The decoder lives outside, so a frame split
  // between two reads is still put together.
  const auto readFrames = [&](size_t count) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (frames.size() < count && std::chrono::steady_clock::now() < until) {
      pollfd ready{fd, POLLIN, 0};
      // The 200 ms limit lets the loop look at its deadline even when nothing arrives.
      if (::poll(&ready, 1, 200) == 1) {
        uint8_t buf[1024];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
          decoder.feed(std::span(buf, static_cast<size_t>(n)),
                       [&](const telemetry::Frame& f) { frames.push_back(f); });
        }
      }
    }
  };
  const auto start = std::chrono::steady_clock::now();
  readFrames(10);
  ASSERT_EQ(frames.size(), 10u);
  // Ten frames take about 0.2 s at that pace; half of it is the bound, which a burst sent without
  // pacing would miss.
  EXPECT_GT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 0.1)
      << "10 frames of about 20 ms come at the line's pace";
  for (size_t i = 1; i < frames.size(); ++i) {
    // The cast makes the step from 255 to 0 count as 1 too.
    EXPECT_EQ(static_cast<uint8_t>(frames[i].counter - frames[i - 1].counter), 1) << "none lost";
  }
  const auto edgeMask = [](const telemetry::Frame& f) {
    for (const uint8_t b : f.image) {
      if (b != 0 && b != 255) {
        return false;
      }
    }
    return true;
  };
  EXPECT_FALSE(edgeMask(frames.back())) << "the raw line until asked";
  ASSERT_EQ(::write(fd, "1", 1), 1);
  // Frames sent before the command took effect may still arrive first, so ten more are read and
  // only the last is judged.
  readFrames(frames.size() + 10);
  EXPECT_TRUE(edgeMask(frames.back())) << "the command reached the firmware";
  ::close(fd);
  p.signal(SIGTERM);
  // SIGTERM ends the 30 s run early with status 143, and the summary is still printed.
  EXPECT_EQ(p.wait(), 128 + SIGTERM) << p.err;
  EXPECT_TRUE(contains(p.out, "bytes in")) << p.out;
}

}  // namespace
