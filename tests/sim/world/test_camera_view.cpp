// What the camera's sensor sees of the floor: the lens's blur and fall-off, the room's light, an uneven
// floor, and noise that the seed fixes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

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

// The picture worked out the plain way, point by point, from the camera's definition: each sub-sample
// point's floor (its lattice square's corners drawn afresh, the blend of the corner levels themselves), the
// lens's weights, the fall-off and the noise, in the order of their definition. The camera keeps squares and
// cells from point to point and work from frame to frame; its pictures must be these, bit for bit.
class PlainCamera {
 public:
  PlainCamera(const Track& track, const CameraOptics& optics, uint64_t seed)
      : track_(track), optics_(optics), seed_(seed), noise_(seed ^ 0x6E6F697365ULL) {}

  std::array<double, CameraView::kPixels> frame(const Car& car) {
    const double sigma = std::fmax(optics_.blurSamples, 0.0);
    const int reach = static_cast<int>(std::ceil(3.0 * sigma * 4));
    std::vector<double> weights;
    double sum = 0.0;
    for (int j = -reach; j < 4 + reach; ++j) {
      double w = 0.0;
      for (int b = 0; b < 4; ++b) {
        const double d = static_cast<double>(j - b) / 4;
        w += sigma > 0 ? std::exp(-d * d / (2 * sigma * sigma)) : (j == b ? 1.0 : 0.0);
      }
      weights.push_back(w);
      sum += w;
    }
    for (double& w : weights) {
      w /= sum;
    }
    std::vector<double> floor;
    for (int i = 0; i < CameraView::kPixels * 4 + 2 * reach; ++i) {
      const double sample = 1.0 + (static_cast<double>(i - reach) - 1.5) / 4;
      const linecar::world::Vec2 p = car.cameraPoint(sample);
      floor.push_back((track_.isDark(p) ? Track::kLine : Track::kFloor) * (1.0 + unevenness(p)));
    }
    std::array<double, CameraView::kPixels> out{};
    for (int k = 0; k < CameraView::kPixels; ++k) {
      double level = 0.0;
      for (size_t j = 0; j < weights.size(); ++j) {
        level += weights[j] * floor[static_cast<size_t>(k * 4) + j];
      }
      const double x = (static_cast<double>(k + 1) - 64.0) / 64.0;
      level *= (1.0 - optics_.falloff * x * x) * optics_.light;
      if (optics_.noiseSigma > 0) {
        const double u1 = 1.0 - unit(splitmix(noise_));
        const double u2 = unit(splitmix(noise_));
        level += optics_.noiseSigma * (std::sqrt(-2.0 * std::log(u1)) * std::cos(2 * std::numbers::pi * u2));
      }
      out[static_cast<size_t>(k)] = level;
    }
    return out;
  }

