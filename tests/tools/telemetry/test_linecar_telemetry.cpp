// The program as a user runs it: recorded files and standard input, a pseudo-terminal as the car's serial
// port (frames in, console commands out, Ctrl-C), clear errors, and a stream recorded from the chip model.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sim/board/host_serial.h"
#include "tests/support/child_process.h"
#include "tests/support/frame_cycle_rig.h"
#include "tools/telemetry/canvas.h"
#include "tools/telemetry/frame.h"
#include "tools/telemetry/waterfall.h"
// After the system headers: the firmware's names.
#include "Sources/modules/cam.h"

namespace {

using Bytes = std::vector<uint8_t>;
using linecar::test::ChildProcess;
using linecar::test::Outcome;
using L = linecar::telemetry::WaterfallLayout;

// Seconds since the epoch on the system clock, the same scale as the received column of the CSV
// output, so that two calls around a run can bracket the times the program writes.
double wallClock() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Builds a stream of intact frames, back to back, one for each counter given. The other fields
// follow from the counter, so a test can tell which frame it sees: counter 3 gives odometryL 103
// and an image filled with 6. Leaving a counter out makes a gap that the program counts as lost
// frames.
Bytes frames(std::initializer_list<int> counters) {
  Bytes out;
  for (const int c : counters) {
    linecar::telemetry::Frame f;
    f.counter = static_cast<uint8_t>(c);
    f.odometryL = static_cast<uint16_t>(100 + c);
    f.steer = -5;
    f.image.fill(static_cast<uint8_t>(2 * c));
    const auto b = linecar::telemetry::encodeFrame(f);
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

// The left operand is taken by value, so it is the copy that grows and the caller's stream stays
// as it was.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The iterator pair keeps zero bytes, which frames are full of. A conversion from a C string would
// stop at the first one.
std::string text(const Bytes& b) {
  return std::string(b.begin(), b.end());
}

// An empty string gives no lines, and a last line without a newline still counts, so the size of
// the result is the number of frames shown in text output and one more than that in CSV, for the
// header.
std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string line; std::getline(in, line);) {
    out.push_back(line);
  }
  return out;
}

// The same name always gives the same path, so tests that must not share a file need different
// names, and a file from an earlier run may still be there.
std::string tempPath(const std::string& name) {
  return testing::TempDir() + "linecar_telemetry_" + name;
}

void writeFile(const std::string& path, const Bytes& bytes) {
  // The temporary stream is closed at the end of this statement, so the bytes are in the file
  // before a program is started on it. Opening it also empties a file left by an earlier run.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Runs the program to its end. The input is fed to its standard input; a stdoutPath sends its
// output to that file instead, and a stdinPath makes that path its standard input. The argument
// order differs from runProgram's.
Outcome run(const std::vector<std::string>& args, const Bytes& input = {}, const std::string& stdoutPath = "",
            const std::string& stdinPath = "") {
  return linecar::test::runProgram(LINECAR_TELEMETRY_PROGRAM, args, stdoutPath, text(input), stdinPath);
}

TEST(LinecarTelemetry, DecodesARecordedFileIntoOneLinePerFrame) {
  const std::string path = tempPath("three.bin");
  // The second stray byte has the value that opens a frame, so the decoder must give up on a false
  // start and still find the real frame one byte later. Both bytes count as skipped. The counters
  // go from 1 to 3, which makes one lost frame.
  writeFile(path, Bytes{0x00, 0x1E} + frames({0, 1, 3}));
  const Outcome r = run({path});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> out = lines(r.out);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[2].substr(0, 4), "#  3");
  EXPECT_NE(out[2].find("odo L   103"), std::string::npos);
  EXPECT_NE(r.err.find("frames 3, CRC failures 0, bytes skipped 2, lost frames 1"), std::string::npos)
      << r.err;
}

TEST(LinecarTelemetry, CsvAndJsonLinesFromStandardInput) {
  const Outcome csv = run({"--csv"}, frames({4, 5}));
  EXPECT_EQ(csv.status, 0) << csv.err;
  const std::vector<std::string> rows = lines(csv.out);
  // The header comes first, so the second frame is rows[2]. Its offset is 157, the length of the
  // frame before it, and its odometry 105 is 100 plus the counter 5.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].substr(0, 15), "offset,counter,");
  EXPECT_EQ(rows[2].substr(0, 20), "157,5,0,0,0,105,0,-5");
  const Outcome json = run({"--jsonl", "-"}, frames({4}));
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out.substr(0, 26), R"({"offset":0,"counter":4,"r)");
}

