// libFuzzer target for the track files: any text is either refused with a TrackError or gives a track whose
// lane holds its start, whose floor takes no more than the bound, and whose queries answer anywhere on the
// floor. The short run as a test starts from the built-in tracks' files, so the mutations reach every kind
// of piece, border and lane.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sim/world/track.h"

namespace {

void check(bool ok) {
  if (!ok) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    const linecar::world::Track track = linecar::world::Track::parse(text, "fuzz.toml");
    check(track.floorCost().bytes() <= linecar::world::FloorIndex::kMostBytes);
    check(track.laneLength() >= track.lineWidth() && track.lineWidth() > 0);
    const linecar::world::Pose start = track.start();
    check(std::isfinite(start.position.x) && std::isfinite(start.position.y) && std::isfinite(start.heading));
    check(std::fabs(track.place(start.position).offset) < track.laneWidth() / 2 + 1e-9);
    for (double along = 0; along <= track.laneLength(); along += track.laneLength() / 7) {
      const linecar::world::Pose p = track.poseAt(along, track.laneWidth() / 4);
      check(!track.offTrack(p.position));
      track.isDark(p.position);
    }
    for (const double v : {-40.0, -1.0, 0.0, 0.5, 40.0}) {
      track.isDark({v, -v});
      track.offTrack({v, v});
    }
  } catch (const linecar::world::TrackError&) {
  }
  return 0;
}
