// Output formats: every field in CSV and JSON lines, the compact camera line of the text output.
#include <gtest/gtest.h>

#include <algorithm>

#include "tools/telemetry/format.h"

namespace {

// The values are picked so that a formatting slip shows: 314 is the offset of a third 157-byte
// frame, 240 must come out as the signed byte -16, 65535 fills the unsigned 16-bit odometry, and
// 0xBEEF prints as 48879. The CRC is a fixed number, not one computed over the fields, so the
// frame suits formatting only.
linecar::telemetry::Frame sample() {
  linecar::telemetry::Frame f;
  f.offset = 314;
  f.counter = 7;
  f.resultx = 18, f.resulty = 240, f.resultz = 64;
  f.odometryL = 345, f.odometryR = 65535;
  f.steer = -12;
  f.crc = 0xBEEF;
  // The image steps from 0 to 255 halfway, so the text output, with one character for two pixels,
  // must show 32 spaces and then 32 '@'.
  for (std::size_t i = 0; i < 128; ++i) {
    f.image[i] = i < 64 ? 0 : 255;
  }
  return f;
}

TEST(Format, CsvRowHasEveryFieldUnderItsHeader) {
  const std::string header = linecar::telemetry::csvHeader();
  const std::string row = linecar::telemetry::csvLine(sample());
  // 140 commas separate 141 columns: the 13 that end with lineLeft, then one for each of the 128
  // pixels.
  EXPECT_EQ(std::count(header.begin(), header.end(), ','), 140);
  EXPECT_EQ(std::count(row.begin(), row.end(), ','), 140);
  EXPECT_EQ(header.substr(0, 60), "offset,counter,resultx,resulty,resultz,odometryL,odometryR,s");
  EXPECT_NE(header.find(",steer,crc,received,lineRight,lineCentre,lineLeft,p0,"), std::string::npos);
  // Without a host view its four columns stay in the row as empty fields, so five commas follow
  // the CRC and p0 keeps its place under the header.
  EXPECT_EQ(row.substr(0, 40), "314,7,18,-16,64,345,65535,-12,48879,,,,,") << "no host view: empty fields";
  EXPECT_EQ(row.substr(row.size() - 8), ",255,255");
}

TEST(Format, JsonLineNamesEveryField) {
  const std::string json = linecar::telemetry::jsonLine(sample());
  EXPECT_EQ(
      json.substr(0, 108),
      R"({"offset":314,"counter":7,"resultx":18,"resulty":-16,"resultz":64,"odometryL":345,"odometryR":65535,"steer":)");
  EXPECT_NE(json.find(R"("steer":-12,"crc":48879,"image":[0,0,)"), std::string::npos);
  EXPECT_EQ(json.substr(json.size() - 6), ",255]}");
}

// The host's receive time and the line positions: known, unknown (an edge mask), or no host view at all.
TEST(Format, HostViewAddsTheReceiveTimeAndTheLinePositions) {
  const linecar::telemetry::HostView raw{1766316000.25, {30, 0, 97, true}};
  const linecar::telemetry::HostView mask{1766316000.5, {}};
  const struct {
    const linecar::telemetry::HostView* host;
    const char* csv;
    const char* json;
    const char* text;
  } cases[] = {
      {&raw, ",48879,1766316000.250000,30,0,97,0,",
       R"("crc":48879,"received":1766316000.250000,"lines":{"right":30,"centre":0,"left":97},"image")",
       " lines  30   0  97 |"},
      {&mask, ",48879,1766316000.500000,,,,0,",
       R"("crc":48879,"received":1766316000.500000,"lines":null,"image")", " lines   -   -   - |"},
      {nullptr, ",48879,,,,,0,", R"("crc":48879,"image")", "  64 |"},
  };
  // A known centre of 0 prints as 0, while unknown positions are empty in CSV, null in JSON and
  // dashes in text. With no host view, JSON leaves out both keys and text leaves out the lines
  // part.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.csv);
    std::optional<linecar::telemetry::HostView> host;
    if (c.host != nullptr) {
      host = *c.host;
    }
    EXPECT_NE(linecar::telemetry::csvLine(sample(), host).find(c.csv), std::string::npos)
        << linecar::telemetry::csvLine(sample(), host);
    EXPECT_NE(linecar::telemetry::jsonLine(sample(), host).find(c.json), std::string::npos)
        << linecar::telemetry::jsonLine(sample(), host);
    EXPECT_NE(linecar::telemetry::textLine(sample(), host).find(c.text), std::string::npos)
        << linecar::telemetry::textLine(sample(), host);
  }
}

TEST(Format, TextLineRendersTheCameraLineInSixtyFourCharacters) {
  const std::string line = linecar::telemetry::textLine(sample());
  EXPECT_EQ(linecar::telemetry::renderLine(sample()), std::string(32, ' ') + std::string(32, '@'));
  EXPECT_NE(line.find("#  7"), std::string::npos);
  EXPECT_NE(line.find("odo L   345 R 65535"), std::string::npos);
  EXPECT_NE(line.find("steer  -12"), std::string::npos);
  EXPECT_NE(line.find("acc   18  -16   64"), std::string::npos);
}

// The byte is read as two's complement: from 128 up, 256 is taken off, so 240 gives -16 and 255
// gives -1, while 127 stays 127.
TEST(Format, AccelerometerFieldsAreTheSignedBytesTheCarSends) {
  const struct {
    uint16_t field;
    int value;
  } cases[] = {{0, 0}, {18, 18}, {127, 127}, {128, -128}, {240, -16}, {255, -1}};
  for (const auto& c : cases) {
    EXPECT_EQ(linecar::telemetry::acceleration(c.field), c.value) << c.field;
  }
}

}  // namespace