TEST(LinecarTelemetry, CountIsTheNumberOfFramesShownAndZeroIsNoLimit) {
  // The summary counts what was shown and what was decoded from the bytes read (all of them: one read).
  const struct {
    const char* count;
    std::size_t shown;
    const char* summary;
  } cases[] = {{"1", 1, "frames shown 1 of 3 decoded, CRC failures 1"},
               {"2", 2, "frames shown 2 of 3 decoded, CRC failures 1"},
               {"0", 3, "frames 3, CRC failures 1"},
               {"5", 3, "frames shown 3 of 3 decoded, CRC failures 1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    // A corrupted frame first: it is not shown, so it does not count.
    Bytes stream = frames({1, 2, 3, 4});
    // Byte 10 is pixel 9 of the first frame, so the CRC no longer fits. Of the four frames three
    // decode, and the first one shown has counter 2.
    stream[10] ^= 0xFF;
    const Outcome r = run({"--count", c.count}, stream);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> out = lines(r.out);
    ASSERT_EQ(out.size(), c.shown);
    EXPECT_EQ(out[0].substr(0, 4), "#  2");
    EXPECT_NE(r.err.find(c.summary), std::string::npos) << r.err;
  }
}

TEST(LinecarTelemetry, AccelerometerBytesAreShownAsSignedValues) {
  linecar::telemetry::Frame f;
  // The values lie around the sign change of a byte: 0xF0 is -16, 0x7F is the highest value, 127,
  // and 0x80 the lowest, -128. Each of the three formats has to make the conversion.
  f.resultx = 0xF0, f.resulty = 0x7F, f.resultz = 0x80;
  const auto b = linecar::telemetry::encodeFrame(f);
  const Bytes frame(b.begin(), b.end());
  const Outcome text = run({}, frame);
  EXPECT_NE(text.out.find("acc  -16  127 -128"), std::string::npos) << text.out;
  const Outcome csv = run({"--csv"}, frame);
  EXPECT_EQ(lines(csv.out).at(1).substr(0, 16), "0,0,-16,127,-128");
  const Outcome json = run({"--jsonl"}, frame);
  EXPECT_NE(json.out.find(R"("resultx":-16,"resulty":127,"resultz":-128)"), std::string::npos) << json.out;
}

TEST(LinecarTelemetry, InputEndingInsideAFrameIsReportedAndTheFramesKept) {
  Bytes stream = frames({0, 1});
  // Two frames are 314 bytes. Without the last 20 there are 294, which is one whole frame and 137
  // bytes of the second.
  stream.resize(stream.size() - 20);
  const std::string record = tempPath("record.bin");
  const Outcome r = run({"--record", record}, stream);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(lines(r.out).size(), 1u);
  EXPECT_NE(r.err.find("ends in the middle of a frame (137 of 157 bytes)"), std::string::npos) << r.err;
  std::ifstream kept(record, std::ios::binary);
  EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(kept), {}), stream) << "the record holds every byte read";
  std::ifstream times(record + ".times");
  const std::vector<std::string> index = lines(std::string(std::istreambuf_iterator<char>(times), {}));
  ASSERT_EQ(index.size(), 2u) << "the clock, then the one whole frame";
  EXPECT_EQ(index[0], "linecar-telemetry times, host clock");
  // The entry starts with 157, the position where the first frame ends, not its offset 0. The cut
  // frame gets no entry, although its bytes are in the record.
  EXPECT_EQ(index[1].substr(0, 4), "157 ");
}

