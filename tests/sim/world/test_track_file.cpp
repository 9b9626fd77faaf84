// Track files: the built-in tracks as shipped, what a file describes, and a message naming the file, the
// line and the field for every file that does not parse or describes a lane that cannot be laid.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "sim/world/car.h"
#include "sim/world/track.h"

namespace {

using linecar::world::Track;
using linecar::world::TrackError;

TEST(TrackFile, CameraOfACentredCarSeesBothBordersInTheSideWindows) {
  for (const std::string& name : Track::names()) {
    const Track track = Track::named(name);
    const linecar::world::Car car(track.start());
    std::vector<int> dark;
    for (int sample = 0; sample < 128; ++sample) {
      if (track.isDark(car.cameraPoint(sample))) {
        dark.push_back(sample);
      }
    }
    ASSERT_FALSE(dark.empty()) << name;
    EXPECT_GE(dark.front(), 20) << name;
    EXPECT_LE(dark.front(), 35) << name << ": the right border in the right window";
    EXPECT_GE(dark.back(), 92) << name;
    EXPECT_LE(dark.back(), 107) << name << ": the left border in the left window";
    for (int sample = 50; sample <= 77; ++sample) {
      EXPECT_FALSE(track.isDark(car.cameraPoint(sample))) << name << " sample " << sample;
    }
  }
  EXPECT_THROW(Track::named("moon"), linecar::world::TrackError);
}

TEST(TrackFile, BuiltInTracksLoadWithTheirLengthAndWhetherTheyClose) {
  struct Case {
    const char* name;
    double length;  // m of centre path
    bool closed;
  };
  const double pi = std::numbers::pi;
  const Case cases[] = {
      {"straight", 30.0, false},
      {"oval", 6.0 + 2 * pi * 1.5, true},
      {"oval_limit", 6.0 + 2 * pi * 1.2, true},
      {"corner", 5.0 + 0.25 * pi, false},
      {"crossing", 6.0, false},
      {"figure_eight", 6.0 + 2 * 1.5 * 1.5 * pi, true},
      {"corners_limit", 14.0, true},
      {"turn_stop", 2.9 + 0.35 * 95.0 / 180.0 * pi, false},
      {"race", 4 * 2.2 + 0.75 * pi * (2 * 1.3 + 2 * 1.6) + std::sqrt(2) * (0.9 + 0.6), true},
  };
  ASSERT_EQ(Track::names().size(), std::size(cases));
  for (const Case& c : cases) {
    const Track track = Track::load(c.name);
    EXPECT_NEAR(track.laneLength(), c.length, 0.01) << c.name;
    EXPECT_EQ(track.closed(), c.closed) << c.name;
    const linecar::world::LanePlace start = track.place(track.start().position);
    EXPECT_NEAR(start.offset, 0.0, 1e-9) << c.name << ": the car starts on the centre path";
  }
}

// A track file's text with the lane's pieces `pieces` and any further top-level lines `extra`.
std::string file(const std::string& pieces, const std::string& extra = "") {
  return "lane_width = 0.44\nline_width = 0.025\n" + extra + "lane = [\n" + pieces + "]\n";
}

// A file that cannot be a track, and the start of the message that refuses it.
struct Refused {
  std::string text;
  std::string message;
};

template <size_t N>
void expectRefused(const Refused (&cases)[N]) {
  for (const Refused& c : cases) {
    try {
      Track::parse(c.text, "bad.toml");
      ADD_FAILURE() << "no error for:\n" << c.text;
    } catch (const TrackError& e) {
      const std::string what = e.what();
      EXPECT_EQ(what.substr(0, c.message.size()), c.message) << c.text;
      EXPECT_EQ(e.file, "bad.toml");
    }
  }
}

TEST(TrackFile, BrokenFilesNameTheFileTheLineAndTheField) {
  const Refused cases[] = {
      {"lane_width = 0.44\nline_width = = 0.025\n", "bad.toml:2: syntax: "},
      // toml++ reaches code it marks unreachable for such a character where a key may stand.
      {"lane_width = 0.44\n\xCF\xA0 = 1\n",
       "bad.toml:2: syntax: a character beyond ASCII outside a comment or a string"},
      {"line_width = 0.025\nlane = [{ straight = 1.0 }]\n", "bad.toml:1: lane_width: missing"},
      {"lane_width = \"wide\"\nline_width = 0.025\nlane = [{ straight = 1.0 }]\n",
       "bad.toml:1: lane_width: must be a number"},
      {"lane_width = 0.44\nline_width = 0.3\nlane = [{ straight = 1.0 }]\n",
       "bad.toml:2: line_width: must be less than half the lane width"},
      {file("{ straight = 1.0 },\n{ straight = -2.0 },\n"),
       "bad.toml:5: lane[2].straight: must be more than 0"},
      // Bounds of the hall: a lane that would need gigabytes of floor and points is refused.
      {file("{ straight = 100000.0 },\n"),
       "bad.toml:4: lane[1].straight: the lane must be at most 500 m long in all, and this piece makes it "
       "100000 m"},
      {file("{ straight = 20.0 },\n{ arc = 20.0, angle = 90 },\n"),
       "bad.toml:5: lane[2].arc: the lane leaves the hall a track fits in: 30 m from the origin either way"},
      {file("{ straight = 1.0 },\n") +
           [] {
             std::string lanes;
             for (int i = 0; i < 17; ++i) {
               lanes += "[[other_lane]]\nlane = [{ straight = 1.0 }]\n";
             }
             return lanes;
           }(),
       "bad.toml:6: other_lane: at most 16 lanes besides the one driven"},
      {file("{ straight = 1.0 },\n", "origin = { x = 31, y = 0 }\n"),
       "bad.toml:3: origin.x: must be within 30 m of 0"},
      {file("{ straight = 1.0, radius = 2.0 },\n"),
       "bad.toml:4: lane[1].radius: unknown field (known here: straight, left, right, dash, gap)"},
      {file("{ arc = 1.0 },\n"),
       "bad.toml:4: lane[1].angle: an arc needs its angle in degrees (positive to the left)"},
      {file("{ arc = 0.2, angle = 90 },\n"),
       "bad.toml:4: lane[1].arc: the radius must be more than half the lane width and half a line (0.232500 "
       "m), "
       "or the inner border folds"},
      {file("{ arc = 1.0, angle = 400 },\n"),
       "bad.toml:4: lane[1].angle: must be a turn of more than 0 and at most 360 degrees either way"},
      {file("{ straight = 0.1 },\n{ corner = \"left\" },\n{ straight = 1.0 },\n"),
       "bad.toml:5: lane[2].corner: a corner needs a straight of at least half the lane width (0.220000 m) "
       "on "
       "either side"},
      {file("{ straight = 1.0 },\n{ corner = \"up\" },\n"),
       "bad.toml:5: lane[2].corner: must be one of \"left\", \"right\""},
      {file("{ straight = 1.0, arc = 1.0 },\n"),
       "bad.toml:4: lane[1].arc: a piece is one of straight, arc, corner, crossing; this one is also "
       "straight"},
      {file("{ bend = 1.0 },\n"),
       "bad.toml:4: lane[1]: a piece needs one of straight, arc, corner, crossing"},
      {file("{ straight = 1.0, left = \"dotted\" },\n"),
       "bad.toml:4: lane[1].left: must be one of \"solid\", \"dashed\", \"none\""},
      {file("{ straight = 1.0, left = \"dashed\", gap = 0 },\n"),
       "bad.toml:4: lane[1].gap: must be more than 0"},
      {file("{ straight = 1.0, left = \"dashed\", gap = 0.01 },\n"),
       "bad.toml:4: lane[1].straight: dashes and gaps must be at least a line's width long (0.025 m)"},
      {file("{ straight = 3.0 },\n{ arc = 1.0, angle = 180 },\n", "closed = true\n"),
       "bad.toml:3: closed: the lane ends 3.61 m from its start, heading -180 degrees off it; a closed lane "
       "ends "
       "where it starts"},
      {file("{ straight = 3.0 },\n", "start = { along = 4.0 }\n"),
       "bad.toml:3: start.along: must lie on the lane, from 0 to less than 3 m"},
      {file("{ straight = 3.0 },\n", "start = { offset = 0.3 }\n"),
       "bad.toml:3: start.offset: must lie between the borders, less than half the lane width either way"},
      {file("{ straight = 3.0 },\n", "colour = \"red\"\n"),
       "bad.toml:3: colour: unknown field (known here: name, lane_width, line_width, closed, origin, start, "
       "lane, "
       "other_lane)"},
      {"lane_width = 0.44\nline_width = 0.025\nlane = []\n",
       "bad.toml:3: lane: must be a non-empty array of pieces"},
      {file("{ arc = 1e9, angle = 90 },\n"), "bad.toml:4: lane[1].arc: the lane must be at most 500 m long"},
      {file("{ straight = 3.0 },\n", "origin = { x = 1e300 }\n"),
       "bad.toml:3: origin.x: must be within 30 m of 0"},
      {"lane_width = 1e9\nline_width = 0.025\nlane = [{ straight = 1.0 }]\n",
       "bad.toml:1: lane_width: must be at most 5 m"},
  };
  expectRefused(cases);
}

// What a track costs is known from its file before anything is allocated: lines up to half the lane wide
// take memory with the square of their width, and wide dashed borders once overflowed the index's counters.
// Lanes no longer than a line is wide have nothing to place a car on, and the default start obeys the rule of
// an explicit one. A lane that crosses itself outside crossing pieces paints each pass's borders across the
// other.
TEST(TrackFile, FilesBeyondWhatALaneHoldsAreRefusedBeforeTheyAreLaid) {
  const std::string wide =
      "lane_width = 5.0\nline_width = 2.4\norigin = { x = -24.95, y = -24.95 }\nlane = [\n";
  std::string sixStraights, dashed;
  for (int i = 0; i < 6; ++i) {
    sixStraights += "{ straight = 49.9 },\n{ corner = \"left\" },\n";
    dashed +=
        "{ straight = 49.9, left = \"dashed\", right = \"dashed\", dash = 2.5, gap = 2.5 },\n"
        "{ corner = \"left\" },\n";
  }
  // Lines of 0.6 m take about 4 MB a metre of lane: two lanes of 26 m fit, a third does not.
  std::string three =
      "lane_width = 2.0\nline_width = 0.6\norigin = { x = -13 }\n"
      "lane = [{ straight = 13.0 }, { straight = 13.0 }]\n";
  for (int i = 0; i < 2; ++i) {
    three += "[[other_lane]]\norigin = { x = -13, y = " + std::to_string(4 * (i + 1)) +
             " }\nlane = [{ straight = 13.0 }, { straight = 13.0 }]\n";
  }
  const Refused cases[] = {
      {wide + sixStraights + "]\n", "bad.toml:5: lane[1].straight: the track's lines would take "},
      {wide + dashed + "]\n", "bad.toml:5: lane[1].straight: the track's lines would take "},
      {three, "bad.toml:10: other_lane[2].lane[2].straight: the track's lines would take "},
      {file("{ straight = 1e-300 },\n"),
       "bad.toml:4: lane[1].straight: a piece must be at least a line's width long (0.025 m), and this one "
       "is 1e-300 m"},
      {file("{ straight = 5e-324 },\n"), "bad.toml:4: lane[1].straight: a piece must be at least a line's"},
      {file("{ straight = 1.0 },\n{ crossing = 0.02 },\n"),
       "bad.toml:5: lane[2].crossing: a piece must be at least a line's"},
      {file("{ arc = 1.0, angle = 1e-300 },\n"),
       "bad.toml:4: lane[1].arc: a piece must be at least a line's"},
      {file("{ straight = 0.1 },\n"),
       "bad.toml:3: start.along: must lie on the lane, from 0 to less than 0.1 m (0.3 m unless given)"},
      {file("{ straight = 0.1 },\n", "start = { along = 0.2 }\n"),
       "bad.toml:3: start.along: must lie on the lane, from 0 to less than 0.1 m"},
      {file("{ straight = 3.0 },\n", "start = { along = 3.0 }\n"),
       "bad.toml:3: start.along: must lie on the lane, from 0 to less than 3 m"},
      // From the origin along +x, three quarters of a circle left about (2, 0.5), then down x = 1.5 across
      // the first straight at (1.5, 0).
      {file("{ straight = 2.0 },\n{ arc = 0.5, angle = 270 },\n{ straight = 1.5 },\n"),
       "bad.toml:6: lane[3]: the lane crosses itself here and in lane[1] without a crossing piece in both "
       "passes"},
      {file("{ straight = 1.2675 },\n{ crossing = 0.465 },\n{ straight = 0.2675 },\n"
            "{ arc = 0.5, angle = 270 },\n{ straight = 1.5 },\n"),
       "bad.toml:8: lane[5]: the lane crosses itself here and in lane[2] without a crossing piece"},
  };
  expectRefused(cases);
  // The same loop with a crossing piece in both passes, and one lane of those three, are tracks.
  const Track loop =
      Track::parse(file("{ straight = 1.2675 },\n{ crossing = 0.465 },\n{ straight = 0.2675 },\n"
                        "{ arc = 0.5, angle = 270 },\n{ straight = 0.2675 },\n{ crossing = 0.465 },\n{ "
                        "straight = 0.7675 },\n"),
                   "good.toml");
  EXPECT_NEAR(loop.laneLength(), 3.5 + 0.75 * std::numbers::pi, 1e-6);
  EXPECT_NO_THROW(Track::parse(
      file("{ straight = 1.0 },  # 90\xC2\xB0 \xCF\xA0\n", "name = \"Z\xC3\xBCrich\"\n"), "good.toml"))
      << "beyond ASCII in comments and strings";
  const Track one = Track::parse(three.substr(0, three.find("[[other_lane]]")), "good.toml");
  EXPECT_GT(one.floorCost().bytes(), linecar::world::FloorIndex::kMostBytes / 3)
      << "a third of what a track may take";
}

TEST(TrackFile, NamesAndFilesThatDoNotExistSaySo) {
  try {
    Track::load("moon");
    ADD_FAILURE();
  } catch (const TrackError& e) {
    EXPECT_EQ(std::string(e.what()).substr(0, 35), "moon: track: no such built-in track");
  }
  try {
    Track::load("/nonexistent/track.toml");
    ADD_FAILURE();
  } catch (const TrackError& e) {
    EXPECT_EQ(std::string(e.what()), "/nonexistent/track.toml: file: cannot be read");
  }
}

}  // namespace
