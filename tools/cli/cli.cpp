#include "tools/cli/cli.h"

#include "tools/cli/output_file.h"

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>

namespace linecar::cli {

namespace {

// Exit status of every program for an input or output that failed.
constexpr int kExitIo = 1;

// The number in an option's text, or why it is not one that a range can hold.
std::optional<double> finiteNumber(const std::string& text, std::string& problem) {
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || *end != '\0') {
    problem = "must be a number";
    return std::nullopt;
  }
  if (!std::isfinite(value) || errno == ERANGE) {
    problem = "must be a finite number";
    return std::nullopt;
  }
  return value;
}

// A bound as people write it: 1, 0.5, 1e-06 rather than 1.000000.
std::string words(double bound) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.6g", bound);
  return buffer;
}

CLI::Validator numberCheck(std::string description, std::function<bool(double)> inRange,
                           std::string rangeWords) {
  return CLI::Validator(
      [inRange = std::move(inRange), rangeWords = std::move(rangeWords)](std::string& text) -> std::string {
        std::string problem;
        const std::optional<double> value = finiteNumber(text, problem);
        if (!value) {
          return problem + ", not '" + text + "'";
        }
        if (!inRange(*value)) {
          return "must be " + rangeWords + ", not " + text;
        }
        return {};
      },
      std::move(description));
}

// --help went to standard output: a write that failed there (a full disk, /dev/full) is no success.
int helpShown(CLI::App& app, int status) {
  errno = 0;
  const bool shown = static_cast<bool>(std::cout.flush());
  int error = errno;
  if (!shown && error == 0) {
    // A text longer than the buffer failed in an earlier write, whose errno is gone: one more byte names it.
    std::cout.clear();
    std::cout << '\n' << std::flush;
    error = errno;
  }
  try {
    if (!shown) {
      throw OutputError(std::string("standard output: cannot be written: ") +
                        std::strerror(error != 0 ? error : EIO));
    }
    checkStdout();
  } catch (const OutputError& e) {
    std::fprintf(stderr, "%s: %s\n", std::filesystem::path(app.get_name()).filename().c_str(), e.what());
    return kExitIo;
  }
  return status;
}

}  // namespace

void style(CLI::App& app) {
  app.option_defaults()->always_capture_default();
}

std::optional<int> parse(CLI::App& app, int argc, char** argv) {
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return helpShown(app, app.exit(e));
  } catch (const CLI::CallForAllHelp& e) {
    return helpShown(app, app.exit(e));
  } catch (const CLI::CallForVersion& e) {
    return helpShown(app, app.exit(e));
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return kExitUsage;
  }
  return std::nullopt;
}

CLI::Validator atLeast(double low) {
  return numberCheck(
      ">= " + words(low), [low](double v) { return v >= low; }, words(low) + " or more");
}

CLI::Validator moreThan(double low) {
  return numberCheck(
      "> " + words(low), [low](double v) { return v > low; }, "more than " + words(low));
}

CLI::Validator moreThanAtMost(double low, double high) {
  return numberCheck(
      "(" + words(low) + ", " + words(high) + "]", [low, high](double v) { return v > low && v <= high; },
      "more than " + words(low) + " and " + words(high) + " or less");
}

CLI::Validator between(double low, double high) {
  return numberCheck(
      "[" + words(low) + ", " + words(high) + "]", [low, high](double v) { return v >= low && v <= high; },
      "between " + words(low) + " and " + words(high));
}

CLI::Validator wholeNumber(std::intmax_t low, std::uintmax_t high, bool rangeGiven) {
  const std::string between = "between " + std::to_string(low) + " and " + std::to_string(high);
  return CLI::Validator(
      [low, high, rangeGiven, between](std::string& text) -> std::string {
        std::string problem;
        if (!finiteNumber(text, problem)) {
          return problem + ", not '" + text + "'";
        }
        errno = 0;
        char* end = nullptr;
        const bool negative = text.find('-') != std::string::npos;
        const std::intmax_t below = negative ? std::strtoimax(text.c_str(), &end, 10) : 0;
        const std::uintmax_t above = negative ? 0 : std::strtoumax(text.c_str(), &end, 10);
        if (*end != '\0') {
          return "must be a whole number, not '" + text + "'";
        }
        const bool tooLow = (negative && (errno == ERANGE || below < low)) ||
                            (!negative && low > 0 && above < uintmax_t(low));
        const bool tooHigh = !negative && (errno == ERANGE || above > high);
        if (rangeGiven && (tooLow || tooHigh)) {
          return "must be " + between + ", not " + text;
        }
        if (tooLow) {
          return "must be " + std::to_string(low) + " or more, not " + text;
        }
        if (tooHigh) {
          return "must be " + std::to_string(high) + " or less, not " + text;
        }
        return {};
      },
      rangeGiven ? "[" + std::to_string(low) + ", " + std::to_string(high) + "]"
                 : ">= " + std::to_string(low));
}

CLI::Validator fileName() {
  return CLI::Validator(
      [](std::string& text) -> std::string { return text.empty() ? "must name a file, not ''" : ""; }, "");
}

CLI::Validator finite() {
  return numberCheck(
      "", [](double) { return true; }, "");
}

}  // namespace linecar::cli