// The table fixes the exit statuses: 0 for a normal end, 1 when a file or port cannot be used, 2
// when the input stops inside a frame after at least one was decoded, 3 when no frame was found,
// and 64 for a wrong command line. Scripts can depend on these numbers, so a new outcome needs its
// own row.
TEST(LinecarTelemetry, EveryOutcomeHasItsExitStatusAndReason) {
  Bytes garbage(300);
  for (std::size_t i = 0; i < garbage.size(); ++i) {
    // The remainder is at most 28, and a frame opens with 0x1E, which is 30. Appending the
    // 100-byte cut frame gives 400 bytes with still no whole frame, so status 3 wins over status
    // 2.
    garbage[i] = static_cast<uint8_t>(i * 7 % 29);  // never a BOF
  }
  Bytes cutFrame = frames({0});
  cutFrame.resize(100);
  // A recording beside an index of its frame times that is no such index.
  const std::string badIndex = tempPath("bad_index.bin");
  writeFile(badIndex, frames({0}));
  std::ofstream(badIndex + ".times") << "157 0.1\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Bytes input;
    int status;
    const char* message;
    // The default lets rows leave the path out. Only the directory case sets it: "/" can be opened
    // as standard input, but reading from it fails.
    std::string stdinPath = {};
  };
  const Case cases[] = {
      {"frames", {}, frames({0, 1}), 0, "frames 2,"},
      {"standard input a directory", {}, {}, 1, "reading standard input: Is a directory", "/"},
      {"cut frame", {}, frames({0}) + cutFrame, 2, "the input ends in the middle of a frame (100 of 157"},
      {"garbage", {}, garbage, 3, "no frame found in the 300 bytes read"},
      {"garbage ending like a frame", {}, garbage + cutFrame, 3, "no frame found in the 400 bytes read"},
      {"empty input", {"-"}, {}, 3, "no frame found in the 0 bytes read"},
      {"no such file",
       {"/nonexistent/stream.bin"},
       {},
       1,
       "cannot open /nonexistent/stream.bin: No such file"},
      {"no such port", {"--port", "/dev/ttyNoSuchPort"}, {}, 1, "cannot open serial port /dev/ttyNoSuchPort"},
      {"not a port", {"--port", "/dev/null"}, {}, 1, "/dev/null is not a serial port"},
      {"an index of times that is none", {badIndex}, {}, 1, ".times:1: not an index of frame times"},
      {"empty port name", {"--port", ""}, frames({0}), 64, "--port: must name a file, not ''"},
      {"empty file name", {""}, frames({0}), 64, "FILE: must name a file, not ''"},
      {"empty record name", {"--record", "", "-"}, frames({0}), 64, "--record: must name a file, not ''"},
      {"edges without a port", {"--edges", "-"}, {}, 64, "--edges requires --port"},
      {"csv and jsonl", {"--csv", "--jsonl", "-"}, {}, 64, "excludes"},
      {"negative count", {"--count", "-1"}, {}, 64, "--count: must be 0 or more, not -1"},
      {"count not a number", {"--count", "many"}, {}, 64, "--count"},
      {"unknown option", {"--colour"}, {}, 64, "--colour"},
      {"no rows on a page",
       {"--page-frames", "0"},
       {},
       64,
       "--page-frames: must be between 1 and 30000, not 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome r = run(c.args, c.input, "", c.stdinPath);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

TEST(LinecarTelemetry, OutputsAreCheckedBeforeReadingStarts) {
  const struct {
    const char* option;
    const char* path;
    const char* message;
  } cases[] = {
      {"--record", "/nonexistent/r.bin",
       "--record /nonexistent/r.bin: the directory /nonexistent does not exist"},
      {"--waterfall", "/nonexistent/w.png", "--waterfall /nonexistent/w.png: the directory /nonexistent"},
      {"--waterfall", "/tmp", "--waterfall /tmp: is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    // The input holds two good frames, so if the program read before checking its outputs, frames
    // and a summary would appear and the checks below would fail.
    const Outcome r = run({c.option, c.path, "-"}, frames({0, 1}));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "") << "no frame is shown";
    EXPECT_EQ(r.err.find("bytes read"), std::string::npos) << "no summary: nothing was read";
  }
}

TEST(LinecarTelemetry, NoOutputOverwritesTheInputOrAnotherOutput) {
  const std::string input = tempPath("same.bin");
  const std::string link = tempPath("same_link.bin");
  const Bytes stream = frames({0, 1});
  writeFile(input, stream);
  // The link may be left from an earlier run, and link() fails when the new name already exists.
  std::remove(link.c_str());
  // A hard link is the same file under a second name, with nothing in the path to show it, so
  // comparing paths, even resolved ones, would miss it. The files themselves have to be compared.
  ASSERT_EQ(::link(input.c_str(), link.c_str()), 0);
  const std::string other = tempPath("other.out");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    // When set, the input file is redirected to standard input and no argument names it as input.
    // The program must still notice that its output is the file it is reading.
    std::string stdinPath = {};
    std::string message;
  };
  const Case cases[] = {
      {"record", {input, "--record", input}, "", "--record " + input + " is the input"},
      {"waterfall", {input, "--waterfall", input}, "", "--waterfall"},
      {"plot", {input, "--plot", input}, "", "--plot"},
      {"another spelling",
       {input, "--record", testing::TempDir() + "./linecar_telemetry_same.bin"},
       "",
       "is the input"},
      {"a hard link", {input, "--waterfall", link}, "", "is the input"},
      {"standard input", {"--record", input}, input, "is the input"},
      {"two outputs",
       {input, "--record", other, "--waterfall", other},
       "",
       "--record and --waterfall are the same file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome r = run(c.args, {}, "", c.stdinPath);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // The file is read again after each case, since opening an output for writing would already
    // have emptied it, even in a run that then reports the error.
    std::ifstream kept(input, std::ios::binary);
    EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(kept), {}), stream) << "the input is left as it was";
  }
}

