#include "png_file.hpp"

#include <csetjmp>
#include <cstdio>

#include <png.h>
#include <zlib.h>

namespace weft {
namespace {

bool all_opaque(std::span<const std::uint8_t> rgba) {
    for (std::size_t at = 3; at < rgba.size(); at += 4)
        if (rgba[at] != 255) return false;
    return true;
}

// libpng reports failures by a long jump: nothing with a destructor may live in this frame.
bool encode(std::FILE* file, const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height, bool opaque) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 8, opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color_16 white{};
    white.red = white.green = white.blue = 255;
    png_set_bKGD(png, info, &white);
    // Drawn pages are mostly runs of flat colour, which the fastest level finds too: level 4 took
    // nearly twice as long for files about a quarter smaller. Rows go unfiltered: a filter's pass
    // over them cost more than it saved in deflating.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_compression_level(png, Z_BEST_SPEED);
    png_write_info(png, info);
    if (opaque) png_set_filler(png, 0, PNG_FILLER_AFTER);  // the rows carry an alpha byte the file leaves out
    const std::size_t row_bytes = std::size_t{width} * 4;
    for (std::uint32_t y = 0; y < height; ++y) png_write_row(png, rgba + y * row_bytes);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool write_rgba_png(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height, const std::string& path) {
    if (width == 0 || height == 0 || rgba.size() != std::size_t{width} * height * 4) return false;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    const bool written = encode(file, rgba.data(), width, height, all_opaque(rgba));
    return std::fclose(file) == 0 && written;
}

}  // namespace weft
