/*
 * Draws received frames as PNG pages with one pixel row per frame: the camera line in grey, the
 * found line positions over it and a steering bar beside it. writeWaterfall settles the page names
 * first, then draws page after page on a canvas of its own. The tick rows of a page are worked out
 * once and used for both the strip's grid and the axis labels, so the two agree.
 */
#include "tools/telemetry/waterfall.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "tools/telemetry/canvas.h"
#include "tools/telemetry/ticks.h"

namespace linecar::telemetry {
namespace {

using L = WaterfallLayout;

constexpr Colour kStripBackground{246, 246, 246};
constexpr Colour kStripZeroLine{170, 170, 170};
constexpr Colour kNote{100, 100, 100};
constexpr Colour kStripGrid{205, 205, 205};
// The car's search windows: right 1..50, centre 50..77, left 78..127.
constexpr int kWindowBounds[] = {0, 50, 78, 127};

Colour grey(uint8_t v) {
  return {v, v, v};
}

// The ticks of a page's time axis, each at the first row whose axis position reaches it.
struct RowTick {
  // Counted from the top of the page, not from the first frame of all.
  int row;
  std::string label;
};

// Takes all frames and the page's start, because axis positions are asked for by overall index.
// `count` must be at least 1, and positions must not decrease: the row search moves forward only,
// from tick to tick.
std::vector<RowTick> rowTicks(std::span<const Received> all, std::size_t first, std::size_t count,
                              const WaterfallOptions& o) {
  const double from = axisPosition(all, first, o.timed);
  const double to = axisPosition(all, first + count - 1, o.timed);
  // One tick per 100 rows and no fewer than 2 asked for: 600 rows ask for 6, 150 rows for 2.
  const Ticks ticks = niceTicks(from, to, std::max<int>(2, static_cast<int>(count / 100)));
  std::vector<RowTick> out;
  std::size_t row = 0;
  for (const double t : ticks.values) {
    // The tolerance keeps a tick on its row when rounding leaves it a hair above the row's
    // position.
    while (row < count && axisPosition(all, first + row, o.timed) < t - 1e-9) {
      ++row;
    }
    if (row == count) {
      break;
    }
    out.push_back({static_cast<int>(row), tickLabel(t, ticks.step)});
  }
  return out;
}

// Camera rows, overlay and steering strip of one page as one block of pixels, from kCameraLeft; the strip
// has a grid line at each tick row, under its bars.
std::vector<Colour> rowsBlock(std::span<const Received> page, int width, const std::vector<RowTick>& ticks) {
  // Starts white, so whatever lies between the camera rows and the strip needs no drawing.
  std::vector<Colour> block(page.size() * width, kWhite);
  // The block is placed at kCameraLeft on the page, so page coordinates are reduced by that much.
  const int stripLeft = L::kStripZero - L::kStripHalf - L::kCameraLeft;
  const int zero = L::kStripZero - L::kCameraLeft;
  std::vector<bool> gridRow(page.size(), false);
  for (const RowTick& t : ticks) {
    gridRow[t.row] = true;
  }
  for (std::size_t row = 0; row < page.size(); ++row) {
    Colour* out = &block[row * width];
    const Frame& f = page[row].frame;
    for (std::size_t i = 0; i < kPixels; ++i) {
      std::fill_n(out + i * L::kPixelWidth, L::kPixelWidth, grey(f.image[i]));
    }
    const LinePositions& lines = page[row].host.lines;
    const std::pair<int, Colour> marks[] = {
        {lines.right, kRightLine}, {lines.centre, kCentreLine}, {lines.left, kLeftLine}};
    for (const auto& [at, colour] : marks) {
      // Position 0 gets no mark. Where two lines share a pixel the later entry covers the earlier
      // one, so left wins over centre and centre over right.
      if (lines.known && at > 0) {
        std::fill_n(out + at * L::kPixelWidth, L::kPixelWidth, colour);
      }
    }
    // The extra pixel is the zero column between the two halves.
    std::fill_n(out + stripLeft, 2 * L::kStripHalf + 1, gridRow[row] ? kStripGrid : kStripBackground);
    // Scales 127 to kStripHalf, rounding to the nearest pixel. Integer division cuts toward zero,
    // so 63, just under half of 127, is added with the sign of the value; 127 and -127 reach
    // exactly the ends.
    const int reach = (f.steer * L::kStripHalf + (f.steer >= 0 ? 63 : -63)) / 127;
    // Subtracted, so positive steering runs to the left, the side that the header labels "right
    // 127", just as the camera rows have the car's right on the left.
    const int from = std::min(zero, zero - reach);
    const int to = std::max(zero, zero - reach);
    std::fill(out + from, out + to + 1, kSteering);
    // The fill above includes both ends and so colours the zero column even without steering; here
    // it gets its neutral colour back.
    if (reach == 0) {
      out[zero] = kStripZeroLine;
    }
  }
  return block;
}

// Fills the space above kTop: title, legend, camera scale and strip scale. `first` and `count`
// choose the page from all frames, and `page` counts from 1.
void header(Canvas& c, std::span<const Received> all, std::size_t first, std::size_t count, int page,
            int pages, const WaterfallOptions& o) {
  const double from = axisPosition(all, first, o.timed);
  const double to = axisPosition(all, first + count - 1, o.timed);
  // Numbers start at 0 and the last is included: the first 600 frames read "0 to 599".
  std::string title = fmt::format("Camera waterfall, frames {} to {}", first, first + count - 1);
  if (o.timed) {
    title += fmt::format(", {:.1f} s to {:.1f} s", from, to);
  }
  if (pages > 1) {
    title += fmt::format("   (page {} of {})", page, pages);
  }
  c.text(L::kCameraLeft, 20, title, 14, kInk, Align::kLeft, true);

  double x = L::kCameraLeft;
  const std::pair<Colour, const char*> legend[] = {{kRightLine, "right line"},
                                                   {kCentreLine, "centre line"},
                                                   {kLeftLine, "left line"},
                                                   {kSteering, "steering"}};
  for (const auto& [colour, name] : legend) {
    c.box(x, 30, 12, 12, colour);
    c.text(x + 17, 41, name, 12, kInk);
    // Moves past the box and its gap, the measured text and a space of 22, so entries of different
    // length do not overlap.
    x += 17 + c.textWidth(name, 12) + 22;
  }

  const double cameraRight = L::kCameraLeft + 128.0 * L::kPixelWidth;
  c.text(L::kCameraLeft, 58, "car's right", 11, kInk);
  c.text((L::kCameraLeft + cameraRight) / 2, 58, "camera pixel", 11, kInk, Align::kCentre);
  c.text(cameraRight, 58, "car's left", 11, kInk, Align::kRight);
  for (const int at : kWindowBounds) {
    // Half a pixel width more puts the label and its mark over the middle of the widened camera
    // pixel instead of its left edge.
    const double px = L::kCameraLeft + (at + 0.5) * L::kPixelWidth;
    c.text(px, 70, std::to_string(at), 10, kInk, Align::kCentre);
    c.line(px, 72.5, px, L::kTop, kInk);
  }
  c.text(L::kStripZero, 58, "steering", 11, kInk, Align::kCentre);
  c.text(L::kStripZero - L::kStripHalf, 70, "right 127", 10, kInk);
  c.text(L::kStripZero + 0.5, 70, "0", 10, kInk, Align::kCentre);
  c.text(L::kStripZero + L::kStripHalf + 1, 70, "-127 left", 10, kInk, Align::kRight);
  c.line(L::kStripZero + 0.5, 72.5, L::kStripZero + 0.5, L::kTop, kInk);
  c.text(L::kCameraLeft - 10, 70, o.timed ? "time (s)" : "frame", 11, kInk, Align::kRight);
}

// Tick marks and labels down the left edge.
void timeAxis(Canvas& c, const std::vector<RowTick>& ticks, std::size_t count) {
  for (const RowTick& t : ticks) {
    // The half puts the mark on the middle of the frame's row and not on the border between two
    // rows.
    const double y = L::kTop + t.row + 0.5;
    c.line(L::kCameraLeft - 6, y, L::kCameraLeft, y, kInk);
    c.text(L::kCameraLeft - 10, y + 4, t.label, 11, kInk, Align::kRight);
  }
  c.line(L::kCameraLeft - 0.5, L::kTop, L::kCameraLeft - 0.5, L::kTop + count, kInk);
}

}  // namespace

// framesPerPage must not be 0, as it divides. A single page keeps `path` as it stands, whatever
// kind of file that is.
std::vector<std::string> waterfallPages(const std::string& path, std::size_t frames,
                                        std::size_t framesPerPage) {
  // Rounds up: 1201 frames at 600 per page make 3 pages. No frames still give one name.
  const std::size_t pages = std::max<std::size_t>(1, (frames + framesPerPage - 1) / framesPerPage);
  if (pages == 1) {
    return {path};
  }
  const std::filesystem::path p(path);
  // Page names are made beside a file: a device, a pipe or another special file has no such siblings.
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(p, ec);
  // A path that does not exist yet passes, since the pages will be new files.
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    throw std::invalid_argument(fmt::format(
        "--waterfall {}: is no regular file, so its {} pages cannot be named after it", path, pages));
  }
  std::vector<std::string> names;
  for (std::size_t n = 1; n <= pages; ++n) {
    std::filesystem::path page = p;
    // The number goes before the extension: run.png with three pages becomes run-1.png, run-2.png
    // and run-3.png in the same directory.
    page.replace_filename(p.stem().string() + "-" + std::to_string(n) + p.extension().string());
    names.push_back(page.string());
  }
  return names;
}

