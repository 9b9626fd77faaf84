// One command-line style for the host programs: CLI11, every option's default in --help, numbers that must be
// finite and whose ranges are said in words, and one exit status for a command line that cannot be used.
#pragma once

// Every file takes CLI11 (header-only) through this header.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <limits>
#include <locale>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace linecar::cli {

// Exit status of every program for options it cannot use (sysexits' EX_USAGE). 0 is --help.
inline constexpr int kExitUsage = 64;

// Call on a new App before adding options: --help then shows each option's default.
void style(CLI::App& app);

// Parses the command line. Returns the exit status when the program should stop now (after --help, or after
// an option it cannot use, reported on standard error), nothing when it should run.
std::optional<int> parse(CLI::App& app, int argc, char** argv);

// Number checks. Each rejects NaN and infinities, and says its range in words: "must be 1 or more".
CLI::Validator atLeast(double low);
CLI::Validator moreThan(double low);
CLI::Validator moreThanAtMost(double low, double high);
CLI::Validator between(double low, double high);
CLI::Validator finite();

// For an option of integer type T: a whole number, `low` or more and no more than T holds, said in words
// ("--frames must be 2147483647 or less") rather than left to the conversion, which saturates or fails.
// `rangeGiven`: the bounds are the option's own, said as "between low and high".
CLI::Validator wholeNumber(std::intmax_t low, std::uintmax_t high, bool rangeGiven);
template <typename T>
CLI::Validator wholeAtLeast(T low) {
  return wholeNumber(static_cast<std::intmax_t>(low),
                     static_cast<std::uintmax_t>(std::numeric_limits<T>::max()), false);
}
inline CLI::Validator wholeBetween(std::intmax_t low, std::uintmax_t high) {
  return wholeNumber(low, high, true);
}
// A path option given as '' would otherwise mean "not given" (or standard input) without a word.
CLI::Validator fileName();

}  // namespace linecar::cli
