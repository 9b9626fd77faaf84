// Points over a track's lane, to compare what the floor's queries answer there, bit for bit, with the
// answers of the code they were measured with: a digest (FNV-1a) of the answers' bytes in order.
#ifndef LINECAR_TESTS_SIM_WORLD_SAMPLED_FLOOR_H
#define LINECAR_TESTS_SIM_WORLD_SAMPLED_FLOOR_H

#include <cstdint>
#include <cstring>

#include "sim/world/track.h"

namespace linecar::test {

struct Digest {
  uint64_t value = 0xCBF29CE484222325u;
  void add(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    for (int i = 0; i < 8; ++i) {
      value = (value ^ ((bits >> (8 * i)) & 0xFF)) * 0x100000001B3u;
    }
  }
  void add(bool v) { value = (value ^ (v ? 1u : 0u)) * 0x100000001B3u; }
};

// Every 17.3 mm along the lane, at offsets from -0.6 to 0.6 m in steps of 37 mm: inside the lane, on its
// borders and beyond them. `atPoint(p)` for each point; `atStep(along)` once for every tenth step along.
template <typename AtPoint, typename AtStep>
void sampleLane(const world::Track& track, const AtPoint& atPoint, const AtStep& atStep) {
  int step = 0;
  for (double along = 0; along < track.laneLength(); along += 0.0173, ++step) {
    for (double offset = -0.6; offset <= 0.6; offset += 0.037) {
      atPoint(track.poseAt(along, offset).position);
    }
    if (step % 10 == 0) {
      atStep(along);
    }
  }
}

// The tracks sampled, and the digests of the answers there as the code gave them before the floor's
// index, the lane's search and the camera's unevenness were made cheaper.
struct SampledTrack {
  const char* name;
  uint64_t place, offTrack, dark, floor, frames;
};
inline constexpr SampledTrack kSampledTracks[] = {
    {"oval_limit", 0x28b55b69c258bd23u, 0xd3ff417a3b9ebca0u, 0x4e63d166e9426a37u, 0x4fdd630268856da3u,
     0xcee91dbb900a2b0eu},
    {"figure_eight", 0xfe898ada6e03e37au, 0xa2207b423f4f1e7du, 0x80f01e217fdcaff5u, 0xe132e5530c45837du,
     0xa8ffa8d5dcd39debu},
    {"corners_limit", 0x5165bb6a2a99642fu, 0xe6e8aa520fc8957eu, 0x5438c887c60cacfeu, 0x3cc9d158699a6aa2u,
     0xe54e659b692f593bu},
    {"race", 0xdd98088d1deef52eu, 0x046c3dca0fb5ebe6u, 0x5a792da87d6d1effu, 0xf6784c8a71b149bbu,
     0xbefcd712e02a5b02u},
    {"crossing", 0xc1c5753967d6714fu, 0xced4d65492d5ccecu, 0x12445b7377199dc1u, 0x52ed7200967afc39u,
     0xa472f57ca74001a8u},
};

}  // namespace linecar::test

#endif