TEST(LinecarTelemetry, PicturesOfASessionArePagesAndAPlot) {
  const std::string dir = testing::TempDir() + "linecar_telemetry_pictures/";
  // Leftovers of an earlier run would satisfy the checks that the pages exist, break the check
  // that run.png does not, and make mkfifo fail.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::vector<int> counters(250);
  std::iota(counters.begin(), counters.end(), 0);
  Bytes stream;
  for (const int c : counters) {
    stream = stream + frames({c % 256});
  }
  const Outcome r =
      run({"--waterfall", dir + "run.png", "--page-frames", "100", "--plot", dir + "plot.png", "-"}, stream);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("--waterfall: 3 pages of 100 frames, " + dir + "run-1.png to " + dir + "run-3.png"),
            std::string::npos)
      << r.err;
  for (const char* name : {"run-1.png", "run-2.png", "run-3.png", "plot.png"}) {
    EXPECT_TRUE(std::filesystem::exists(dir + name)) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(dir + "run.png")) << "pages only";
  // 250 frames at 100 to a page fill two pages and leave 50 for the third, and the last page is
  // only as high as its 50 rows and the margins.
  EXPECT_EQ(linecar::telemetry::readPng(dir + "run-3.png").height, L::kTop + 50 + L::kBottom);

  // A page that would be the input itself is refused, and the input kept.
  writeFile(dir + "in-2.png", stream);
  // Page 2 of in.png is named in-2.png, which is the input here. Checking the --waterfall path
  // alone would not find the clash, so each page name has to be compared.
  const Outcome same = run({dir + "in-2.png", "--waterfall", dir + "in.png", "--page-frames", "100"});
  EXPECT_EQ(same.status, 1);
  EXPECT_NE(same.err.find("is the input"), std::string::npos) << same.err;
  EXPECT_EQ(std::filesystem::file_size(dir + "in-2.png"), stream.size());
  // Nor pages named after a path that is no regular file (a pipe here, or a device), directly or through a
  // link: the program refuses and makes no file beside it.
  ASSERT_EQ(::mkfifo((dir + "pipe.png").c_str(), 0600), 0);
  std::filesystem::create_symlink(dir + "pipe.png", dir + "link.png");
  for (const char* name : {"pipe.png", "link.png"}) {
    const Outcome special = run({"--waterfall", dir + name, "--page-frames", "100", "-"}, stream);
    EXPECT_EQ(special.status, 1) << name;
    EXPECT_NE(special.err.find("is no regular file, so its 3 pages cannot be named after it"),
              std::string::npos)
        << special.err;
    // Both names have four letters before the dot, so inserting "-1" at index 4 gives the name of
    // the first page, such as pipe-1.png.
    EXPECT_FALSE(std::filesystem::exists(dir + std::string(name).replace(4, 0, "-1"))) << name;
  }
  // Nor a page that would be the plot.
  const Outcome plot =
      run({"--waterfall", dir + "p.png", "--page-frames", "100", "--plot", dir + "p-1.png", "-"}, stream);
  EXPECT_EQ(plot.status, 1);
  EXPECT_NE(plot.err.find("--waterfall and --plot are the same file"), std::string::npos) << plot.err;
}