 private:
  static uint64_t splitmix(uint64_t& state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  static double unit(uint64_t bits) { return static_cast<double>(bits >> 11) * 0x1.0p-53; }
  double corner(double cx, double cy) const {
    uint64_t state = seed_ ^ (static_cast<uint64_t>(static_cast<int64_t>(cx)) * 0x9E3779B97F4A7C15ULL) ^
                     (static_cast<uint64_t>(static_cast<int64_t>(cy)) * 0xC2B2AE3D27D4EB4FULL);
    return 2.0 * unit(splitmix(state)) - 1.0;
  }
  double unevenness(linecar::world::Vec2 p) const {
    if (optics_.floorUnevenness == 0 || !(optics_.unevennessScale > 0)) {
      return 0.0;
    }
    const double gx = p.x / optics_.unevennessScale, gy = p.y / optics_.unevennessScale;
    const double fx = std::floor(gx), fy = std::floor(gy);
    const auto smooth = [](double t) { return t * t * (3 - 2 * t); };
    const double tx = smooth(gx - fx), ty = smooth(gy - fy);
    const double c00 = corner(fx, fy), c10 = corner(fx + 1, fy), c01 = corner(fx, fy + 1);
    const double c11 = corner(fx + 1, fy + 1);
    const double a = c00 + (c10 - c00) * tx;
    const double b = c01 + (c11 - c01) * tx;
    return optics_.floorUnevenness * (a + (b - a) * ty);
  }

  const Track& track_;
  CameraOptics optics_;
  uint64_t seed_;
  uint64_t noise_;
};

// Poses where the camera's line runs along or across the edges of what it keeps from point to point:
// lattice lines of the unevenness (multiples of its scale), the floor index's cell borders (multiples of
// 2 cm), line borders, the ends of dashes, crossings, corners and a lane's end; headings along an axis (one
// coordinate constant over the line) and diagonal; a lattice fine enough for dozens of squares a frame, an
// even floor, no blur and a wide one. Each case takes three frames in turn from one camera, so that the
// noise and what the camera keeps between frames are compared too.
TEST(CameraView, FramesAreThoseOfThePlainComputationBitForBit) {
  const Track dashed = Track::parse(R"(lane_width = 0.44
line_width = 0.025
lane = [{ straight = 1.0 }, { straight = 2.0, left = "dashed", right = "dashed", dash = 0.1, gap = 0.1 },
        { straight = 1.0, left = "none" }]
)",
                                    "dashed.toml");
  const Track race = Track::load("race"), eight = Track::load("figure_eight");
  const Track corners = Track::load("corners_limit"), straight = Track::load("straight");
  const double pi = std::numbers::pi;
  CameraOptics fine;
  fine.unevennessScale = 0.01;
  CameraOptics even;
  even.floorUnevenness = 0;
  CameraOptics sharp = clean();
  sharp.floorUnevenness = 0.1;
  CameraOptics soft;
  soft.blurSamples = 1.5;
  soft.noiseSigma = 0;
  struct Case {
    const char* what;
    const Track& track;
    linecar::world::Pose pose;
    CameraOptics optics;
  };
  const Case cases[] = {
      {"race, at its start", race, race.start(), CameraOptics{}},
      {"race, along the lane", race, race.poseAt(7.3, 0.05), CameraOptics{}},
      {"race, its crossing", race, race.poseAt(race.laneLength() - 0.2), CameraOptics{}},
      {"figure eight, the crossing's middle", eight, eight.poseAt(0.0), CameraOptics{}},
      {"figure eight, across the crossing", eight, {{-0.4, 0.0}, 0.0}, fine},
      {"corners, the corner's square", corners, {{4.0 - 0.4, 0.0}, 0.0}, CameraOptics{}},
      {"straight, its end", straight, {{30.0 - 0.3, 0.0}, 0.0}, CameraOptics{}},
      // The camera's line lies 0.40 m ahead of the rear axle, across the car.
      {"straight, along y on a lattice line", straight, {{0.6 - 0.4, 0.0}, 0.0}, CameraOptics{}},
      {"straight, along y on a cell border", straight, {{0.62 - 0.4, 0.0}, 0.0}, fine},
      {"straight, along x on a border line's edge", straight, {{1.0, 0.2325 - 0.4}, pi / 2}, sharp},
      {"straight, across it on lattice and cell corners", straight, {{0.3, -0.3}, pi / 4}, fine},
      {"straight, turned back", straight, {{5.0, 0.1}, pi + 0.3}, CameraOptics{}},
      {"straight, an even floor", straight, {{5.0, 0.1}, 0.2}, even},
      {"straight, no blur, a stronger unevenness", straight, {{5.0, -0.05}, -0.1}, sharp},
      {"straight, a wide blur", straight, {{5.0, 0.05}, 0.1}, soft},
      {"dashed, a dash's end", dashed, {{1.0 + 0.1 - 0.4, 0.0}, 0.0}, CameraOptics{}},
      {"dashed, across the dashes", dashed, {{2.0, -0.4}, pi / 2 - 0.05}, fine},
      {"dashed, where the left border stops", dashed, {{3.0 - 0.4, 0.0}, 0.0}, CameraOptics{}},
      {"far off the floor's lines", race, {{-40.0, 35.0}, 1.0}, CameraOptics{}},
  };
  // A field of 1.28 m puts every eighth sub-sample point on a cell border (2.5 mm apart), across the
  // border lines along y and along x: the camera's walk from cell to cell guesses where each cell ends.
  linecar::world::CarFigures wide = linecar::world::CarFigures::calibrated();
  wide.fieldWidth = 1.28;
  const Case onBorders[] = {
      {"straight, a wide field along y", straight, {{5.0 - 0.4, 0.0}, 0.0}, clean()},
      {"straight, a wide field along x", straight, {{5.0, -0.4}, pi / 2}, clean()},
      {"straight, a wide field turned back", straight, {{5.0 + 0.4, 0.0}, pi}, CameraOptics{}},
  };
  for (const Case& c : onBorders) {
    CameraView view(c.track, c.optics, 7);
    PlainCamera plain(c.track, c.optics, 7);
    for (int frame = 0; frame < 3; ++frame) {
      const Car car({{c.pose.position.x + 0.01 * frame, c.pose.position.y + 0.01 * frame}, c.pose.heading},
                    wide);
      EXPECT_EQ(view.frame(car), plain.frame(car)) << c.what << ", frame " << frame;
    }
  }
  for (const Case& c : cases) {
    CameraView view(c.track, c.optics, 7);
    PlainCamera plain(c.track, c.optics, 7);
    linecar::world::Pose pose = c.pose;
    for (int frame = 0; frame < 3; ++frame) {
      const Car car(pose);
      EXPECT_EQ(view.frame(car), plain.frame(car)) << c.what << ", frame " << frame;
      pose.position.x += 0.013 * std::cos(pose.heading);
      pose.position.y += 0.013 * std::sin(pose.heading);
    }
  }
}

}  // namespace
