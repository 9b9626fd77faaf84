// The endurance campaign: cells of (track, firmware form, world figures, seed) run until the car leaves the
// track or its laps are done, the result file one cell leaves, and the tables made of a plan's results.
// Cells are independent: any set of processes or hosts may run them, and merging their result files gives
// the same tables, byte for byte, as one local pool.
#ifndef LINECAR_BENCH_ENDURANCE_CAMPAIGN_H
#define LINECAR_BENCH_ENDURANCE_CAMPAIGN_H

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "bench/endurance/mechanism.h"
#include "sim/world/world_config.h"

namespace linecar::endurance {

// A figure of the world a cell sets, by name (lookahead, fieldWidth, edgesPerMetre, maxSteer, ...).
using Figure = std::pair<std::string, double>;

// The names of the figures a cell may set; a pointer to one in `config`, or nullptr for an unknown name.
const std::vector<std::string>& figureNames();
double* figure(world::WorldConfig& config, const std::string& name);

struct Cell {
  int index = 0;
  std::string table;            // the table it belongs to
  std::string row;              // its row there
  std::string column;           // its column there
  std::string track;            // a built-in track, a track file, or a lane of the margin tables (laneText())
  std::string form;             // "host" or "image"
  std::vector<Figure> figures;  // set on the calibrated car
  uint64_t seed = 1;
  int laps = 20;  // a closed lane; an open one is driven once to its end

  // The world the cell drives in: the track loaded, the figures set, the seed.
  world::WorldConfig world() const;
  // Every figure of that world, "name=value ...": what a result file names.
  std::string figuresText() const;
};

struct CellResult {
  Cell cell;
  int laps = 0;
  std::string end;  // "laps", "off track", "stuck", "time"
  RunEnd how;
  double seconds = 0;                    // of model time
  std::deque<test::FrameRecord> frames;  // the frames before the end (not in the result file)
};

// The campaigns: "shipped" (every closed built-in track, 10 seeds, 1000 laps host and 200 image), "margins"
// (each figure about the calibrated car and the lanes at the limits, 10 seeds, 20 laps, both forms), "ci"
// (oval_limit and corners_limit x 2 forms x 2 seeds x 20 laps) and "readme" (shipped and margins). `forms`
// limits them to some forms, `seeds` > 0 and `laps` > 0 replace theirs. Throws std::invalid_argument for an
// unknown plan. "scan" is every track of `tracks` with each value of the figure `vary` ("NAME=V1,V2,..."), 10
// seeds, 100 laps.
struct PlanOptions {
  std::vector<std::string> forms{"host", "image"};
  int seeds = 0, laps = 0;
  std::vector<std::string> tracks;
  std::string vary;
};
std::vector<Cell> plan(const std::string& name, const PlanOptions& options);
// The lanes of the margin tables by name ("oval-left-1.2", "gap-0.5", "dashed-0.2"), as track-file text;
// empty for any other name.
std::string laneText(const std::string& name);

// Runs one cell: `image` is the linecar_fw ELF for the image form.
CellResult runCell(const Cell& cell, const std::string& image);

// What ran a cell: the project's commit, and the image the image form runs (a digest of its bytes: the
// same commit built by another compiler makes another image).
struct Build {
  std::string commit;
  std::string image;  // imageDigest() of the image
};
// "fnv1a64:" and the FNV-1a digest of the file's bytes; throws std::runtime_error when it cannot be read.
std::string imageDigest(const std::string& path);

// A result file's text; it names the commit of the build that ran it, for the image form the image's
// digest, and every figure of the cell.
std::string resultText(const CellResult& r, const Build& build);
// Reads a result file's text against the plan's cells: throws std::runtime_error naming `file` when the
// file is not a result, comes from another commit or (image form) another image, or describes another cell
// than the plan's.
CellResult parseResult(const std::string& text, const std::string& file, const Build& build,
                       const std::vector<Cell>& cells);

// The tables of a campaign's results (in the cells' order), as markdown.
std::string tables(const std::vector<CellResult>& results);

}  // namespace linecar::endurance

#endif
