#include "tools/sim/picture.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "tools/telemetry/canvas.h"

namespace linecar::host {
namespace {

using telemetry::Align;
using telemetry::Canvas;
using telemetry::Colour;

constexpr Colour kFloor{242, 240, 232}, kLine{70, 70, 76}, kInk{20, 20, 20}, kPaper{255, 255, 255};
constexpr Colour kLeft{33, 102, 172}, kStraight{26, 152, 80}, kRight{215, 48, 39};
constexpr Colour kTurn{230, 130, 0}, kCrossing{150, 60, 190}, kStop{0, 0, 0}, kOff{255, 0, 160};
constexpr Colour kBody{255, 236, 150};

constexpr int kLongSide = 1400;    // pixels of the floor's longer side
constexpr double kFinest = 0.004;  // m per pixel at most: a 25 mm line stays 6 pixels wide
constexpr int kLeastWidth = 1400;  // pixels, so that the legend fits
constexpr int kLegendHeight = 150;
constexpr double kPathWidth = 5;  // pixels
constexpr double kText = 18, kTitle = 22;
// The car's outline: the body reaches this far behind the rear axle and ahead of the front one and is this
// much narrower than the track; a wheel is a 64 mm tyre 25 mm wide. Each is at least a few pixels.
constexpr double kRearOverhang = 0.03, kFrontOverhang = 0.05, kBodyInset = 0.02;  // m
constexpr double kTyre = 0.064, kTyreWidth = 0.025;                               // m
constexpr double kLeastTyrePixels = 3;
// Steering commands in a run of the path drawn in one colour.
constexpr int kColourStep = 4;

Colour mix(const Colour& a, const Colour& b, double t) {
  const auto channel = [t](uint8_t x, uint8_t y) {
    return static_cast<uint8_t>(std::lround(x + (y - x) * t));
  };
  return Colour{channel(a.r, b.r), channel(a.g, b.g), channel(a.b, b.b)};
}

// Blue for full left through green for straight to red for full right. The colour follows the square root
// of the command, so the small commands of a gentle curve show as well as the full ones.
Colour steeringColour(int command) {
  const double t = std::sqrt(std::clamp(std::fabs(command) / 127.0, 0.0, 1.0));
  return command < 0 ? mix(kStraight, kLeft, t) : mix(kStraight, kRight, t);
}

// The command at a place along the legend's bar, `u` -1 (left end) .. 1 (right end): the inverse of the
// colour's square root.
int commandAt(double u) {
  return static_cast<int>(std::lround(std::copysign(127.0 * u * u, u)));
}

// A marker of its kind's shape, outlined so that it shows on the path and on a line.
void marker(Canvas& c, double x, double y, Marker::Kind kind) {
  // A square turned by 45 degrees: a line as thick as it is long.
  const auto diamond = [&](double r, Colour colour) {
    c.line(x - r / 2, y - r / 2, x + r / 2, y + r / 2, colour, r * std::numbers::sqrt2);
  };
  switch (kind) {
    case Marker::Kind::Start:
      c.box(x - 9, y - 9, 18, 18, kInk);
      c.box(x - 6, y - 6, 12, 12, kPaper);
      break;
    case Marker::Kind::Turn:
      diamond(12, kInk);
      diamond(8, kTurn);
      break;
    case Marker::Kind::Crossing:
      diamond(12, kInk);
      diamond(8, kCrossing);
      break;
    case Marker::Kind::Stop:
      c.box(x - 8, y - 8, 16, 16, kPaper);
      c.box(x - 6, y - 6, 12, 12, kStop);
      break;
    case Marker::Kind::OffTrack:
      c.line(x - 9, y - 9, x + 9, y + 9, kOff, 4);
      c.line(x - 9, y + 9, x + 9, y - 9, kOff, 4);
      break;
  }
}

// The body as a filled box with an ink edge, then the wheels, those beyond the track in the off-track colour.
// `to` maps floor points to the picture.
template <typename To>
void carOutline(Canvas& c, const CarOutline& car, double metresPerPixel, const To& to) {
  const world::Vec2 t{std::cos(car.pose.heading), std::sin(car.pose.heading)}, n{-t.y, t.x};
  const world::Vec2 p = car.pose.position;
  const double half = car.trackWidth / 2 - kBodyInset;
  const world::Vec2 rear = world::along(p, t, -kRearOverhang),
                    front = world::along(p, t, car.wheelbase + kFrontOverhang);
  const auto [rx, ry] = to(rear);
  const auto [fx, fy] = to(front);
  c.line(rx, ry, fx, fy, kBody, 2 * half / metresPerPixel);
  std::vector<double> xs, ys;
  for (const auto& [end, side] : {std::pair{rear, 1.0}, std::pair{front, 1.0}, std::pair{front, -1.0},
                                  std::pair{rear, -1.0}, std::pair{rear, 1.0}}) {
    const auto [x, y] = to(world::along(end, n, side * half));
    xs.push_back(x);
    ys.push_back(y);
  }
  c.polyline(xs, ys, kInk, 2);
  const double tyre = std::max(kTyre / metresPerPixel, kLeastTyrePixels);
  const double width = std::max(kTyreWidth / metresPerPixel, kLeastTyrePixels / 2);
  for (size_t w = 0; w < car.wheels.size(); ++w) {
    const auto [x, y] = to(car.wheels[w]);
    // Image rows run downwards: the heading's y turns over.
    const double dx = t.x * tyre / 2, dy = -t.y * tyre / 2;
    if (car.offTrack[w]) {
      c.line(x - dx, y - dy, x + dx, y + dy, kInk, width + 4);
    }
    c.line(x - dx, y - dy, x + dx, y + dy, car.offTrack[w] ? kOff : kInk, width);
  }
}

// The longest round length (1, 2 or 5 times a power of ten) that fits in `most` metres.
double scaleBarMetres(double most) {
  const double decade = std::pow(10.0, std::floor(std::log10(most)));
  for (const double step : {5.0, 2.0, 1.0}) {
    if (step * decade <= most) {
      return step * decade;
    }
  }
  return decade;
}

std::string metres(double m) {
  char text[32];
  std::snprintf(text, sizeof text, m >= 1.0 ? "%g m" : "%g cm", m >= 1.0 ? m : m * 100.0);
  return text;
}

void drawLegend(Canvas& c, int top, double metresPerPixel, const std::string& title) {
  c.box(0, top, c.width(), kLegendHeight, kPaper);
  c.box(0, top, c.width(), 2, kInk);
  const double x = 20;
  c.text(x, top + 34, title, kTitle, kInk, Align::kLeft, true);

  // The steering colours as a bar with ticks at -127, -32, 0, 32, 127 (half of a half of the bar is a quarter
  // of the full command).
  const double barY = top + 78, barW = 420;
  c.text(x, barY - 10, "steering command", kText, kInk);
  for (int i = 0; i < static_cast<int>(barW); ++i) {
    c.box(x + i, barY, 1, 16, steeringColour(commandAt(-1.0 + 2.0 * i / (barW - 1))));
  }
  for (const int tick : {-127, -32, 0, 32, 127}) {
    const double u = std::copysign(std::sqrt(std::fabs(tick) / 127.0), tick);
    const double tx = x + (u + 1.0) / 2.0 * (barW - 1);
    c.box(tx - 1, barY + 16, 2, 6, kInk);
    const Align align = tick == -127 ? Align::kLeft : tick == 127 ? Align::kRight : Align::kCentre;
    c.text(tx, barY + 40, tick > 0 ? "+" + std::to_string(tick) : std::to_string(tick), kText, kInk, align);
  }
  c.text(x, barY + 62, "left", kText, kInk);
  c.text(x + barW, barY + 62, "right", kText, kInk, Align::kRight);

  // The markers, in two columns.
  const std::pair<Marker::Kind, const char*> kinds[] = {{Marker::Kind::Start, "start"},
                                                        {Marker::Kind::Turn, "turn segment begins"},
                                                        {Marker::Kind::Crossing, "crossing segment begins"},
                                                        {Marker::Kind::Stop, "car stopped"},
                                                        {Marker::Kind::OffTrack, "off track"}};
  int row = 0;
  for (const auto& [kind, name] : kinds) {
    const double mx = x + barW + 60 + (row / 3) * 300, my = barY - 16 + (row % 3) * 32;
    marker(c, mx + 10, my, kind);
    c.text(mx + 30, my + 6, name, kText, kInk);
    ++row;
  }

  // The scale bar, at most a fifth of the picture wide.
  const double barMetres = scaleBarMetres(c.width() / 5.0 * metresPerPixel);
  const double length = barMetres / metresPerPixel;
  const double sx = c.width() - length - 30, sy = top + kLegendHeight - 40;
  c.box(sx, sy, length, 6, kInk);
  c.box(sx, sy - 8, 3, 22, kInk);
  c.box(sx + length - 3, sy - 8, 3, 22, kInk);
  c.text(sx + length / 2, sy - 16, metres(barMetres), kText, kInk, Align::kCentre);
}

}  // namespace

std::vector<uint8_t> drawPicture(const PictureContent& content) {
  const double spanX = std::max(content.high.x - content.low.x, 0.1);
  const double spanY = std::max(content.high.y - content.low.y, 0.1);
  const double metresPerPixel = std::min(std::max(spanX, spanY) / kLongSide, kFinest);
  const int width = std::max(static_cast<int>(std::ceil(spanX / metresPerPixel)), kLeastWidth);
  const int mapHeight = static_cast<int>(std::ceil(spanY / metresPerPixel));
  Canvas canvas(width, mapHeight + kLegendHeight);
  const double left = content.low.x - (width * metresPerPixel - spanX) / 2;
  // Image rows run downwards, the floor's y upwards.
  const auto px = [&](world::Vec2 p) { return (p.x - left) / metresPerPixel; };
  const auto py = [&](world::Vec2 p) { return (content.high.y - p.y) / metresPerPixel; };

  std::vector<Colour> floor(static_cast<size_t>(width) * mapHeight, kFloor);
  for (int j = 0; j < mapHeight; ++j) {
    for (int i = 0; i < width; ++i) {
      const world::Vec2 p{left + (i + 0.5) * metresPerPixel, content.high.y - (j + 0.5) * metresPerPixel};
      if (content.dark(p)) {
        floor[static_cast<size_t>(j) * width + i] = kLine;
      }
    }
  }
  canvas.pixels(0, 0, width, mapHeight, floor);

  // The path in runs of one colour, each run starting where the last one ended.
  const auto step = [](int command) { return command / kColourStep; };
  for (size_t begin = 0; begin + 1 < content.path.size();) {
    size_t end = begin + 1;
    while (end + 1 < content.path.size() &&
           step(content.path[end + 1].steering) == step(content.path[begin + 1].steering)) {
      ++end;
    }
    std::vector<double> xs, ys;
    for (size_t k = begin; k <= end; ++k) {
      xs.push_back(px(content.path[k].position));
      ys.push_back(py(content.path[k].position));
    }
    canvas.polyline(xs, ys, steeringColour(content.path[begin + 1].steering), kPathWidth);
    begin = end;
  }
  for (const CarOutline& car : content.cars) {
    carOutline(canvas, car, metresPerPixel, [&](world::Vec2 p) { return std::pair{px(p), py(p)}; });
  }
  for (const Marker& m : content.markers) {
    marker(canvas, px(m.position), py(m.position), m.kind);
  }
  drawLegend(canvas, mapHeight, metresPerPixel, content.title);
  return canvas.png();
}

}  // namespace linecar::host