// On Linux /dev/full opens like a normal file, but each write to it fails for lack of space. The
// cases therefore get past the checks made before reading and test that errors from writing are
// noticed for each output.
TEST(LinecarTelemetry, AFailedWriteIsAnErrorWithItsReason) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string stdoutPath;
    const char* message;
  };
  const Case cases[] = {
      {"record", {"--record", "/dev/full", "-"}, "", "/dev/full: cannot be written: No space left on device"},
      {"standard output", {"-"}, "/dev/full", "standard output: cannot be written: No space left on device"},
      {"csv to standard output", {"--csv"}, "/dev/full", "standard output: cannot be written"},
      {"waterfall", {"--waterfall", "/dev/full", "-"}, "", "/dev/full: cannot be written"},
      {"plot", {"--plot", "/dev/full", "-"}, "", "/dev/full: cannot be written"},
      {"help", {"--help"}, "/dev/full", "standard output: cannot be written: No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome r = run(c.args, frames({0, 1, 2}), c.stdoutPath);
    EXPECT_EQ(r.status, 1);
    const std::size_t first = r.err.find(c.message);
    EXPECT_NE(first, std::string::npos) << r.err;
    // The search goes on behind the first message, so a second report of the same failure, for
    // example when the file is closed, is caught.
    EXPECT_EQ(r.err.find("cannot be", first + std::string_view(c.message).size()), std::string::npos)
        << "the failure is told once: " << r.err;
  }
}

// A stop signal ends the run as the end of the input does: with the summary, and a frame cut off by it
// reported with status 2.
TEST(LinecarTelemetry, StopSignalEndsTheRunWithTheSummary) {
  const struct {
    int signal;
    std::size_t leftover;  // bytes of a third frame sent before the signal
    int status;
  } cases[] = {{SIGINT, 0, 0}, {SIGTERM, 0, 0}, {SIGINT, 50, 2}, {SIGTERM, 156, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "signal " << c.signal << ", " << c.leftover << " bytes left over");
    ChildProcess p(LINECAR_TELEMETRY_PROGRAM, {"-"});
    Bytes stream = frames({0, 1, 2});
    // The third frame is cut to the leftover length. 156 is the longest possible cut, one byte
    // short of a whole frame, and 0 ends the stream exactly on a frame boundary.
    stream.resize(2 * linecar::telemetry::kFrameSize + c.leftover);
    p.write(text(stream));
    // Both whole frames must be shown before the signal is sent, or the run could stop early and
    // the summary would not say 2.
    ASSERT_TRUE(p.waitForLines(2, 10.0));
    p.signal(c.signal);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // before wait() closes the input
    EXPECT_EQ(p.wait(), c.status) << p.err;
    EXPECT_NE(p.err.find("frames 2, CRC failures 0"), std::string::npos) << p.err;
    // A run that ends with its input says "ends in the middle", one that is stopped says "stopped
    // in the middle". The exit status is 2 for both, so only this text proves that the signal
    // ended the run.
    const std::string cut =
        "stopped in the middle of a frame (" + std::to_string(c.leftover) + " of 157 bytes)";
    EXPECT_EQ(p.err.find(cut) != std::string::npos, c.leftover != 0) << p.err;
  }
}

