// A picture drawn with cairo (Debian's libcairo2): filled boxes, lines, text in DejaVu Sans through
// fontconfig, pixel blocks for camera lines, and the PNG of it all written through a checked output file.
#ifndef LINECAR_TOOLS_TELEMETRY_CANVAS_H
#define LINECAR_TOOLS_TELEMETRY_CANVAS_H

#include <cstdint>
#include <span>
#include <string>
#include <vector>

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace linecar::telemetry {

struct Colour {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Colour&) const = default;
};
static_assert(sizeof(Colour) == 3, "a block of colours is packed RGB");

inline constexpr Colour kWhite{255, 255, 255};
inline constexpr Colour kBlack{0, 0, 0};
inline constexpr Colour kInk{40, 40, 40};      // text and axes
inline constexpr Colour kGrid{225, 225, 225};  // grid lines
inline constexpr Colour kRightLine{230, 30, 30};
inline constexpr Colour kCentreLine{20, 190, 40};
inline constexpr Colour kLeftLine{30, 110, 255};
inline constexpr Colour kSteering{235, 130, 0};

enum class Align { kLeft, kCentre, kRight };

class Canvas {
 public:
  // A white picture of this size in pixels.
  Canvas(int width, int height);
  ~Canvas();
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  int width() const { return width_; }
  int height() const { return height_; }

  // Coordinates in pixels from the top left corner; a box covers [x, x + w) x [y, y + h).
  void box(double x, double y, double w, double h, Colour colour);
  // A line of `thickness` pixels between two points; for a crisp 1-pixel line give pixel centres (n + 0.5).
  void line(double x0, double y0, double x1, double y1, Colour colour, double thickness = 1);
  // A connected line through the points, drawn smooth.
  void polyline(std::span<const double> xs, std::span<const double> ys, Colour colour,
                double thickness = 1.5);
  // Text whose baseline starts (kLeft), is centred (kCentre) or ends (kRight) at x.
  void text(double x, double baseline, const std::string& s, double size, Colour colour,
            Align align = Align::kLeft, bool bold = false);
  // Width of the text as text() would draw it.
  double textWidth(const std::string& s, double size, bool bold = false);
  // A block of pixels, `w` wide, rows one after the other, copied as they are.
  void pixels(int x, int y, int w, int h, std::span<const Colour> block);

  // The picture as PNG bytes.
  std::vector<uint8_t> png();
  // Writes the PNG to `path` through a checked output file; throws linecar::cli::OutputError.
  void writePng(const std::string& path);

 private:
  int width_, height_;
  cairo_surface_t* surface_;
  cairo_t* cr_;
};

// A PNG read back as 8-bit RGB, rows one after the other. Throws std::runtime_error when it cannot be read.
struct Picture {
  int width = 0, height = 0;
  std::vector<Colour> rgb;
  Colour at(int x, int y) const { return rgb[static_cast<std::size_t>(y) * width + x]; }
};
Picture readPng(const std::string& path);

}  // namespace linecar::telemetry

#endif
