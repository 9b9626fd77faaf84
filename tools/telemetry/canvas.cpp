/*
 * Draws shapes and text with cairo onto an in-memory image and encodes it as PNG; readPng() goes
 * the other way through libpng. Later calls paint over earlier ones, so callers draw from the back
 * to the front. Most drawing goes through the cairo context, while pixels() writes straight into
 * the surface's memory and must tell cairo before and after. Failures to create, encode or read a
 * picture are thrown as std::runtime_error.
 */
#include "tools/telemetry/canvas.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <png.h>

#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include "tools/cli/output_file.h"

namespace linecar::telemetry {
namespace {

void setColour(cairo_t* cr, Colour c) {
  cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0);
}

void font(cairo_t* cr, double size, bool bold) {
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                         bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
}

// Cairo hands over the PNG in pieces, so each call adds to the end of the vector passed as
// closure.
cairo_status_t append(void* closure, const unsigned char* data, unsigned int length) {
  auto* bytes = static_cast<std::vector<uint8_t>*>(closure);
  bytes->insert(bytes->end(), data, data + length);
  return CAIRO_STATUS_SUCCESS;
}

// Cairo keeps the fonts it has looked up and fontconfig its configuration for the life of the process; give
// them back at exit, so that a leak checker sees only leaks of this program's own.
void releaseFontCachesAtExit() {
  static std::once_flag once;
  // Every Canvas constructor comes through here, but the exit handler must be registered only
  // once. In it cairo goes first, because its cached fonts still hold fontconfig objects when
  // FcFini() runs.
  std::call_once(once, [] {
    std::atexit([] {
      cairo_debug_reset_static_data();
      FcFini();
    });
  });
}

}  // namespace

Canvas::Canvas(int width, int height)
    : width_(width),
      height_(height),
      surface_(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height)),
      cr_(cairo_create(surface_)) {
  // Cairo returns an object in an error state rather than null, and a context made on a failed
  // surface carries that error, so one check covers both. The destructor does not run when a
  // constructor throws, hence the explicit clean-up.
  if (cairo_status(cr_) != CAIRO_STATUS_SUCCESS) {
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
    throw std::runtime_error("cannot make a picture of " + std::to_string(width) + " x " +
                             std::to_string(height) + " pixels");
  }
  releaseFontCachesAtExit();
  box(0, 0, width, height, kWhite);
}

Canvas::~Canvas() {
  cairo_destroy(cr_);
  cairo_surface_destroy(surface_);
}

void Canvas::box(double x, double y, double w, double h, Colour colour) {
  setColour(cr_, colour);
  cairo_rectangle(cr_, x, y, w, h);
  cairo_fill(cr_);
}

void Canvas::line(double x0, double y0, double x1, double y1, Colour colour, double thickness) {
  setColour(cr_, colour);
  cairo_set_line_width(cr_, thickness);
  cairo_move_to(cr_, x0, y0);
  cairo_line_to(cr_, x1, y1);
  cairo_stroke(cr_);
}

// ys must be at least as long as xs, whose size alone drives the loop.
void Canvas::polyline(std::span<const double> xs, std::span<const double> ys, Colour colour,
                      double thickness) {
  if (xs.empty()) {
    return;
  }
  setColour(cr_, colour);
  cairo_set_line_width(cr_, thickness);
  cairo_set_line_join(cr_, CAIRO_LINE_JOIN_ROUND);
  cairo_move_to(cr_, xs[0], ys[0]);
  for (std::size_t i = 1; i < xs.size(); ++i) {
    cairo_line_to(cr_, xs[i], ys[i]);
  }
  // A path with a single point has no length and would leave no mark, so it gets a stub half a
  // pixel long.
  if (xs.size() == 1) {
    cairo_line_to(cr_, xs[0] + 0.5, ys[0]);
  }
  cairo_stroke(cr_);
}

void Canvas::text(double x, double baseline, const std::string& s, double size, Colour colour, Align align,
                  bool bold) {
  font(cr_, size, bold);
  cairo_text_extents_t e;
  cairo_text_extents(cr_, s.c_str(), &e);
  // Aligned by the advance, not the inked width, so trailing spaces count: with an advance of 40,
  // centred text at x = 100 starts at 80.
  const double start = align == Align::kLeft     ? x
                       : align == Align::kCentre ? x - e.x_advance / 2
                                                 : x - e.x_advance;
  setColour(cr_, colour);
  cairo_move_to(cr_, start, baseline);
  cairo_show_text(cr_, s.c_str());
  // Showing text leaves a current point behind; dropping it keeps it out of the next path.
  cairo_new_path(cr_);
}

double Canvas::textWidth(const std::string& s, double size, bool bold) {
  font(cr_, size, bold);
  cairo_text_extents_t e;
  cairo_text_extents(cr_, s.c_str(), &e);
  return e.x_advance;
}

// The block is row by row, w colours to a row, even where the right edge cuts it off. Only the
// right and bottom edges are clipped, so x and y must not be negative.
void Canvas::pixels(int x, int y, int w, int h, std::span<const Colour> block) {
  cairo_surface_flush(surface_);
  unsigned char* data = cairo_image_surface_get_data(surface_);
  const int stride = cairo_image_surface_get_stride(surface_);
  for (int row = 0; row < h && y + row < height_; ++row) {
    // The stride is in bytes and may include padding, so the row is found before the cast to
    // 32-bit pixels.
    auto* out = reinterpret_cast<uint32_t*>(data + static_cast<std::ptrdiff_t>(y + row) * stride);
    for (int col = 0; col < w && x + col < width_; ++col) {
      const Colour c = block[static_cast<std::size_t>(row) * w + col];
      // One native-endian word a pixel, red above green above blue: {255, 0, 160} becomes
      // 0xFFFF00A0.
      out[x + col] = 0xFF000000u | (uint32_t{c.r} << 16) | (uint32_t{c.g} << 8) | c.b;
    }
  }
  cairo_surface_mark_dirty(surface_);
}

std::vector<uint8_t> Canvas::png() {
  std::vector<uint8_t> bytes;
  cairo_surface_flush(surface_);
  if (cairo_surface_write_to_png_stream(surface_, append, &bytes) != CAIRO_STATUS_SUCCESS) {
    throw std::runtime_error("cannot encode the picture as PNG");
  }
  return bytes;
}

void Canvas::writePng(const std::string& path) {
  // Encoded before the file is opened, so a failed encoding does not touch the path.
  const std::vector<uint8_t> bytes = png();
  linecar::cli::OutputFile file(path);
  file.write(bytes);
  file.close();
}

Picture readPng(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
    throw std::runtime_error("cannot read " + path + ": " + image.message);
  }
  // Asks libpng to convert whatever the file holds to three bytes a pixel, the layout rgb's
  // elements must have. The row stride of 0 below means rows without padding.
  image.format = PNG_FORMAT_RGB;
  Picture p;
  p.width = static_cast<int>(image.width);
  p.height = static_cast<int>(image.height);
  p.rgb.resize(static_cast<std::size_t>(p.width) * p.height);
  if (png_image_finish_read(&image, nullptr, p.rgb.data(), 0, nullptr) == 0) {
    png_image_free(&image);
    throw std::runtime_error("cannot read " + path + ": " + image.message);
  }
  return p;
}

}  // namespace linecar::telemetry
