#include "bench/endurance/campaign.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "tests/support/world_drive.h"

namespace linecar::endurance {
namespace {

// The frames kept before a run's end for telling what ended it: 6 s.
constexpr size_t kKeptFrames = 280;

std::string number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

// The figures of the margin tables: each over a range for cars of this class, the others as calibrated.
const std::vector<std::pair<std::string, std::vector<double>>>& figureGrid() {
  static const std::vector<std::pair<std::string, std::vector<double>>> grid{
      {"lookahead", {0.30, 0.37, 0.40, 0.42, 0.47, 0.50}},
      {"fieldWidth", {0.72, 0.88}},
      {"edgesPerMetre", {65, 130}},
      {"maxSteer", {0.45, 0.55}},
      {"topSpeed", {1.6, 2.5}},
      {"motorTau", {0.05, 0.25}},
      {"light", {0.6, 1.5}},
      {"noise", {0.03, 0.06}},
      {"unevenness", {0.20}},
      {"blur", {1.5}},
      {"falloff", {0.40}},
      {"wheelbase", {0.14, 0.20}},
  };
  return grid;
}

std::vector<std::string> closedBuiltIns() {
  std::vector<std::string> out;
  for (const std::string& name : world::Track::names()) {
    if (world::Track::load(name).closed()) {
      out.push_back(name);
    }
  }
  return out;
}

void add(std::vector<Cell>& cells, Cell cell) {
  cell.index = static_cast<int>(cells.size());
  cells.push_back(std::move(cell));
}

// Each track in each form, seeds 1..seeds, for `hostLaps` in the host build and `imageLaps` in the image.
void endurance(std::vector<Cell>& cells, const std::vector<std::string>& tracks,
               const std::vector<std::string>& forms, int seeds, int hostLaps, int imageLaps) {
  for (const std::string& track : tracks) {
    for (const std::string& form : forms) {
      for (int seed = 1; seed <= seeds; ++seed) {
        add(cells, Cell{0,
                        "shipped",
                        track,
                        form,
                        track,
                        form,
                        {},
                        static_cast<uint64_t>(seed),
                        form == "host" ? hostLaps : imageLaps});
      }
    }
  }
}

void margins(std::vector<Cell>& cells, const std::vector<std::string>& forms, int seeds, int laps) {
  const int n = seeds > 0 ? seeds : 10, l = laps > 0 ? laps : 20;
  const auto each = [&](const std::string& table, const std::string& row, const std::string& track,
                        std::vector<Figure> figures, const std::string& columnPrefix) {
    for (const std::string& form : forms) {
      for (int seed = 1; seed <= n; ++seed) {
        add(cells,
            Cell{0, table, row, columnPrefix + form, track, form, figures, static_cast<uint64_t>(seed), l});
      }
    }
  };
  for (const std::string track : {"oval", "figure_eight", "race"}) {
    each("figures", "calibrated", track, {}, track + " ");
    for (const auto& [name, values] : figureGrid()) {
      for (const double v : values) {
        each("figures", name + " " + number(v), track, {{name, v}}, track + " ");
      }
    }
  }
  for (const char* side : {"left", "right"}) {
    for (const double r : {1.0, 1.2, 1.35, 1.5, 2.0}) {
      each("lanes", std::string("oval of ") + side + " curves, radius " + number(r) + " m",
           std::string("oval-") + side + "-" + number(r), {}, "");
    }
  }
  for (const double gap : {0.3, 0.5, 0.7}) {
    each("lanes", "straight with a crossing gap of " + number(gap) + " m", "gap-" + number(gap), {}, "");
  }
  for (const double gap : {0.1, 0.15, 0.2}) {
    each("lanes", "oval of 1.5 m curves, borders dashed 0.1 m on, " + number(gap) + " m off",
         "dashed-" + number(gap), {}, "");
  }
}

}  // namespace

const std::vector<std::string>& figureNames() {
  static const std::vector<std::string> names{
      "wheelbase",  "trackWidth", "maxSteer", "topSpeed", "motorTau",   "edgesPerMetre", "lookahead",
      "fieldWidth", "blur",       "falloff",  "light",    "unevenness", "noise"};
  return names;
}

double* figure(world::WorldConfig& config, const std::string& name) {
  static const std::map<std::string, double world::CarFigures::*> car{
      {"wheelbase", &world::CarFigures::wheelbase}, {"trackWidth", &world::CarFigures::trackWidth},
      {"maxSteer", &world::CarFigures::maxSteer},   {"topSpeed", &world::CarFigures::topSpeed},
      {"motorTau", &world::CarFigures::motorTau},   {"edgesPerMetre", &world::CarFigures::edgesPerMetre},
      {"lookahead", &world::CarFigures::lookahead}, {"fieldWidth", &world::CarFigures::fieldWidth}};
  static const std::map<std::string, double world::CameraOptics::*> optics{
      {"blur", &world::CameraOptics::blurSamples},
      {"falloff", &world::CameraOptics::falloff},
      {"light", &world::CameraOptics::light},
      {"unevenness", &world::CameraOptics::floorUnevenness},
      {"noise", &world::CameraOptics::noiseSigma}};
  if (const auto c = car.find(name); c != car.end()) {
    return &(config.car.*(c->second));
  }
  if (const auto o = optics.find(name); o != optics.end()) {
    return &(config.optics.*(o->second));
  }
  return nullptr;
}

std::string laneText(const std::string& name) {
  const std::string head = "lane_width = 0.44\nline_width = 0.025\n";
  const auto value = [&](const std::string& prefix) { return name.substr(prefix.size()); };
  if (name.rfind("oval-left-", 0) == 0 || name.rfind("oval-right-", 0) == 0) {
    const bool left = name.rfind("oval-left-", 0) == 0;
    const std::string r = value(left ? "oval-left-" : "oval-right-");
    const std::string angle = left ? "180" : "-180";
    return head + "closed = true\nlane = [{ straight = 3.0 }, { arc = " + r + ", angle = " + angle +
           " }, { straight = 3.0 }, { arc = " + r + ", angle = " + angle + " }]\n";
  }
  if (name.rfind("gap-", 0) == 0) {
    return head + "lane = [{ straight = 3.0 }, { crossing = " + value("gap-") + " }, { straight = 3.0 }]\n";
  }
  if (name.rfind("dashed-", 0) == 0) {
    const std::string dashed =
        "left = \"dashed\", right = \"dashed\", dash = 0.1, gap = " + value("dashed-") + " }";
    return head + "closed = true\nlane = [{ straight = 1.5 }, { straight = 1.5, " + dashed +
           ", { arc = 1.5, angle = 180 }, { straight = 3.0 }, { arc = 1.5, angle = 180, " + dashed + "]\n";
  }
  return "";
}

world::WorldConfig Cell::world() const {
  world::WorldConfig config;
  const std::string text = laneText(track);
  config.track = text.empty() ? world::Track::load(track) : world::Track::parse(text, track);
  for (const auto& [name, value] : figures) {
    double* target = figure(config, name);
    if (target == nullptr) {
      throw std::invalid_argument("no figure named " + name);
    }
    *target = value;
  }
  config.seed = seed;
  return config;
}

std::string Cell::figuresText() const {
  world::WorldConfig config;
  for (const auto& [name, value] : figures) {
    *figure(config, name) = value;
  }
  std::string out;
  for (const std::string& name : figureNames()) {
    char item[64];
    std::snprintf(item, sizeof item, "%s%s=%.12g", out.empty() ? "" : " ", name.c_str(),
                  *figure(config, name));
    out += item;
  }
  return out;
}

void scan(std::vector<Cell>& cells, const PlanOptions& o) {
  const size_t eq = o.vary.find('=');
  const std::string name = o.vary.substr(0, eq);
  world::WorldConfig probe;
  if (eq == std::string::npos || figure(probe, name) == nullptr) {
    throw std::invalid_argument("--vary " + o.vary + ": not NAME=V1,V2,... of a known figure");
  }
  std::vector<double> values;
  for (size_t at = eq + 1; at <= o.vary.size();) {
    const size_t comma = std::min(o.vary.find(',', at), o.vary.size());
    values.push_back(std::stod(o.vary.substr(at, comma - at)));
    at = comma + 1;
  }
  for (const double v : values) {
    for (const std::string& track : o.tracks) {
      for (const std::string& form : o.forms) {
        for (int seed = 1; seed <= (o.seeds > 0 ? o.seeds : 10); ++seed) {
          add(cells, Cell{0,
                          "shipped",
                          track + ", " + name + " " + number(v),
                          form,
                          track,
                          form,
                          {{name, v}},
                          static_cast<uint64_t>(seed),
                          o.laps > 0 ? o.laps : 100});
        }
      }
    }
  }
}

std::vector<Cell> plan(const std::string& name, const PlanOptions& options) {
  const std::vector<std::string>& forms = options.forms;
  const int seeds = options.seeds, laps = options.laps;
  std::vector<Cell> cells;
  if (name == "scan") {
    scan(cells, options);
    return cells;
  }
  if (name == "shipped" || name == "readme") {
    endurance(cells, closedBuiltIns(), forms, seeds > 0 ? seeds : 10, laps > 0 ? laps : 1000,
              laps > 0 ? laps : 200);
  }
  if (name == "margins" || name == "readme") {
    margins(cells, forms, seeds, laps);
  }
  if (name == "ci") {
    endurance(cells, {"oval_limit", "corners_limit"}, forms, seeds > 0 ? seeds : 2, laps > 0 ? laps : 20,
              laps > 0 ? laps : 20);
  }
  if (cells.empty() && name != "shipped" && name != "margins") {
    throw std::invalid_argument("no campaign named " + name + " (shipped, margins, readme, ci, scan)");
  }
  return cells;
}

CellResult runCell(const Cell& cell, const std::string& image) {
  const world::WorldConfig config = cell.world();
  test::DriveOptions options;
  options.laps = config.track.closed() ? cell.laps : 1;
  // Time for the laps at 0.5 m/s, at least 20 s.
  options.seconds = std::fmax(20.0, options.laps * config.track.laneLength() / 0.5);
  options.image = cell.form == "image" ? image : "";
  // The host build's code takes the image's cycles, as in linecar-sim: frames as long as the image's.
  options.hostTime = linecar::host::HostTime::ImageCycles;
  options.keepFrames = kKeptFrames;
  options.keepTelemetry = false;
  const test::DriveResult r = test::drive(config, options);
  CellResult out{cell, r.laps, r.end, classify(r.end, r.lastFrames), r.seconds, r.lastFrames};
  return out;
}

std::string imageDigest(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error(path + ": cannot read the image");
  }
  uint64_t digest = 0xCBF29CE484222325u;
  char buffer[65536];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    for (std::streamsize i = 0; i < in.gcount(); ++i) {
      digest = (digest ^ static_cast<unsigned char>(buffer[i])) * 0x100000001B3u;
    }
  }
  char text[32];
  std::snprintf(text, sizeof text, "fnv1a64:%016llx", static_cast<unsigned long long>(digest));
  return text;
}

