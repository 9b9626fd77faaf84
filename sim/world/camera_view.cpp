#include "sim/world/camera_view.h"

#include <cmath>
#include <cstring>
#include <numbers>

namespace linecar::world {
namespace {

// Sub-sample points per sample: a pixel is the mean over its width, and the lens spreads that further.
constexpr int kSub = 4;

// SplitMix64: a small generator whose output is fixed by its definition, so pictures do not depend on the
// standard library's distributions.
uint64_t splitmix(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

double unit(uint64_t bits) {
  return static_cast<double>(bits >> 11) * 0x1.0p-53;
}

}  // namespace

CameraView::CameraView(const Track& track, const CameraOptics& optics, uint64_t seed)
    : track_(track), optics_(optics), seed_(seed), noiseState_(seed ^ 0x6E6F697365ULL) {
  // The pixel's box of width 1 sample convolved with the lens's Gaussian: weight of the sub-sample point j
  // counted from the first of the pixel's own kSub points.
  const double sigma = std::fmax(optics_.blurSamples, 0.0);
  reach_ = static_cast<int>(std::ceil(3.0 * sigma * kSub));
  double sum = 0.0;
  for (int j = -reach_; j < kSub + reach_; ++j) {
    double w = 0.0;
    for (int b = 0; b < kSub; ++b) {
      const double d = static_cast<double>(j - b) / kSub;
      w += sigma > 0 ? std::exp(-d * d / (2 * sigma * sigma)) : (j == b ? 1.0 : 0.0);
    }
    kernel_.push_back(w);
    sum += w;
  }
  for (double& w : kernel_) {
    w /= sum;
    kernelPairs_.push_back(Pair{w, w});
  }
  for (int k = 0; k < kPixels; ++k) {
    const double x = (static_cast<double>(k + 1) - 64.0) / 64.0;
    shade_.push_back((1.0 - optics_.falloff * x * x) * optics_.light);
  }
}

double CameraView::unevenness(Vec2 p, Lattice& near) const {
  if (optics_.floorUnevenness == 0 || !(optics_.unevennessScale > 0)) {
    return 0.0;
  }
  return unevenLevel(p, near);
}

// Value noise: a seeded random level at the corners of a square lattice, blended smoothly between them.
// Neighbouring points share their square, so the last square's corner levels are kept; a point lies in it
// when its lattice coordinates lie within the square's bounds, which is when floorToInt gives the square.
inline double CameraView::unevenLevel(Vec2 p, Lattice& near) const {
  const double gx = p.x / optics_.unevennessScale, gy = p.y / optics_.unevennessScale;
  if (!near.holds(gx, gy)) [[unlikely]] {
    near = corners(static_cast<double>(floorToInt(gx)), static_cast<double>(floorToInt(gy)));
  }
  return blend(near, Pair{gx, gx}, Pair{gy, gy})[0];
}

// The blend along x, then along y, of two points in `square`, lane by lane: each lane's arithmetic is the
// scalar arithmetic of its point, rounded the same way.
inline Pair CameraView::blend(const Lattice& square, Pair gx, Pair gy) const {
  const Pair tx = gx - square.fx, ty = gy - square.fy;
  const Pair sx = tx * tx * (3.0 - 2.0 * tx), sy = ty * ty * (3.0 - 2.0 * ty);
  const Pair a = square.c00 + square.d10 * sx, b = square.c01 + square.d11 * sx;
  return optics_.floorUnevenness * (a + (b - a) * sy);
}

CameraView::Lattice CameraView::corners(double fx, double fy) const {
  const auto corner = [&](double cx, double cy) {
    uint64_t state = seed_ ^ (static_cast<uint64_t>(static_cast<int64_t>(cx)) * 0x9E3779B97F4A7C15ULL) ^
                     (static_cast<uint64_t>(static_cast<int64_t>(cy)) * 0xC2B2AE3D27D4EB4FULL);
    return 2.0 * unit(splitmix(state)) - 1.0;
  };
  const double c00 = corner(fx, fy), c10 = corner(fx + 1, fy), c01 = corner(fx, fy + 1);
  const double c11 = corner(fx + 1, fy + 1);
  return Lattice{fx, fy, fx + 1, fy + 1, c00, c01, c10 - c00, c11 - c01};
}

double CameraView::floorBrightness(Vec2 p) const {
  Lattice near;
  return floorBrightness(p, near);
}

double CameraView::floorBrightness(Vec2 p, Lattice& near) const {
  return track_.brightness(p) * (1.0 + unevenness(p, near));
}

inline double CameraView::gaussian() {
  // Box-Muller from two uniform numbers in (0, 1].
  const double u1 = 1.0 - unit(splitmix(noiseState_));
  const double u2 = unit(splitmix(noiseState_));
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(2 * std::numbers::pi * u2);
}

std::array<double, CameraView::kPixels> CameraView::frame(const Car& car) {
  // The floor at every sub-sample point of the field: point reach + k * kSub + b lies in pixel k (camera
  // sample k + 1), at b = 0..kSub-1 across its width.
  const int points = kPixels * kSub + 2 * reach_;
  const CameraLine line = car.cameraLine();
  if (!(line.fieldWidth == lateralWidth_)) {
    lateral_.resize(static_cast<size_t>(points));
    for (int i = 0; i < points; ++i) {
      const double sample = 1.0 + (static_cast<double>(i - reach_) - (kSub - 1) / 2.0) / kSub;
      lateral_[static_cast<size_t>(i)] = CameraLine::lateral(sample, line.fieldWidth);
    }
    lateralWidth_ = line.fieldWidth;
  }
  const auto at = [&](int i) { return line.atLateral(lateral_[static_cast<size_t>(i)]); };

  // The floor's lines, cell by cell of the floor's index: the points' coordinates in cells are monotonic
  // along the line (as the lattice's below), so the points in one cell are consecutive. The last of them is
  // guessed from the cells a point's step crosses and then checked point by point at its end, and only the
  // points of a cell that a line reaches are asked.
  floor_.assign(static_cast<size_t>(points), Track::kFloor);
  const FloorIndex& index = track_.floor();
  const double step = (lateral_.back() - lateral_.front()) / (points - 1);
  const double perX = -step * line.sin / FloorIndex::kCell, perY = step * line.cos / FloorIndex::kCell;
  const auto steps = [&](double g, double per, double low, double high) {
    return per > 0 ? (high - g) / per : (per < 0 ? (low - g) / per : static_cast<double>(points));
  };
  FloorIndex::Near cell;
  for (int i = 0; i < points;) {
    const Vec2 p = at(i);
    index.findCell(p, cell);
    const double alongX = steps(p.x / FloorIndex::kCell, perX, cell.x0, cell.x1);
    const double alongY = steps(p.y / FloorIndex::kCell, perY, cell.y0, cell.y1);
    const double guess = alongX < alongY ? alongX : alongY;
    int last = guess < points - 1 - i ? i + static_cast<int>(guess) : points - 1;
    if (FloorIndex::inCell(at(last), cell)) {
      while (last + 1 < points && FloorIndex::inCell(at(last + 1), cell)) {
        ++last;
      }
    } else {
      do {
        --last;
      } while (!FloorIndex::inCell(at(last), cell));
    }
    if (FloorIndex::reachesAny(cell)) {
      for (int k = i; k <= last; ++k) {
        if (index.isDarkInCell(at(k), cell)) {
          floor_[static_cast<size_t>(k)] = Track::kLine;
        }
      }
    }
    i = last + 1;
  }

  // Each point's level, the unevenness two points at a time, each in its own lane.
  levels_.resize(static_cast<size_t>(points + kSub));
  const auto put = [&](int i, double level) {
    levels_[static_cast<size_t>(i + kSub)][0] = level;
    levels_[static_cast<size_t>(i)][1] = level;
  };
  if (optics_.floorUnevenness == 0 || !(optics_.unevennessScale > 0)) {
    for (int i = 0; i < points; ++i) {
      put(i, floor_[static_cast<size_t>(i)]);
    }
  } else {
    // The unevenness lattice's square run by run: the points' lattice coordinates are monotonic along the
    // line (each step of their arithmetic rounds monotonically), so the points in one square are
    // consecutive, and the last of them is found by bisection.
    const double scale = optics_.unevennessScale;
    const auto in = [&](const Lattice& square, int i) {
      const Vec2 p = at(i);
      return square.holds(p.x / scale, p.y / scale);
    };
    for (int i = 0; i < points;) {
      const Vec2 first = at(i);
      const Lattice square = corners(static_cast<double>(floorToInt(first.x / scale)),
                                     static_cast<double>(floorToInt(first.y / scale)));
      int last = i, out = points;
      while (out - last > 1) {
        const int mid = last + (out - last) / 2;
        (in(square, mid) ? last : out) = mid;
      }
      for (; i < last; i += 2) {
        Pair lateral, lines;
        std::memcpy(&lateral, lateral_.data() + i, sizeof lateral);
        std::memcpy(&lines, floor_.data() + i, sizeof lines);
        const Pair x = line.centre.x - lateral * line.sin, y = line.centre.y + lateral * line.cos;
        const Pair level = lines * (1.0 + blend(square, x / scale, y / scale));
        put(i, level[0]);
        put(i + 1, level[1]);
      }
      if (i == last) {
        const Vec2 p = at(i);
        put(i,
            floor_[static_cast<size_t>(i)] * (1.0 + blend(square, Pair{p.x / scale}, Pair{p.y / scale})[0]));
        ++i;
      }
    }
  }

  // Eight pixels at a time, in four pairs side by side that share each weight: each lane sums its own
  // pixel's points in the order of the lens's weights.
  std::array<double, kPixels> out{};
  const size_t taps = kernel_.size();
  const Pair* weights = kernelPairs_.data();
  static_assert(kPixels % 8 == 0);
  for (int k = 0; k < kPixels; k += 8) {
    // Pixel k's own points start at k * kSub + reach_; the lens reaches reach_ points either side.
    const Pair* floor = levels_.data() + kSub + k * kSub;
    Pair sums[4] = {};
    // Unrolled: the loop's own count and branch cost as much as a pair's sum.
#pragma GCC unroll 4
    for (size_t j = 0; j < taps; ++j) {
      const Pair w = weights[j];
      sums[0] += w * floor[j];
      sums[1] += w * floor[j + 2 * kSub];
      sums[2] += w * floor[j + 4 * kSub];
      sums[3] += w * floor[j + 6 * kSub];
    }
    for (int n = 0; n < 8; ++n) {
      double one = sums[n / 2][n % 2] * shade_[static_cast<size_t>(k + n)];
      if (optics_.noiseSigma > 0) {
        one += optics_.noiseSigma * gaussian();
      }
      out[static_cast<size_t>(k + n)] = one;
    }
  }
  return out;
}

}  // namespace linecar::world
