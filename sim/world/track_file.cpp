// Track files: TOML text describing a lane piece by piece (format in sim/world/README.md).
#include <fmt/format.h>
#include <toml++/toml.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <numbers>
#include <optional>
#include <sstream>

#include "sim/world/builtin_tracks.h"
#include "sim/world/track.h"

namespace linecar::world {
namespace {

// Turns the TOML text of a track into a Track, or throws a TrackError that names the file, the
// line and the field. Track::load finds the text, built in or on disk, and hands it to
// Track::parse, which scans it for stray non-ASCII characters, runs toml++ and passes the root
// table to a Reader. The Reader lays each lane piece by piece on a LaneBuilder, weighing the
// floor's cost after each piece and testing for overlaps at the end, before the lane is added to
// the Track. The closed flag and the start pose come last because they are checked against the
// finished lane.
constexpr double kDegree = std::numbers::pi / 180.0;
// A track file is a few kilobytes of text. One far larger, or one without end such as /dev/zero, is refused
// by its size rather than read into memory.
constexpr size_t kTrackFileLimit = 1 << 20;
// Taken from the lane builder's own constant, so that the bound on an origin here and the
// builder's hall cannot drift apart.
constexpr double kFarthestPlace = Track::LaneBuilder::kHallHalfSize;  // m
// Some ten times the lane of a model car (0.44 m): a lane this wide already fills no camera's field.
constexpr double kWidestLane = 5.0;  // m

// The line of the first character beyond ASCII outside a comment or a string, or 0. toml++ 3.3's test for
// non-ASCII whitespace reaches a point its code marks unreachable (undefined behaviour in its release build)
// for most characters of U+00A1..U+0499 where a key or whitespace may stand, as in "\u03E0 = 1"; a track
// file has no use for them there, and none is valid TOML in that place.
int beyondAsciiOutsideText(const std::string& text) {
  int line = 1;
  size_t i = 0;
  // Near the end of the text, compare takes the shorter rest, which then differs from the quote,
  // so no bounds check is needed here.
  const auto at = [&](const char* quote) { return text.compare(i, std::strlen(quote), quote) == 0; };
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\n') {
      ++line;
      ++i;
    } else if (c == '#') {
      // Stops on the newline itself, not after it, so that the next round counts the line.
      i = std::min(text.find('\n', i), text.size());
    } else if (at("\"\"\"") || at("\'\'\'")) {
      // Three quotes have to be tested before one: otherwise the first two would pass for an empty
      // string and the third would open another.
      const std::string quote = text.substr(i, 3);
      // Without a closing quote, end is the text's size and i lands 3 beyond it, which simply ends
      // the loop; toml++ then reports the error.
      const size_t end = std::min(text.find(quote, i + 3), text.size());
      line += static_cast<int>(std::count(text.begin() + static_cast<std::ptrdiff_t>(i),
                                          text.begin() + static_cast<std::ptrdiff_t>(end), '\n'));
      i = end + 3;
    } else if (c == '"' || c == '\'') {
      // A string ends at its closing quote (a basic string's escaped ones do not count) or at the line's end.
      for (++i; i < text.size() && text[i] != c && text[i] != '\n'; ++i) {
        // In "a\"b" the backslash skips the inner quote, and the string ends at the last one.
        // Single-quoted TOML strings have no escapes, so a backslash there is an ordinary
        // character.
        if (c == '"' && text[i] == '\\') {
          ++i;
        }
      }
      // When the string stopped at a newline instead, i stays on it for the outer loop to count.
      if (i < text.size() && text[i] == c) {
        ++i;
      }
    } else if (static_cast<unsigned char>(c) >= 0x80) {
      // The cast above matters where char is signed, since such a byte would be negative there. In
      // UTF-8 the first byte of a character beyond ASCII is already 0x80 or more, so the character
      // need not be decoded.
      return line;
    } else {
      ++i;
    }
  }
  // Lines count from 1, so 0 is free to mean that nothing was found; parse() uses the result
  // directly as a condition.
  return 0;
}

