/*
 * Draws the requested pages one after another and writes each as a PNG. The arguments are checked
 * in full before the file is opened, so a usage mistake costs no parsing. Each page then becomes a
 * job whose pixels are written out and handed back for reuse before the next job starts. The first
 * failure ends the run, and pages already written stay on disk.
 */
#include "render_command.hpp"

#include <ostream>
#include <span>

#include "arg_value.hpp"
#include "interp_commands.hpp"
#include "leafmill/raster/interpreter_settings.hpp"
#include "leafmill/raster/page_job.hpp"
#include "png_file.hpp"
#include "subcommands.hpp"

namespace weft {
namespace {

struct RenderArgs {
    std::string file;
    std::uint64_t first = 0, last = 0;  // from 1
    float scale = 1;
    std::optional<leafmill::TileRect> tile;
    std::string output;  // "%d" stands for the page number
};

// "N" or "FIRST-LAST", from 1, FIRST no larger than LAST.
bool read_pages(const std::string& text, std::uint64_t& first, std::uint64_t& last) {
    // "3" gives first = last = 3, and "2-5" gives 2 and 5. "0" and "5-2" both parse but fail the
    // range check at the end.
    const auto dash = text.find('-');
    if (dash == std::string::npos) {
        if (!read_value(text, first)) return false;
        last = first;
    } else if (!read_value(text.substr(0, dash), first) || !read_value(text.substr(dash + 1), last)) {
        return false;
    }
    return first > 0 && first <= last;
}

// Options and positional arguments may come in any order. An option with too few values after it
// matches no branch above the last one and is refused there as unknown.
std::optional<RenderArgs> read_render_args(const std::vector<std::string>& args) {
    RenderArgs read;
    std::vector<std::string> positional;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--scale" && i + 1 < args.size()) {
            // Written as a negated comparison so that NaN is refused along with zero and negative
            // scales.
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
    if (positional.size() != 2 || read.output.empty() || !read_pages(positional[1], read.first, read.last)) return std::nullopt;
    // Pages of a range need a file each.
    if (read.first != read.last && read.output.find("%d") == std::string::npos) return std::nullopt;
    read.file = positional[0];
    return read;
}

// Replaces the first "%d" only, without padding: "out-%d.png" for page 7 gives "out-7.png". A
// pattern without it is used unchanged, which the argument check permits for a single page.
std::string page_path(const std::string& pattern, std::uint64_t page) {
    std::string path = pattern;
    if (const auto at = path.find("%d"); at != std::string::npos) path.replace(at, 2, std::to_string(page));
    return path;
}

}  // namespace

int run_render_command(const std::vector<std::string>& args, const std::optional<std::string>& password, std::ostream& out,
                       std::ostream& err) {
    const auto read = read_render_args(args);
    if (!read) {
        err << subcommand_usage(args[0]);
        return 2;
    }
    const auto parsed = open_parsed_file(read->file, password);
    if (!parsed) return report_open_failure(out, parsed.error());
    const leafmill::RenderOptions options;
    const auto settings = leafmill::make_interpreter_settings(options);
    // One parse and one cache of fonts and images serve every page.
    weft::InterpreterCache cache;
    for (std::uint64_t page = read->first; page <= read->last; ++page) {
        leafmill::PageJob job;
        // Jobs count pages from 0, the command line from 1.
        job.page = page - 1;
        job.scale = read->scale;
        // The scale in steps of 1/65536, fraction dropped: 1.5 gives 98304.
        job.tag = static_cast<std::uint64_t>(static_cast<double>(read->scale) * 65536);
        job.tile = read->tile;
        auto result = leafmill::run_page_job(**parsed, cache, settings, options, job);
        if (result.message) return report_open_failure(out, *result.message);
        const std::string path = page_path(read->output, page);
        // Views the pixels as bytes without copying, four to a pixel, so the span must not be used
        // once the pixels are recycled.
        const std::span<const std::uint8_t> rgba(reinterpret_cast<const std::uint8_t*>(result.pixels.data()), result.pixels.size() * 4);
        if (!write_rgba_png(rgba, result.width, result.height, path)) return report_open_failure(out, "cannot write " + path);
        // Written: the next page draws into the same memory.
        leafmill::recycle_pixels(std::move(result.pixels));
    }
    return 0;
}

}  // namespace weft
