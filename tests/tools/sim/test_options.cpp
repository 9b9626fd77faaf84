// The console option's text: a model time, a colon, and bytes with their escapes.
#include "tools/sim/options.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using linecar::host::parseConsole;

TEST(ConsoleOption, TimeAndBytesWithTheirEscapes) {
  struct Case {
    std::string text;
    double seconds;
    std::string bytes;
  };
  const Case cases[] = {
      {"2:1", 2.0, "1"},
      {"0.5:e\\n", 0.5, "e\n"},
      {"1:\\x41\\x7a", 1.0, "Az"},
      {"1:a\\\\b\\r", 1.0, "a\\b\r"},
      {"3:\\x1E", 3.0, std::string(1, '\x1e')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const linecar::host::ConsoleInput input = parseConsole(c.text);
    // Compared exactly, which holds because each of these times has an exact binary form.
    EXPECT_EQ(input.seconds, c.seconds);
    EXPECT_EQ(input.bytes, c.bytes);
  }
}

// Each text breaks one rule: a hex escape with one digit, one with a non-hex digit, an unknown
// escape, a backslash at the end, a time that is not finite, no colon.
TEST(ConsoleOption, BrokenTextSaysWhy) {
  for (const char* text : {"1:\\x4", "1:\\xg1", "1:\\q", "1:abc\\", "nan:1", "1"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(parseConsole(text), std::invalid_argument);
  }
}

}  // namespace