// Checks the parsed tables and builds the Track from them. It keeps no state but the file's name
// for messages, and the first mistake found ends the reading through fail(), which does not
// return; the code after a check relies on that.
class Reader {
 public:
  explicit Reader(std::string file) : file_(std::move(file)) {}

  // For a mistake in something the file contains: the line is where toml++ found the node.
  [[noreturn]] void fail(const toml::node& node, const std::string& field, const std::string& message) const {
    throw TrackError(file_, static_cast<int>(node.source().begin.line), field, message);
  }
  // For something absent, which has no node of its own; the caller gives the nearest line it
  // knows.
  [[noreturn]] void fail(int line, const std::string& field, const std::string& message) const {
    throw TrackError(file_, line, field, message);
  }

  // Every key of `table` must be one of `known`.
  void onlyKnown(const toml::table& table, const std::string& prefix,
                 std::initializer_list<std::string_view> known) const {
    // Run before the values are used, so that a misspelt optional key is an error and does not
    // silently leave the default in force.
    for (auto&& [key, node] : table) {
      if (std::find(known.begin(), known.end(), key.str()) == known.end()) {
        std::string list;
        for (std::string_view k : known) {
          list += (list.empty() ? "" : ", ") + std::string(k);
        }
        fail(node, prefix + std::string(key.str()), "unknown field (known here: " + list + ")");
      }
    }
  }

  // TOML integers and floats both pass, so a width may be written 1 or 1.0.
  double number(const toml::node& node, const std::string& field) const {
    if (!node.is_number()) {
      fail(node, field, "must be a number");
    }
    const double value = *node.value<double>();
    // TOML has inf and nan as numbers. Refusing them here lets the range checks of the callers
    // compare without a case for NaN.
    if (!std::isfinite(value)) {
      fail(node, field, "must be a finite number");
    }
    return value;
  }
  double positive(const toml::node& node, const std::string& field) const {
    const double value = number(node, field);
    if (!(value > 0)) {
      fail(node, field, "must be more than 0");
    }
    return value;
  }
  // Where a lane starts. The track's grid of cells counts in whole cells from 0, which a lane far out (1e300
  // m) would overflow; with lanes of at most 1 km every place stays within 2 km, far beyond any model car's
  // floor.
  double coordinate(const toml::node& node, const std::string& field) const {
    const double value = number(node, field);
    if (std::fabs(value) > kFarthestPlace) {
      fail(node, field, fmt::format("must be within {:g} m of 0", kFarthestPlace));
    }
    return value;
  }
  std::string text(const toml::node& node, const std::string& field,
                   std::initializer_list<std::string_view> allowed) const {
    // The optional is empty for a node that is not a string, so a wrong type and an unknown word
    // get the same message.
    const auto value = node.value<std::string>();
    if (!value || std::find(allowed.begin(), allowed.end(), *value) == allowed.end()) {
      std::string list;
      for (std::string_view a : allowed) {
        list += (list.empty() ? "\"" : ", \"") + std::string(a) + "\"";
      }
      fail(node, field, "must be one of " + list);
    }
    return *value;
  }
  // The reference points into the parsed document, which parse() keeps alive until read() has
  // returned.
  const toml::table& table(const toml::node& node, const std::string& field) const {
    if (!node.is_table()) {
      fail(node, field, "must be a table");
    }
    return *node.as_table();
  }

  Track::Border border(const toml::node& node, const std::string& field) const {
    const std::string value = text(node, field, {"solid", "dashed", "none"});
    // text() has let through just the three words, so the last branch can only be "none".
    return value == "solid"    ? Track::Border::Solid
           : value == "dashed" ? Track::Border::Dashed
                               : Track::Border::None;
  }