void writeWaterfall(const std::string& path, std::span<const Received> frames, const WaterfallOptions& o) {
  // With no frames, `first + count - 1` would wrap around below zero and index outside the span.
  if (frames.empty()) {
    throw std::invalid_argument("no frame to draw into " + path);
  }
  // All names are settled before drawing starts, so a path that is refused leaves no pages behind.
  const std::vector<std::string> pages = waterfallPages(path, frames.size(), o.framesPerPage);
  for (std::size_t n = 0; n < pages.size(); ++n) {
    const std::size_t first = n * o.framesPerPage;
    // The last page takes what is left: 1300 frames at 600 per page give 600, 600 and 100 rows,
    // and its image is shorter to match.
    const std::size_t count = std::min(o.framesPerPage, frames.size() - first);
    Canvas c(L::kWidth, L::kTop + static_cast<int>(count) + L::kBottom);
    const int width = L::kWidth - L::kCameraLeft;
    const std::vector<RowTick> ticks = rowTicks(frames, first, count, o);
    // Only this page's frames are passed, to match the tick rows, which count from the page's top.
    c.pixels(L::kCameraLeft, L::kTop, width, static_cast<int>(count),
             rowsBlock(frames.subspan(first, count), width, ticks));
    header(c, frames, first, count, static_cast<int>(n + 1), static_cast<int>(pages.size()), o);
    timeAxis(c, ticks, count);
    // Placed from the row count, so the notes follow directly below a short last page.
    const double footer = L::kTop + static_cast<double>(count) + 20;
    c.text(L::kCameraLeft, footer,
           o.timed ? "One row per frame, at the time it was received, from the first frame."
                   : "One row per frame, numbered from the first shown (this input has no receive times).",
           11, kNote);
    c.text(
        L::kCameraLeft, footer + 16,
        "Line positions: what the car's own line extraction finds in the raw line; none on edge-mask rows.",
        11, kNote);
    c.writePng(pages[n]);
  }
}

}  // namespace linecar::telemetry
