// The events that carry frames to the browser page: every field a page reads, in the JSON it parses.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "tools/telemetry/line_positions.h"
#include "tools/telemetry/serve_events.h"

namespace {

using namespace linecar::telemetry;

// The JSON in an event's data line, and its name.
nlohmann::json dataOf(const std::string& event, const std::string& name) {
  const std::string head = "event: " + name + "\ndata: ";
  EXPECT_TRUE(event.starts_with(head)) << event;
  EXPECT_TRUE(event.ends_with("\n\n")) << "an event ends with an empty line";
  return nlohmann::json::parse(event.substr(head.size()));
}

TEST(ServeEvents, Base64AsRfc4648Says) {
  using namespace std::string_literals;
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xff\xfe\x00"s, "//4A"},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(base64(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), text);
  }
}

TEST(ServeEvents, AFrameCarriesItsFieldsCountsAndImage) {
  Frame f;
  f.counter = 200;
  f.steer = -5;
  f.odometryL = 65535;
  f.odometryR = 7;
  f.resultx = 0x00F0;  // the reading's upper byte: -16
  f.resulty = 0x007F;
  f.resultz = 0x0080;
  for (std::size_t i = 0; i < kPixels; ++i) {
    f.image[i] = static_cast<uint8_t>(i * 2);
  }
  Counts counts;
  counts.goodFrames = 3;
  counts.crcFailures = 1;
  counts.skippedBytes = 9;
  counts.lostFrames = 2;
  const nlohmann::json j =
      dataOf(frameEvent({.frame = f, .index = 41, .time = 1.25, .counts = counts, .framesPerSecond = 73.4}),
             "frame");
  EXPECT_EQ(j["index"], 41);
  EXPECT_DOUBLE_EQ(j["time"].get<double>(), 1.25);
  EXPECT_EQ(j["counter"], 200);
  EXPECT_EQ(j["steer"], -5);
  EXPECT_EQ(j["odometryL"], 65535);
  EXPECT_EQ(j["odometryR"], 7);
  EXPECT_EQ(j["accel"], nlohmann::json({-16, 127, -128}));
  EXPECT_EQ(j["edgeMask"], false);
  EXPECT_EQ(j["image"], base64(f.image.data(), f.image.size()));
  EXPECT_EQ(j["counts"],
            nlohmann::json(
                {{"frames", 3}, {"crcFailures", 1}, {"skippedBytes", 9}, {"lostFrames", 2}, {"bytes", 0}}));
  EXPECT_DOUBLE_EQ(j["fps"].get<double>(), 73.4);
}

TEST(ServeEvents, ARawLineCarriesTheCarsLinePositionsAnEdgeMaskNone) {
  Frame raw;
  raw.image.fill(200);  // a light floor with three dark lines
  for (const std::size_t dark : {20u, 21u, 22u, 63u, 64u, 65u, 104u, 105u, 106u}) {
    raw.image[dark] = 20;
  }
  const LinePositions expected = linePositions(raw, false);
  ASSERT_TRUE(expected.known);
  const Counts counts;
  const nlohmann::json line = dataOf(frameEvent({.frame = raw, .counts = counts}), "frame")["line"];
  EXPECT_EQ(line, nlohmann::json(
                      {{"right", expected.right}, {"centre", expected.centre}, {"left", expected.left}}));

  Frame mask;
  mask.image[40] = mask.image[41] = 255;
  const nlohmann::json j = dataOf(frameEvent({.frame = mask, .counts = counts}), "frame");
  EXPECT_EQ(j["edgeMask"], true);
  EXPECT_TRUE(j["line"].is_null());
}

TEST(ServeEvents, HelloAndStatusSayWhatThePageNeeds) {
  const nlohmann::json hello = dataOf(
      helloEvent({.kind = InputKind::File, .name = "runs/\"a\"\\b\n.bin", .totalFrames = 200, .speed = 2.5}),
      "hello");
  EXPECT_EQ(hello["input"], "file");
  EXPECT_EQ(hello["name"], "runs/\"a\"\\b\n.bin") << "the name survives quotes, backslashes and newlines";
  EXPECT_EQ(hello["totalFrames"], 200);
  EXPECT_DOUBLE_EQ(hello["speed"].get<double>(), 2.5);
  EXPECT_EQ(dataOf(helloEvent({.kind = InputKind::Port, .name = "/dev/ttyACM0"}), "hello")["input"], "port");

  StreamState s;
  s.counts.goodFrames = 5;
  s.position = 5;
  s.paused = true;
  const nlohmann::json status = dataOf(statusEvent(s), "status");
  EXPECT_EQ(status["counts"]["frames"], 5);
  EXPECT_EQ(status["position"], 5);
  EXPECT_EQ(status["paused"], true);
}

}  // namespace