  // One piece of a lane: which kind it is follows from the key it has.
  void piece(const toml::node& node, const std::string& field, Track::LaneBuilder& lane,
             const FloorCost& painted) const {
    const toml::table& p = table(node, field);
    const std::string dot = field + ".";
    const char* kinds[] = {"straight", "arc", "corner", "crossing"};
    std::string kind;
    // The loop goes on after a match in order to catch a second kind: with both straight and
    // corner in one table, kind is "straight" when corner is met, and the error points at corner.
    for (const char* k : kinds) {
      if (p.contains(k)) {
        if (!kind.empty()) {
          fail(*p.get(k), dot + k,
               "a piece is one of straight, arc, corner, crossing; this one is also " + kind);
        }
        kind = k;
      }
    }
    if (kind.empty()) {
      fail(node, field, "a piece needs one of straight, arc, corner, crossing");
    }
    const toml::node& main = *p.get(kind);
    lay(p, node, dot, kind, lane);
    // painted is the cost of the lanes already on the track, and the builder adds this lane's cost
    // up to here. Checking after each piece names the one that passes the limit, and stops before
    // addTo() puts the lane on the floor.
    FloorCost cost = painted;
    cost.add(lane.floorCost());
    if (cost.bytes() > FloorIndex::kMostBytes) {
      fail(main, dot + kind,
           fmt::format(
               "the track's lines would take {:.0f} MiB with their index, more than the {} MiB a track "
               "may take; their cost grows with the square of the line width and with the lane's "
               "length",
               static_cast<double>(cost.bytes()) / (1 << 20), FloorIndex::kMostBytes >> 20));
    }
  }

  // The piece `kind` of the table `p` (at `node`), laid onto `lane`.
  void lay(const toml::table& p, const toml::node& node, const std::string& dot, const std::string& kind,
           Track::LaneBuilder& lane) const {
    // piece() has found this key in the table, so the pointer is not null.
    const toml::node& main = *p.get(kind);
    // Only the builder's std::invalid_argument is turned into a TrackError with a line. The
    // TrackErrors thrown inside this block derive from std::runtime_error, so they pass the
    // handler unchanged.
    try {
      if (kind == "corner") {
        onlyKnown(p, dot, {"corner"});
        // Here left is the value, the way the corner turns; in a straight or an arc it is a key,
        // the border on that side. A corner and a crossing accept no border keys.
        lane.corner(text(main, dot + kind, {"left", "right"}) == "left");
        return;
      }
      if (kind == "crossing") {
        onlyKnown(p, dot, {"crossing"});
        lane.crossing(positive(main, dot + kind));
        return;
      }
      // Keys the piece leaves out keep the defaults of Borders; nothing carries over from the
      // piece before.
      Track::Borders borders;
      if (kind == "arc") {
        onlyKnown(p, dot, {"arc", "angle", "left", "right", "dash", "gap"});
      } else {
        onlyKnown(p, dot, {"straight", "left", "right", "dash", "gap"});
      }
      if (const toml::node* b = p.get("left")) {
        borders.left = border(*b, dot + "left");
      }
      if (const toml::node* b = p.get("right")) {
        borders.right = border(*b, dot + "right");
      }
      if (const toml::node* d = p.get("dash")) {
        borders.dash = positive(*d, dot + "dash");
      }
      if (const toml::node* g = p.get("gap")) {
        borders.gap = positive(*g, dot + "gap");
      }
      if (kind == "straight") {
        lane.straight(positive(main, dot + kind), borders);
        return;
      }
      const toml::node* angle = p.get("angle");
      if (angle == nullptr) {
        // There is no angle node to point at, so the error takes the line of the piece.
        fail(node, dot + "angle", "an arc needs its angle in degrees (positive to the left)");
      }
      const double degrees = number(*angle, dot + "angle");
      // A full turn of exactly 360 or -360 passes.
      if (degrees == 0 || std::fabs(degrees) > 360) {
        fail(*angle, dot + "angle", "must be a turn of more than 0 and at most 360 degrees either way");
      }
      // The file speaks in degrees and the builder takes radians: 90 becomes about 1.571, and -90,
      // a turn to the right, about -1.571.
      lane.arc(positive(main, dot + kind), degrees * kDegree, borders);
    } catch (const std::invalid_argument& e) {
      fail(main, dot + kind, e.what());
    }
  }