namespace {

// The image line of a cell: the host form runs no image.
std::string imageOf(const Cell& cell, const Build& build) {
  return cell.form == "image" ? build.image : "none";
}

}  // namespace

std::string resultText(const CellResult& r, const Build& build) {
  std::ostringstream out;
  out << "linecar endurance cell\n"
      << "commit " << build.commit << "\n"
      << "image " << imageOf(r.cell, build) << "\n"
      << "cell " << r.cell.index << "\n"
      << "table " << r.cell.table << "\n"
      << "row " << r.cell.row << "\n"
      << "column " << r.cell.column << "\n"
      << "track " << r.cell.track << "\n"
      << "form " << r.cell.form << "\n"
      << "seed " << r.cell.seed << "\n"
      << "laps asked " << r.cell.laps << "\n"
      << "figures " << r.cell.figuresText() << "\n"
      << "laps " << r.laps << "\n"
      << "end " << r.end << "\n"
      << "mechanism " << mechanismName(r.how.mechanism) << "\n"
      << "began frame " << r.how.beganFrame << "\n"
      << "exit frame " << r.how.exitFrame << "\n"
      << "detail " << r.how.detail << "\n";
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.3f", r.seconds);
  out << "seconds " << seconds << "\n";
  return out.str();
}

CellResult parseResult(const std::string& text, const std::string& file, const Build& build,
                       const std::vector<Cell>& cells) {
  std::map<std::string, std::string> fields;
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);
  if (line != "linecar endurance cell") {
    throw std::runtime_error(file + ": not a result file of the endurance campaign");
  }
  static const std::vector<std::string> keys{"commit",     "image",  "cell",   "table",     "row",
                                             "column",     "track",  "form",   "seed",      "laps asked",
                                             "figures",    "laps",   "end",    "mechanism", "began frame",
                                             "exit frame", "detail", "seconds"};
  while (std::getline(in, line)) {
    for (const std::string& key : keys) {
      if (line.rfind(key + " ", 0) == 0 || line == key) {
        fields[key] = line.size() > key.size() ? line.substr(key.size() + 1) : "";
        break;
      }
    }
  }
  for (const std::string& key : keys) {
    if (fields.count(key) == 0) {
      throw std::runtime_error(file + ": no '" + key + "' line");
    }
  }
  if (fields["commit"] != build.commit) {
    throw std::runtime_error(file + ": a result of commit " + fields["commit"] + ", this build is " +
                             build.commit);
  }
  const int index = std::stoi(fields["cell"]);
  if (index < 0 || index >= static_cast<int>(cells.size())) {
    throw std::runtime_error(file + ": cell " + fields["cell"] + " is not in this campaign's " +
                             std::to_string(cells.size()) + " cells");
  }
  const Cell& cell = cells[static_cast<size_t>(index)];
  if (fields["track"] != cell.track || fields["form"] != cell.form ||
      fields["seed"] != std::to_string(cell.seed) || fields["laps asked"] != std::to_string(cell.laps) ||
      fields["figures"] != cell.figuresText() || fields["row"] != cell.row ||
      fields["column"] != cell.column || fields["table"] != cell.table) {
    throw std::runtime_error(file + ": cell " + fields["cell"] +
                             " describes another run than this campaign's");
  }
  if (fields["image"] != imageOf(cell, build)) {
    throw std::runtime_error(file + ": cell " + fields["cell"] + " ran the image " + fields["image"] +
                             ", not " + imageOf(cell, build));
  }
  CellResult r;
  r.cell = cell;
  r.laps = std::stoi(fields["laps"]);
  r.end = fields["end"];
  if (!mechanismFromName(fields["mechanism"], &r.how.mechanism)) {
    throw std::runtime_error(file + ": no mechanism named " + fields["mechanism"]);
  }
  r.how.beganFrame = std::stoi(fields["began frame"]);
  r.how.exitFrame = std::stoi(fields["exit frame"]);
  r.how.detail = fields["detail"];
  r.seconds = std::stod(fields["seconds"]);
  return r;
}