// The test plays the car on the master side of a pseudo-terminal, and the program opens the slave
// side by name as its serial port. The test keeps its own slave descriptor open until the end, so
// the line does not hang up when the program closes its side.
TEST(LinecarTelemetry, SerialPortCarriesFramesInAndCommandsOut) {
  int master = -1, slave = -1;
  char name[128];
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  ChildProcess p(LINECAR_TELEMETRY_PROGRAM, {"--port", name, "--edges"});
  const auto readCommand = [&] {
    pollfd fd{master, POLLIN, 0};
    char c = 0;
    // Waits up to 10 seconds for one byte. A timeout or a failed read gives '?', which is no
    // command, so the test fails with a message instead of hanging.
    return poll(&fd, 1, 10000) == 1 && read(master, &c, 1) == 1 ? c : '?';
  };
  // This also sets the order: once the command has arrived, the program has the port open, and the
  // frames can be sent.
  EXPECT_EQ(readCommand(), '1') << "--edges sends \"1\" at start";
  const Bytes stream = Bytes{0x2F, 0x1E} + frames({10, 11, 12});
  ASSERT_EQ(write(master, stream.data(), stream.size()), static_cast<ssize_t>(stream.size()));
  ASSERT_TRUE(p.waitForLines(3, 10.0));
  const std::vector<std::string> out = lines(p.out);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].substr(0, 4), "# 10");
  p.write("r\n");
  EXPECT_EQ(readCommand(), '0') << "typed 'r' asks for the raw line";
  p.write("1\n");
  // Each call takes a single byte, so if the newline typed after 'r' were passed on to the car, it
  // would turn up here in place of '1'.
  EXPECT_EQ(readCommand(), '1');
  p.signal(SIGINT);
  EXPECT_EQ(p.wait(), 0) << p.err;
  EXPECT_NE(p.err.find("frames 3, CRC failures 0, bytes skipped 2, lost frames 0"), std::string::npos)
      << p.err;
  close(slave);
  close(master);
}