  // A lane from `origin` along the pieces of `pieces`.
  Track::LaneBuilder lane(const toml::node* pieces, const std::string& field, Pose origin, double laneWidth,
                          double lineWidth, int line, const FloorCost& painted) const {
    if (pieces == nullptr) {
      // line is that of the table that should have held the pieces, or 1 for the main lane.
      fail(line, field, "missing: the lane's pieces, an array of tables");
    }
    const toml::array* array = pieces->as_array();
    if (array == nullptr || array->empty()) {
      fail(*pieces, field, "must be a non-empty array of pieces");
    }
    // An optional lets the builder be constructed inside the try block and still be used after it.
    std::optional<Track::LaneBuilder> start;
    try {
      start.emplace(origin, laneWidth, lineWidth);
    } catch (const std::invalid_argument& e) {
      fail(*pieces, field, e.what());
    }
    Track::LaneBuilder& builder = *start;
    // Pieces are numbered from 1 in messages: array index 0 of the main lane is "lane[1]".
    const auto name = [&](int piece) { return field + "[" + std::to_string(piece) + "]"; };
    for (size_t i = 0; i < array->size(); ++i) {
      piece((*array)[i], name(static_cast<int>(i + 1)), builder, painted);
    }
    // Asked once all pieces are laid, since the answer concerns pairs of them. The numbers it
    // gives count from 1, hence the - 1 for the array; the error points at the later piece and
    // names the earlier one.
    if (const auto overlap = builder.overlap()) {
      fail(
          (*array)[static_cast<size_t>(overlap->second - 1)], name(overlap->second),
          overlap->crowded
              ? fmt::format(
                    "the lane runs over itself: this piece and {} and those between lie more than 256 "
                    "times over the same 5 cm of floor",
                    name(overlap->first))
              : fmt::format("the lane crosses itself here and in {} without a crossing piece in both passes, "
                            "so that each pass's borders run across the other",
                            name(overlap->first)));
    }
    // builder refers to the local optional, so this copies the builder out before that is
    // destroyed.
    return builder;
  }

  // The table and each of its keys may be left out; what is missing keeps the value of a default
  // Pose. The heading is given in degrees and stored in radians.
  Pose pose(const toml::node* node, const std::string& field) const {
    Pose pose;
    if (node == nullptr) {
      return pose;
    }
    const toml::table& t = table(*node, field);
    onlyKnown(t, field + ".", {"x", "y", "heading"});
    if (const toml::node* x = t.get("x")) {
      pose.position.x = coordinate(*x, field + ".x");
    }
    if (const toml::node* y = t.get("y")) {
      pose.position.y = coordinate(*y, field + ".y");
    }
    if (const toml::node* h = t.get("heading")) {
      pose.heading = number(*h, field + ".heading") * kDegree;
    }
    return pose;
  }

