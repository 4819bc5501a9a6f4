#include "render_command.hpp"

#include <cairo.h>

#include <charconv>
#include <cstring>
#include <memory>
#include <ostream>

#include "arg_value.hpp"
#include "interp_commands.hpp"
#include "leafmill/raster/interpreter_settings.hpp"
#include "leafmill/raster/page_job.hpp"
#include "raster/pixel_format.hpp"

namespace weft {
namespace {

constexpr const char* kRenderUsage = "usage: weft render FILE PAGE [--scale S] [--tile X Y W H] -o OUT.png\n";

struct RenderArgs {
    std::string file;
    std::uint64_t page = 0;  // from 1
    float scale = 1;
    std::optional<leafmill::TileRect> tile;
    std::string output;
};

std::optional<RenderArgs> read_render_args(const std::vector<std::string>& args) {
    RenderArgs read;
    std::vector<std::string> positional;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--scale" && i + 1 < args.size()) {
            if (!read_value(args[++i], read.scale) || !(read.scale > 0)) return std::nullopt;
        } else if (arg == "--tile" && i + 4 < args.size()) {
            leafmill::TileRect tile;
            if (!read_value(args[i + 1], tile.x) || !read_value(args[i + 2], tile.y) || !read_value(args[i + 3], tile.width) ||
                !read_value(args[i + 4], tile.height))
                return std::nullopt;
            read.tile = tile;
            i += 4;
        } else if (arg == "-o" && i + 1 < args.size()) {
            read.output = args[++i];
        } else if (!arg.starts_with("-")) {
            positional.push_back(arg);
        } else {
            return std::nullopt;
        }
    }
    if (positional.size() != 2 || read.output.empty() || !read_value(positional[1], read.page) || read.page == 0) return std::nullopt;
    read.file = positional[0];
    return read;
}

// The PNG through Cairo, whose writer takes premultiplied native pixels.
bool write_png(const leafmill::PageResult& result, const std::string& path) {
    const std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(result.width), static_cast<int>(result.height)), &cairo_surface_destroy);
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return false;
    cairo_surface_flush(surface.get());
    unsigned char* data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    const auto* rgba = reinterpret_cast<const std::uint8_t*>(result.pixels.data());
    for (std::uint32_t y = 0; y < result.height; ++y)
        for (std::uint32_t x = 0; x < result.width; ++x) {
            const std::uint8_t* p = rgba + (std::size_t{y} * result.width + x) * 4;
            const std::uint32_t pixel = native_premultiplied_pixel(p[0], p[1], p[2], p[3]);
            std::memcpy(data + std::size_t(y) * static_cast<std::size_t>(stride) + std::size_t{x} * 4, &pixel, 4);
        }
    cairo_surface_mark_dirty(surface.get());
    return cairo_surface_write_to_png(surface.get(), path.c_str()) == CAIRO_STATUS_SUCCESS;
}

}  // namespace

int run_render_command(const std::vector<std::string>& args, const std::optional<std::string>& password, std::ostream& out,
                       std::ostream& err) {
    const auto read = read_render_args(args);
    if (!read) {
        err << kRenderUsage;
        return 2;
    }
    const auto parsed = open_parsed_file(read->file, password);
    if (!parsed) return report_open_failure(out, parsed.error());
    const leafmill::RenderOptions options;
    const auto settings = leafmill::make_interpreter_settings(options);
    weft::InterpreterCache cache;
    leafmill::PageJob job;
    job.page = read->page - 1;
    job.scale = read->scale;
    job.tag = static_cast<std::uint64_t>(static_cast<double>(read->scale) * 65536);
    job.tile = read->tile;
    const auto result = leafmill::run_page_job(**parsed, cache, settings, options, job);
    if (result.message) return report_open_failure(out, *result.message);
    if (!write_png(result, read->output)) return report_open_failure(out, "cannot write " + read->output);
    return 0;
}

}  // namespace weft