namespace {

// Rows and columns in the order the cells first name them.
template <typename Key>
void remember(std::vector<Key>& order, const Key& key) {
  if (std::find(order.begin(), order.end(), key) == order.end()) {
    order.push_back(key);
  }
}

std::string mechanisms(const std::vector<const CellResult*>& runs) {
  std::string out;
  for (const MechanismKind& kind : mechanismKinds()) {
    int n = 0;
    for (const CellResult* r : runs) {
      n += r->how.mechanism == kind.mechanism ? 1 : 0;
    }
    if (n > 0) {
      out += (out.empty() ? "" : ", ") + std::string(kind.name) + " " + std::to_string(n);
    }
  }
  return out;
}

std::string shippedTable(const std::vector<const CellResult*>& results) {
  std::vector<std::string> rows;
  std::map<std::string, std::vector<const CellResult*>> byRow;
  for (const CellResult* r : results) {
    const std::string key = r->cell.row + " | " + r->cell.column;
    remember(rows, key);
    byRow[key].push_back(r);
  }
  std::string out =
      "| track | form | laps asked | laps per seed | median | least | how the runs ended |\n"
      "|---|---|---|---|---|---|---|\n";
  for (const std::string& row : rows) {
    const std::vector<const CellResult*>& runs = byRow[row];
    std::vector<int> laps;
    std::string each;
    for (const CellResult* r : runs) {
      laps.push_back(r->laps);
      each += (each.empty() ? "" : " ") + std::to_string(r->laps);
    }
    std::sort(laps.begin(), laps.end());
    const size_t n = laps.size();
    const double median = n % 2 == 1 ? laps[n / 2] : (laps[n / 2 - 1] + laps[n / 2]) / 2.0;
    out += "| " + row + " | " + std::to_string(runs.front()->cell.laps) + " | " + each + " | " +
           number(median) + " | " + std::to_string(laps.front()) + " | " + mechanisms(runs) + " |\n";
  }
  return out;
}

// Shares: for each row and column, the runs that did all their laps out of all.
std::string shareTable(const std::string& first, const std::vector<const CellResult*>& results) {
  std::vector<std::string> rows, columns;
  std::map<std::pair<std::string, std::string>, std::vector<const CellResult*>> grid;
  for (const CellResult* r : results) {
    remember(rows, r->cell.row);
    remember(columns, r->cell.column);
    grid[{r->cell.row, r->cell.column}].push_back(r);
  }
  std::string out = "| " + first + " |", rule = "|---|";
  for (const std::string& c : columns) {
    out += " " + c + " |";
    rule += "---|";
  }
  out += "\n" + rule + "\n";
  for (const std::string& row : rows) {
    out += "| " + row + " |";
    for (const std::string& c : columns) {
      const auto& runs = grid[{row, c}];
      int held = 0;
      for (const CellResult* r : runs) {
        held += r->how.mechanism == Mechanism::Held ? 1 : 0;
      }
      // The most frequent end of the runs that did not hold (the first of the kinds' order on a tie).
      std::string ends;
      int most = 0;
      for (const MechanismKind& kind : mechanismKinds()) {
        int n = 0;
        for (const CellResult* r : runs) {
          n += kind.mechanism != Mechanism::Held && r->how.mechanism == kind.mechanism ? 1 : 0;
        }
        if (n > most) {
          most = n;
          ends = kind.name;
        }
      }
      out += runs.empty() ? " |"
                          : " " + std::to_string(held) + "/" + std::to_string(runs.size()) +
                                (ends.empty() ? "" : " " + ends) + " |";
    }
    out += "\n";
  }
  return out;
}

}  // namespace

std::string tables(const std::vector<CellResult>& results) {
  std::vector<std::string> order;
  std::map<std::string, std::vector<const CellResult*>> byTable;
  for (const CellResult& r : results) {
    remember(order, r.cell.table);
    byTable[r.cell.table].push_back(&r);
  }
  std::string out;
  for (const std::string& table : order) {
    out += out.empty() ? "" : "\n";
    if (table == "shipped") {
      out += shippedTable(byTable[table]);
    } else {
      out += shareTable(table == "figures" ? "figure" : "lane", byTable[table]);
    }
  }
  // The ends of every run that did not hold: what began where.
  out += "\n| mechanism | runs | what |\n|---|---|---|\n";
  for (const MechanismKind& kind : mechanismKinds()) {
    int n = 0;
    for (const CellResult& r : results) {
      n += r.how.mechanism == kind.mechanism ? 1 : 0;
    }
    out += "| " + std::string(kind.name) + " | " + std::to_string(n) + " | " + kind.meaning + " |\n";
  }
  return out;
}

}  // namespace linecar::endurance