// The car on the chip model: the frame cycle sends a frame per processing tick over UART1, the host end
// records the line, and the program decodes the recording and draws it.
TEST(LinecarTelemetry, StreamRecordedFromTheChipModelDecodesFrameByFrame) {
  constexpr int kFrames = 40;
  linecar::test::FrameCycleRig car;
  linecar::board::HostSerial host(car.chip());
  int frame = 0;
  // Two dark lines on a bright floor that drift to the car's left by a sample a frame.
  const auto code = [&frame](int sample) {
    const int at = sample - frame;
    // The dark bars start at samples 20 and 80 and are 6 wide. In the last frame, 39, they cover
    // 59 to 64 and 119 to 124, still inside the line. The floor falls from 190 to 159 along the
    // line, so shifted or reversed pixels show as well.
    return (at >= 20 && at < 26) || (at >= 80 && at < 86) ? 30 : 190 - sample / 4;
  };
  car.setSampleCodes([&](int sample) { return code(sample); });
  std::vector<std::array<int, 128>> expected;
  std::vector<std::array<int, 3>> positions;
  // The counter is raised in the body because the scene function reads it through a reference: it
  // must keep its value while the camera samples and change only after the frame's results are
  // stored.
  for (frame = 0; frame < kFrames;) {
    car.runFrame();
    // The pipeline has rewritten cam into the line mask; the raw samples stay in the ring.
    std::array<int, 128> line{};
    for (int i = 0; i < 128; ++i) {
      // cam_buffer_pos is the slot to be written next, so the newest line is the one before it,
      // which is the last slot when the position is 0.
      line[i] = cam_buffer[cam_buffer_pos == 0 ? BUFFERSIZE - 1 : cam_buffer_pos - 1][i];
    }
    expected.push_back(line);
    // Adding HIST before taking 1 away keeps the unsigned sum from going below zero: lpos 0 gives
    // slot HIST - 1.
    const unsigned slot = (lpos + HIST - 1) % HIST;  // the positions the car found in it
    positions.push_back({right[slot], center[slot], left[slot]});
    ++frame;  // the camera takes the new scene at the next SI edge
  }
  // The last frame is still being sent when the loop ends. Without this extra time the recording
  // would be cut short and the check for 157 bytes a frame would fail.
  car.runToCount(10);
  const std::string stream = tempPath("chip_model.bin");
  const std::string png = tempPath("chip_model.png");
  writeFile(stream, host.receivedBytes());
  ASSERT_EQ(host.receivedBytes().size(), 157u * kFrames);

  const double before = wallClock();
  const Outcome r = run({"--csv", "--waterfall", png, stream});
  const double after = wallClock();
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> rows = lines(r.out);
  ASSERT_EQ(rows.size(), kFrames + 1u);
  const linecar::telemetry::Picture picture = linecar::telemetry::readPng(png);
  ASSERT_EQ(picture.height, L::kTop + kFrames + L::kBottom);
  for (int n = 0; n < kFrames; ++n) {
    SCOPED_TRACE(n);
    std::istringstream row(rows[n + 1]);
    std::vector<double> fields;
    for (std::string f; std::getline(row, f, ',');) {
      // An empty field is an unknown position, on which std::stod would throw. The -1 stands in
      // for it and equals no pixel index, so no pixel counts as marked.
      fields.push_back(f.empty() ? -1 : std::stod(f));
    }
    ASSERT_EQ(fields.size(), 141u);
    EXPECT_EQ(fields[0], 157 * n) << "offset";
    EXPECT_EQ(fields[1], n) << "counter";
    EXPECT_GE(fields[9], before) << "received while the program ran";
    EXPECT_LE(fields[9], after);
    if (n > 0) {  // frame 0 is sent before the first line was sampled: all dark, taken for an edge mask
      EXPECT_EQ(fields[10], positions[n][0]) << "right line, as the car found it";
      EXPECT_EQ(fields[11], positions[n][1]) << "centre line";
      EXPECT_EQ(fields[12], positions[n][2]) << "left line";
    }
    for (int i = 1; i < 128 && n > 0; ++i) {
      // The scene function is used again to check the stored samples, so the shared counter is set
      // back to the frame being compared.
      frame = n;
      ASSERT_EQ(expected[n][i], code(i)) << "sample " << i << " is the scene of its frame";
    }
    for (int i = 0; i < 128; ++i) {
      ASSERT_EQ(fields[13 + i], expected[n][i]) << "pixel " << i;
      // Pixels at a line position may be drawn in a marker colour and are left out of the grey
      // check. Position 0 means that no line was found, so pixel 0 is not treated as marked.
      const bool marked = i > 0 && (i == fields[10] || i == fields[11] || i == fields[12]);
      // The picture has one row per frame below the top margin, and each camera pixel is
      // kPixelWidth wide. The colour is taken from the middle of that width, away from the
      // neighbours.
      const linecar::telemetry::Colour drawn =
          picture.at(L::kCameraLeft + i * L::kPixelWidth + L::kPixelWidth / 2, L::kTop + n);
      if (!marked) {
        ASSERT_EQ(drawn, (linecar::telemetry::Colour{static_cast<uint8_t>(expected[n][i]),
                                                     static_cast<uint8_t>(expected[n][i]),
                                                     static_cast<uint8_t>(expected[n][i])}))
            << "waterfall pixel " << i;
      }
    }
  }
  EXPECT_NE(r.err.find("frames 40, CRC failures 0, bytes skipped 0, lost frames 0"), std::string::npos);
}

}  // namespace
