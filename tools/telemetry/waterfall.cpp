#include "tools/telemetry/waterfall.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

namespace telemetry {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// libpng reports its errors by longjmp: these two hold no object that a jump could skip the destructor of.
bool writeRows(std::FILE* file, const std::vector<Line>& rows) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (png == nullptr || info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, kPixels, static_cast<png_uint_32>(rows.size()), 8, PNG_COLOR_TYPE_GRAY,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (std::size_t y = 0; y < rows.size(); ++y) {
    png_write_row(png, rows[y].data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

bool readRows(std::FILE* file, std::vector<Line>& rows) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (png == nullptr || info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_init_io(png, file);
  png_read_info(png, info);
  const bool shape = png_get_image_width(png, info) == kPixels && png_get_bit_depth(png, info) == 8 &&
                     png_get_color_type(png, info) == PNG_COLOR_TYPE_GRAY;
  if (shape) {
    rows.resize(png_get_image_height(png, info));
    for (std::size_t y = 0; y < rows.size(); ++y) {
      png_read_row(png, rows[y].data(), nullptr);
    }
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return shape;
}

}  // namespace

void writeWaterfall(const std::string& path, const std::vector<Line>& rows) {
  if (rows.empty()) {
    throw WaterfallError("no frame to draw into " + path);
  }
  File file(std::fopen(path.c_str(), "wb"));
  if (!file) {
    throw WaterfallError("cannot write " + path + ": " + std::strerror(errno));
  }
  if (!writeRows(file.get(), rows) || std::fflush(file.get()) != 0) {
    throw WaterfallError("cannot write " + path + ": " + std::strerror(errno));
  }
}

std::vector<Line> readWaterfall(const std::string& path) {
  File file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    throw WaterfallError("cannot read " + path + ": " + std::strerror(errno));
  }
  std::vector<Line> rows;
  if (!readRows(file.get(), rows)) {
    throw WaterfallError(path + " is not a 128-pixel grey waterfall");
  }
  return rows;
}

}  // namespace telemetry
