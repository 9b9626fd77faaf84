// linecar-emu: runs a firmware image on the emulated Cortex-M4 against the chip model with the board's
// devices attached (line camera over a fixed floor, accelerometer, host on UART1, push-button), for a given
// model time, and prints the run's figures. The closed loop on a track is linecar-sim's.
//
// Exit status: 0 the run went its time, 1 an input or output error, 2 the firmware faulted (the figures up
// to the fault are printed), 64 unusable options, 128 + n after signal n (SIGINT, SIGTERM, SIGHUP; figures
// printed).
#include <fmt/format.h>
#include <fmt/ostream.h>

#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "emu/elf_image.h"
#include "emu/emulator.h"
#include "emu/figures.h"
#include "emu/gdb_server.h"
#include "sim/board/car_board.h"
#include "sim/board/push_button.h"
#include "sim/chip/chip.h"
#include "tools/cli/cli.h"
#include "tools/cli/output_file.h"
#include "tools/cli/stop_signal.h"
#include "tools/telemetry/frame.h"

namespace {

constexpr int kExitError = 1;
constexpr int kExitFault = 2;
// Model time between looks at the stop request and writes of the recording: 10 ms, half a frame.
constexpr uint64_t kSliceCycles = linecar::chip::kBusHz / 100;

struct Options {
  std::string image;
  double milliseconds = 100.0;
  double floor = 0.7;
  std::vector<int> darkLines;
  size_t functions = 15;
  std::string record;
  std::optional<double> buttonAt;
  std::optional<int> gdbPort;
};

uint64_t cyclesOf(double ms) {
  return static_cast<uint64_t>(std::llround(ms * 1e-3 * static_cast<double>(linecar::chip::kBusHz)));
}

// The length of `bytes` up to the end of its last intact telemetry frame.
size_t lastWholeFrameEnd(std::span<const uint8_t> bytes) {
  size_t end = 0;
  for (size_t i = 0; i + linecar::telemetry::kFrameSize <= bytes.size();) {
    if (linecar::telemetry::isIntact(bytes.subspan(i).first<linecar::telemetry::kFrameSize>())) {
      i += linecar::telemetry::kFrameSize;
      end = i;
    } else {
      ++i;
    }
  }
  return end;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  CLI::App app{"Runs a linecar firmware image (ELF) on the emulated MK20D5 and prints its figures."};
  linecar::cli::style(app);
  app.add_option("image", o.image, "the firmware ELF (linecar_fw)")->required()->check(CLI::ExistingFile);
  app.add_option("-t,--time-ms", o.milliseconds, "model time to run, in milliseconds")
      ->check(linecar::cli::moreThan(0));
  app.add_option("--floor", o.floor, "brightness of the floor the camera sees, 0..1")
      ->check(linecar::cli::between(0, 1));
  app.add_option("--dark-line", o.darkLines, "a dark line 3 pixels wide at this camera pixel (repeatable)")
      ->check(linecar::cli::wholeBetween(0, linecar::board::LineCamera::kPixels - 1));
  app.add_option("--functions", o.functions, "how many functions to list, most cycles first")
      ->check(linecar::cli::wholeAtLeast(size_t{0}));
  app.add_option("--record", o.record,
                 "write the bytes UART1 sends to this file as they come (linecar-telemetry reads it)")
      ->check(linecar::cli::fileName());
  app.add_option("--button-at", o.buttonAt,
                 "press the push-button (it sets the car going) at this model time, ms")
      ->check(linecar::cli::atLeast(0));
  app.add_option("--gdb", o.gdbPort,
                 "serve GDB on 127.0.0.1:PORT (0: a free port, printed) and wait for it before the first "
                 "instruction")
      ->check(linecar::cli::wholeBetween(0, 65535));
  if (const std::optional<int> status = linecar::cli::parse(app, argc, argv)) {
    return *status;
  }

  // The figures go out in one piece at the end, so a failing standard output reports its own reason.
  std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
  std::unique_ptr<linecar::cli::OutputFile> record;
  int status = 0;
  try {
    if (!o.record.empty()) {
      linecar::cli::checkOutputPath(o.record, "--record");
      linecar::cli::refuseSameFile(o.image, o.record, "--record");
    }
    const linecar::emu::ElfImage image = linecar::emu::ElfImage::load(o.image);
    linecar::chip::Chip chip;
    linecar::board::CarBoard board(chip);
    board.camera().setScene([&o](int pixel) {
      for (const int line : o.darkLines) {
        if (std::abs(pixel - line) <= 1) {
          return 0.1 * o.floor;
        }
      }
      return o.floor;
    });
    linecar::board::PushButton button(chip);
    if (o.buttonAt) {
      button.pressBetween(cyclesOf(*o.buttonAt), cyclesOf(*o.buttonAt + 50.0));
    }
    linecar::emu::Emulator emulator(chip, image);
    const std::unique_ptr<linecar::emu::GdbServer> gdb =
        o.gdbPort ? linecar::emu::GdbServer::serveAndWait(emulator, static_cast<uint16_t>(*o.gdbPort),
                                                          "linecar-emu")
                  : nullptr;
    if (!o.record.empty()) {
      record = std::make_unique<linecar::cli::OutputFile>(o.record);
    }
    linecar::cli::catchStopSignals();

    const uint64_t end = cyclesOf(o.milliseconds);
    std::vector<uint8_t> sent;
    linecar::board::TelemetryCut cut(board.host());
    const auto collect = [&] {
      for (const linecar::chip::SerialByte& byte : cut.take()) {
        sent.push_back(byte.value);
      }
      if (record) {
        record->write(std::span(sent).subspan(record->written()));
      }
    };
    try {
      while (chip.now() < end && !linecar::cli::stopRequested()) {
        emulator.run(std::min(kSliceCycles, end - chip.now()));
        collect();
      }
    } catch (const linecar::emu::Fault& fault) {
      fmt::print(stderr, "linecar-emu: the run stopped: {}\n", fault.what());
      status = kExitFault;
    }
    collect();
    if (record) {
      // The run stopped at a model time, perhaps while a frame was on the line: the file ends at the end of
      // its last whole frame, so that a reader does not report a cut frame the car never cut.
      if (const size_t whole = lastWholeFrameEnd(sent); whole < record->written()) {
        record->truncate(whole);
      }
      record->close();
    }
    if (linecar::cli::stopRequested()) {
      fmt::print(stderr, "linecar-emu: stopped by signal {} at model time {:.3f} ms\n",
                 linecar::cli::stopSignal(),
                 static_cast<double>(chip.now()) * 1e3 / static_cast<double>(linecar::chip::kBusHz));
      status = 128 + linecar::cli::stopSignal();
    }

    linecar::emu::printFigures(std::cout, emulator, chip.now(), board.camera().frames());
    fmt::print(std::cout, "\nUART1 bytes out       {} ({} telemetry frames of {} bytes{})\n", sent.size(),
               sent.size() / linecar::telemetry::kFrameSize, linecar::telemetry::kFrameSize,
               record ? fmt::format("; {} bytes recorded in {}", record->written(), o.record) : "");
    linecar::emu::printFunctions(std::cout, emulator, o.functions);
    linecar::cli::checkStdout();  // std::cout writes through stdout's buffer: this flush sends it all
    if (!std::cout) {
      throw linecar::cli::OutputError("standard output: cannot be written");
    }
    return status;
  } catch (const std::exception& e) {
    fmt::print(stderr, "linecar-emu: {}\n", e.what());
    return kExitError;
  }
}
