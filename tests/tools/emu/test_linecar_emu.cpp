// The program as a user runs it: every unusable option refused with the range in words and status 64, output
// problems reported with status 1 before or while the run goes, a recording written as it comes and cut at
// its last whole frame, and Ctrl-C ending the run with the figures printed.
#include <gtest/gtest.h>

#include <regex>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tools/telemetry/frame.h"

extern char** environ;

namespace {

// Named by the test process too: CTest runs the cases side by side.
std::string temp(const std::string& name) {
  return testing::TempDir() + "linecar_emu_" + std::to_string(getpid()) + "_" + name;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// linecar-emu as a child process, its standard output to `out` (a file or a device) and its error to a file.
class Emulation {
 public:
  explicit Emulation(const std::vector<std::string>& args, const std::string& out = temp("stdout")) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv{const_cast<char*>(LINECAR_EMU_PROGRAM)};
    for (const std::string& a : args) {
      argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, LINECAR_EMU_PROGRAM, &actions, nullptr, argv.data(), environ) != 0) {
      throw std::runtime_error("cannot start " LINECAR_EMU_PROGRAM);
    }
    posix_spawn_file_actions_destroy(&actions);
    outPath_ = out;
  }
  ~Emulation() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // The exit status, or -1 when the program did not exit by itself.
  int wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void signal(int sig) { kill(pid_, sig); }
  std::string out() const { return slurp(outPath_); }
  std::string err() const { return slurp(errPath_); }

 private:
  pid_t pid_ = -1;
  std::string outPath_;
  std::string errPath_ = temp("stderr");
};

struct BadInput {
  std::vector<std::string> args;  // after the image
  int status;
  std::string message;
};

class BadInputs : public ::testing::TestWithParam<BadInput> {};

TEST_P(BadInputs, AreRefusedWithTheReasonAndNoRun) {
  const BadInput& c = GetParam();
  std::vector<std::string> args{LINECAR_FW_ELF};
  args.insert(args.end(), c.args.begin(), c.args.end());
  Emulation run(args);
  EXPECT_EQ(run.wait(), c.status);
  EXPECT_NE(run.err().find(c.message), std::string::npos) << run.err();
  EXPECT_EQ(run.out().find("model time"), std::string::npos) << "no figures: nothing ran";
}

INSTANTIATE_TEST_SUITE_P(
    LinecarEmu, BadInputs,
    ::testing::Values(
        BadInput{{"-t", "nan"}, 64, "--time-ms: must be a finite number, not 'nan'"},
        BadInput{{"-t", "inf"}, 64, "--time-ms: must be a finite number, not 'inf'"},
        BadInput{{"-t", "0"}, 64, "--time-ms: must be more than 0, not 0"},
        BadInput{{"--floor", "nan"}, 64, "--floor: must be a finite number"},
        BadInput{{"--floor", "1.5"}, 64, "--floor: must be between 0 and 1, not 1.5"},
        BadInput{{"--button-at", "nan"}, 64, "--button-at: must be a finite number"},
        BadInput{{"--button-at", "-1"}, 64, "--button-at: must be 0 or more, not -1"},
        BadInput{{"--dark-line", "128"}, 64, "--dark-line: must be between 0 and 127, not 128"},
        BadInput{{"--functions", "-2"}, 64, "--functions"}, BadInput{{"--track", "oval"}, 64, "--track"},
        BadInput{{"--record", "/nonexistent-directory/run.bin"}, 1, "the directory /nonexistent-directory"},
        BadInput{{"--record", LINECAR_FW_ELF}, 1, "is the input"},
        BadInput{{"--record", ""}, 64, "--record: must name a file, not ''"},
        BadInput{{"-t", "30", "--record", "/dev/full"}, 1, "/dev/full: cannot be written: No space left"}));

TEST(LinecarEmu, AnImageThatIsNoElfIsAnInputError) {
  const std::string path = temp("not_an_elf");
  std::ofstream(path) << "not an ELF file";
  Emulation run({path});
  EXPECT_EQ(run.wait(), 1);
  EXPECT_NE(run.err().find("linecar-emu: "), std::string::npos) << run.err();
}

TEST(LinecarEmu, AFullStandardOutputIsAnOutputError) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{LINECAR_FW_ELF, "-t", "5"}, std::vector<std::string>{"--help"}}) {
    SCOPED_TRACE(args[0]);
    Emulation run(args, "/dev/full");
    EXPECT_EQ(run.wait(), 1);
    EXPECT_NE(run.err().find("standard output: cannot be written: No space left"), std::string::npos)
        << run.err();
  }
}

TEST(LinecarEmu, HelpShowsTheDefaults) {
  Emulation run({"--help"});
  EXPECT_EQ(run.wait(), 0);
  EXPECT_NE(run.out().find("--time-ms FLOAT:> 0=100"), std::string::npos) << run.out();
  EXPECT_NE(run.out().find("=0.7"), std::string::npos) << run.out();
}

// The bytes of a recording: only intact frames, back to back from the first byte on.
void expectWholeFrames(const std::string& bytes) {
  ASSERT_GT(bytes.size(), 0u);
  ASSERT_EQ(bytes.size() % linecar::telemetry::kFrameSize, 0u) << bytes.size() << " bytes";
  for (size_t at = 0; at < bytes.size(); at += linecar::telemetry::kFrameSize) {
    const auto* frame = reinterpret_cast<const uint8_t*>(bytes.data() + at);
    EXPECT_TRUE(linecar::telemetry::isIntact(
        std::span<const uint8_t, linecar::telemetry::kFrameSize>(frame, linecar::telemetry::kFrameSize)))
        << "the frame at byte " << at;
  }
}

// 45 ms: the run ends while the third frame is on the line; the file ends with the second.
TEST(LinecarEmu, ARecordingEndsAtItsLastWholeFrame) {
  const std::string path = temp("cut.bin");
  Emulation run({LINECAR_FW_ELF, "-t", "45", "--record", path});
  EXPECT_EQ(run.wait(), 0) << run.err();
  expectWholeFrames(slurp(path));
  // Two whole frames and part of the third went out; the file holds the two.
  EXPECT_TRUE(std::regex_search(
      run.out(), std::regex("UART1 bytes out +(3(1[5-9]|[2-9][0-9])|4[0-6][0-9]|470) \\(2 telemetry frames")))
      << run.out();
  EXPECT_NE(run.out().find("314 bytes recorded"), std::string::npos) << run.out();
}

TEST(LinecarEmu, CtrlCEndsTheRunWithTheFiguresAndWhatWasRecorded) {
  const std::string path = temp("interrupted.bin");
  std::filesystem::remove(path);
  Emulation run({LINECAR_FW_ELF, "-t", "600000", "--record", path});
  // The file grows as the frames go out: wait for some, then interrupt a run that would take minutes.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while ((!std::filesystem::exists(path) ||
          std::filesystem::file_size(path) < 4 * linecar::telemetry::kFrameSize) &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  run.signal(SIGINT);
  EXPECT_EQ(run.wait(), 128 + SIGINT);
  EXPECT_NE(run.err().find("stopped by signal 2"), std::string::npos) << run.err();
  EXPECT_NE(run.out().find("model time"), std::string::npos) << "the figures are printed";
  expectWholeFrames(slurp(path));
  EXPECT_GE(slurp(path).size(), 4 * linecar::telemetry::kFrameSize);
}

}  // namespace