  Track read(const toml::table& root) const {
    onlyKnown(root, "",
              {"name", "lane_width", "line_width", "closed", "origin", "start", "lane", "other_lane"});
    const auto required = [&](const char* key) -> const toml::node& {
      const toml::node* node = root.get(key);
      if (node == nullptr) {
        fail(1, key, "missing");
      }
      return *node;
    };
    // The name is checked for its type alone; its value is not passed on to the Track.
    if (const toml::node* name = root.get("name"); name != nullptr && !name->is_string()) {
      fail(*name, "name", "must be a string");
    }
    const double laneWidth = positive(required("lane_width"), "lane_width");
    if (laneWidth > kWidestLane) {
      // The lines are found through the grid of cells that they cross; a lane kilometres wide crosses
      // millions.
      fail(*root.get("lane_width"), "lane_width", fmt::format("must be at most {:g} m", kWidestLane));
    }
    const double lineWidth = positive(required("line_width"), "line_width");
    // Exactly half is refused too: a lane of 0.44 m needs lines narrower than 0.22 m.
    if (lineWidth >= laneWidth / 2) {
      fail(*root.get("line_width"), "line_width", "must be less than half the lane width");
    }
    Track track;
    // The empty cost says that nothing is painted yet. The builder is kept after addTo() because
    // the check of closed needs its end pose.
    const Track::LaneBuilder main =
        lane(root.get("lane"), "lane", pose(root.get("origin"), "origin"), laneWidth, lineWidth, 1, {});
    main.addTo(track);
    if (const toml::node* others = root.get("other_lane")) {
      const toml::array* array = others->as_array();
      if (array == nullptr) {
        fail(*others, "other_lane", "must be an array of tables");
      }
      // Each lane is bounded in length; so is their number, and with it the track's memory.
      constexpr size_t kMostOtherLanes = 16;
      if (array->size() > kMostOtherLanes) {
        fail(*others, "other_lane", "at most 16 lanes besides the one driven");
      }
      for (size_t i = 0; i < array->size(); ++i) {
        // Messages about a piece nest the two counts, as in "other_lane[2].lane[3]".
        const std::string field = "other_lane[" + std::to_string(i + 1) + "]";
        const toml::table& t = table((*array)[i], field);
        onlyKnown(t, field + ".", {"origin", "lane"});
        // Each lane is added before the next is read, so the floor cost passed along covers the
        // lanes so far and the limit holds for their sum, not for each lane alone.
        lane(t.get("lane"), field + ".lane", pose(t.get("origin"), field + ".origin"), laneWidth, lineWidth,
             static_cast<int>(t.source().begin.line), track.floorCost())
            .addTo(track, false);
      }
    }
    // The key does not close the lane. Whether it is closed follows from its geometry, and the
    // key, if given, must agree with that.
    if (const toml::node* closed = root.get("closed")) {
      const auto value = closed->value<bool>();
      if (!closed->is_boolean()) {
        fail(*closed, "closed", "must be true or false");
      }
      if (*value != track.closed()) {
        const Pose end = main.end();
        const Pose begin = track.poseAt(0.0);
        const double gap = std::hypot(end.position.x - begin.position.x, end.position.y - begin.position.y);
        std::ostringstream what;
        what.precision(3);
        if (*value) {
          // The remainder brings the difference in heading to within half a turn either way: 350
          // degrees reads as -10, and a lane that has turned through a full circle reads as 0.
          what << "the lane ends " << gap << " m from its start, heading "
               << std::remainder(end.heading - begin.heading, 2 * std::numbers::pi) / kDegree
               << " degrees off it; a closed lane ends where it starts";
        } else {
          what << "the lane ends where it starts; say closed = true";
        }
        fail(*closed, "closed", what.str());
      }
    }
    // The car starts 0.3 m along the lane unless the file says otherwise; either way the start must lie on
    // the lane before an open lane's end, or the car would finish its lap as it starts.
    constexpr double kDefaultAlong = 0.3;
    double along = kDefaultAlong, offset = 0.0, heading = 0.0;
    // Remembers whether the file gave the place, so that an error can point at that value, or at
    // the lane when the default does not fit.
    const toml::node* alongNode = nullptr;
    if (const toml::node* s = root.get("start")) {
      const toml::table& t = table(*s, "start");
      onlyKnown(t, "start.", {"along", "offset", "heading"});
      if (const toml::node* a = t.get("along")) {
        along = number(*a, "start.along");
        alongNode = a;
      }
      if (const toml::node* o = t.get("offset")) {
        offset = number(*o, "start.offset");
        // With a lane of 0.44 m the offset must stay under 0.22 m to either side.
        if (std::fabs(offset) >= laneWidth / 2) {
          fail(*o, "start.offset", "must lie between the borders, less than half the lane width either way");
        }
      }
      if (const toml::node* h = t.get("heading")) {
        heading = number(*h, "start.heading") * kDegree;
      }
    }
    // A closed lane has no upper bound, since poseAt() wraps round it. On an open lane the end
    // itself is refused, and one of 0.25 m fails even without a start table, because the default
    // of 0.3 m lies beyond it.
    if (along < 0 || (!track.closed() && along >= track.laneLength())) {
      std::ostringstream what;
      what << "must lie on the lane, from 0 to less than " << track.laneLength() << " m";
      if (alongNode != nullptr) {
        fail(*alongNode, "start.along", what.str());
      }
      what << " (" << kDefaultAlong << " m unless given)";
      fail(*root.get("lane"), "start.along", what.str());
    }
    Pose start = track.poseAt(along, offset);
    // The file's heading is relative to the lane's direction at that place, so 0 faces along the
    // lane.
    start.heading += heading;
    track.setStart(start);
    return track;
  }

