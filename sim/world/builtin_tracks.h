// The track files of tracks/ in the source tree, compiled into the program so that a built-in track needs no
// file at run time (the build generates their table from the files).
#ifndef LINECAR_SIM_WORLD_BUILTIN_TRACKS_H
#define LINECAR_SIM_WORLD_BUILTIN_TRACKS_H

#include <string_view>
#include <vector>

namespace linecar::world {

struct BuiltinTrack {
  std::string_view name;  // the file name without ".toml"
  std::string_view text;
};

const std::vector<BuiltinTrack>& builtinTracks();

}  // namespace linecar::world

#endif
