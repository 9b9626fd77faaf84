// What the camera's sensor sees of the floor: the lens's blur and fall-off, the room's light, an uneven
// floor, and noise that the seed fixes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "sim/world/camera_view.h"
#include "tests/sim/world/sampled_floor.h"

namespace {

using linecar::world::CameraOptics;
using linecar::world::CameraView;
using linecar::world::Car;
using linecar::world::Track;

// A clean camera: none of the effects, so that a test turns on the one it looks at.
CameraOptics clean() {
  CameraOptics optics;
  optics.blurSamples = 0;
  optics.falloff = 0;
  optics.floorUnevenness = 0;
  optics.noiseSigma = 0;
  return optics;
}

std::array<double, CameraView::kPixels> look(const CameraOptics& optics, uint64_t seed = 1) {
  static const Track track = Track::load("straight");
  CameraView view(track, optics, seed);
  return view.frame(Car(track.start()));
}

TEST(CameraView, ACleanCameraSeesTheFloorAndTheLinesAsTheyAre) {
  const auto picture = look(clean());
  EXPECT_EQ(picture[63], Track::kFloor);
  EXPECT_EQ(*std::min_element(picture.begin(), picture.end()), Track::kLine) << "4 samples of 25 mm line";
}

TEST(CameraView, BlurSpreadsTheLineFallOffDarkensTheEndsLightScales) {
  CameraOptics blurred = clean();
  blurred.blurSamples = 2.0;
  const auto spread = look(blurred);
  EXPECT_GT(*std::min_element(spread.begin(), spread.end()), Track::kLine + 0.1)
      << "a 4-sample line under a 2-sample blur never reaches the line's own darkness";
  EXPECT_NEAR(spread[63], Track::kFloor, 1e-9) << "the middle of the lane is far from both lines";

  CameraOptics vignette = clean();
  vignette.falloff = 0.3;
  const auto faded = look(vignette);
  EXPECT_NEAR(faded[127], Track::kFloor * 0.7, 1e-12) << "sample 128, the end of the field";
  EXPECT_NEAR(faded[63], Track::kFloor, 1e-12) << "sample 64, the middle";

  CameraOptics dim = clean();
  dim.light = 0.5;
  EXPECT_EQ(look(dim)[63], Track::kFloor * 0.5);
}

TEST(CameraView, UnevenFloorAndNoiseFollowTheSeed) {
  CameraOptics optics = clean();
  optics.floorUnevenness = 0.1;
  optics.noiseSigma = 0.02;
  const auto first = look(optics, 7);
  EXPECT_EQ(look(optics, 7), first) << "the same seed, the same picture";
  EXPECT_NE(look(optics, 8), first);
  for (const double level : first) {
    EXPECT_GE(level, Track::kLine * 0.9 - 0.1) << "unevenness of 10 % and five sigmas of noise at most";
    EXPECT_LE(level, Track::kFloor * 1.1 + 0.1);
  }
}

// The floor's unevenness worked out inline in the frame, with the test for an even floor made once a frame,
// gives the brightness and the pictures it gave before, bit for bit: the floor at each sampled point, and a
// frame of the calibrated camera (seed 7) from a pose 5 cm left of the centre path turned 0.1 rad at every
// tenth step along.
TEST(CameraView, FloorAndFramesAreTheSameBitForBitAsBeforeTheUnevennessWasInlined) {
  for (const linecar::test::SampledTrack& t : linecar::test::kSampledTracks) {
    const Track track = Track::load(t.name);
    CameraView view(track, CameraOptics{}, 7);
    // The frames' digests were taken with the camera 0.45 m ahead, the calibration of then.
    linecar::world::CarFigures figures = linecar::world::CarFigures::calibrated();
    figures.lookahead = 0.45;
    linecar::test::Digest floor, frames;
    linecar::test::sampleLane(
        track, [&](linecar::world::Vec2 p) { floor.add(view.floorBrightness(p)); },
        [&](double along) {
          linecar::world::Pose pose = track.poseAt(along, 0.05);
          pose.heading += 0.1;
          for (const double level : view.frame(Car(pose, figures))) {
            frames.add(level);
          }
        });
    EXPECT_EQ(floor.value, t.floor) << t.name;
    EXPECT_EQ(frames.value, t.frames) << t.name;
  }
}

}  // namespace