 private:
  std::string file_;
};

}  // namespace

TrackError::TrackError(std::string file_, int line_, std::string field_, std::string message_)
    : std::runtime_error(file_ + (line_ > 0 ? ":" + std::to_string(line_) : std::string()) + ": " +
                         (field_.empty() ? std::string() : field_ + ": ") + message_),
      file(std::move(file_)),
      line(line_),
      field(std::move(field_)),
      message(std::move(message_)) {}

Track Track::parse(const std::string& text, const std::string& file) {
  // Has to come before toml::parse, which must not see such characters.
  if (const int line = beyondAsciiOutsideText(text)) {
    throw TrackError(file, line, "syntax", "a character beyond ASCII outside a comment or a string");
  }
  toml::table root;
  try {
    root = toml::parse(text, file);
  } catch (const toml::parse_error& e) {
    throw TrackError(file, static_cast<int>(e.source().begin.line), "syntax", std::string(e.description()));
  }
  try {
    // The handlers below leave the Reader's TrackErrors alone, as these are neither std::bad_alloc
    // nor std::length_error.
    return Reader(file).read(root);
  } catch (const std::bad_alloc&) {
    // The file's cost is bounded before anything is allocated; this machine gives less than that.
    throw TrackError(file, 0, "file",
                     fmt::format("this machine has not the memory the track takes (at most {} MiB)",
                                 FloorIndex::kMostBytes >> 20));
  } catch (const std::length_error& e) {
    throw TrackError(file, 0, "file", e.what());
  }
}

Track Track::load(const std::string& nameOrFile) {
  // A '/' anywhere makes it a path, so "./oval" is a file even without the ending. The bare text
  // ".toml" has 5 characters and is taken for a built-in name.
  const bool isFile =
      nameOrFile.find('/') != std::string::npos || (nameOrFile.size() > 5 && nameOrFile.ends_with(".toml"));
  if (!isFile) {
    for (const BuiltinTrack& builtin : builtinTracks()) {
      if (builtin.name == nameOrFile) {
        // Built-in text goes through the same checks as a file, under a label that looks like its
        // path in the source tree.
        return parse(std::string(builtin.text), "tracks/" + std::string(builtin.name) + ".toml");
      }
    }
    std::string list;
    for (const std::string& name : names()) {
      list += (list.empty() ? "" : ", ") + name;
    }
    throw TrackError(
        nameOrFile, 0, "track",
        "no such built-in track (there are " + list + "; a file name has a '/' or ends in .toml)");
  }
  std::error_code ec;
  // On some systems a directory opens as a stream and fails only when read, so it gets its own
  // message. With an error code the test does not throw; a path that does not exist gives false
  // and fails at the opening below.
  if (std::filesystem::is_directory(nameOrFile, ec)) {
    throw TrackError(nameOrFile, 0, "file", "is a directory");
  }
  std::ifstream in(nameOrFile, std::ios::binary);
  if (!in) {
    throw TrackError(nameOrFile, 0, "file", "cannot be read");
  }
  // One byte more than the limit is asked for, which tells a file of exactly 1048576 bytes,
  // accepted, from a longer one without reading the rest.
  std::string text(kTrackFileLimit + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A file shorter than the buffer sets the end and fail bits in the normal course, so only the
  // bad bit counts as an error here.
  if (in.bad()) {
    throw TrackError(nameOrFile, 0, "file", "cannot be read");
  }
  // Cuts off the zero bytes of the buffer that the read did not fill; they would otherwise reach
  // the parser as text.
  text.resize(static_cast<size_t>(in.gcount()));
  if (text.size() > kTrackFileLimit) {
    throw TrackError(nameOrFile, 0, "file", "larger than 1 MiB, which no track file comes near");
  }
  return parse(text, nameOrFile);
}

// Names come in the order of builtinTracks(); load() lists them in its message for an unknown
// name.
std::vector<std::string> Track::names() {
  std::vector<std::string> names;
  for (const BuiltinTrack& builtin : builtinTracks()) {
    names.emplace_back(builtin.name);
  }
  return names;
}

}  // namespace linecar::world
