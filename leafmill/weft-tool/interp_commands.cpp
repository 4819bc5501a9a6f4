/*
 * Prints a parsed document's page boxes, or a trace of one page's interpretation, as one JSON
 * object per line. Both commands check their arguments, open the file through open_parsed_file and
 * then write to out as they go. Wrong usage goes to err with status 2, whereas a file or page that
 * fails gives an error line on out with status 1, so a reader of the output sees it.
 */
#include "interp_commands.hpp"

#include <charconv>
#include <ostream>

#include "document/load.hpp"
#include "document/page_run.hpp"
#include "interp/trace_device.hpp"
#include "io/read_file.hpp"
#include "json/json.hpp"
#include "subcommands.hpp"

namespace weft {
namespace {

using Json = nlohmann::ordered_json;

Json box(const Rect& r) { return Json::array({r.x0, r.y0, r.x1, r.y1}); }

}  // namespace

// Reading and parsing fail with plain text of the same kind, so callers need not tell them apart.
std::expected<SharedParser, std::string> open_parsed_file(const std::string& path, const std::optional<std::string>& password) {
    auto bytes = read_regular_file(path);
    if (!bytes) return std::unexpected("cannot open " + path);
    auto parsed = parse_with_renderer(std::make_shared<const Bytes>(std::move(*bytes)), password ? *password : std::string());
    if (!parsed) return std::unexpected(std::string(load_failure_name(parsed.error())));
    return *parsed;
}

int report_open_failure(std::ostream& out, const std::string& text) {
    out << Json{{"error", text}}.dump() << '\n';
    return 1;
}

int run_pages_command(const std::vector<std::string>& args, const std::optional<std::string>& password,
                      std::ostream& out, std::ostream& err) {
    if (args.size() != 2) {
        err << subcommand_usage(args[0]);
        return 2;
    }
    const auto parsed = open_parsed_file(args[1], password);
    if (!parsed) return report_open_failure(out, parsed.error());
    const auto& pages = (*parsed)->pages;
    // The index printed here counts from 0, but the trace command takes pages from 1: index 2 is
    // traced as page 3.
    for (std::size_t i = 0; i < pages.size(); ++i)
        out << Json{{"index", i}, {"mediaBox", box(pages[i].media_box)}, {"cropBox", box(pages[i].crop_box)},
                    {"userUnit", pages[i].user_unit}, {"rotate", pages[i].rotate}}.dump()
            << '\n';
    return 0;
}

int run_trace_command(const std::vector<std::string>& args, const std::optional<std::string>& password,
                      std::ostream& out, std::ostream& err) {
    std::size_t page = 0;
    // The count is tested first so that args[2] exists. Page 0 is refused because page - 1 would
    // wrap to a huge index.
    if (args.size() != 3 || std::from_chars(args[2].data(), args[2].data() + args[2].size(), page).ec != std::errc{} || page == 0) {
        err << subcommand_usage(args[0]);
        return 2;
    }
    const auto parsed = open_parsed_file(args[1], password);
    if (!parsed) return report_open_failure(out, parsed.error());
    const auto& document = **parsed;
    if (page > document.pages.size()) return report_open_failure(out, "the page could not be read");
    // Declared before the settings because the sink keeps a reference to it.
    std::vector<std::uint8_t> warnings;
    InterpreterSettings settings;
    settings.warning_sink = std::make_shared<WarningSink>([&warnings](std::uint8_t kind, std::string_view) {
        // Records each kind once, in order of first appearance, and drops the message: kinds 3, 1,
        // 3 give [3, 1].
        if (std::find(warnings.begin(), warnings.end(), kind) == warnings.end()) warnings.push_back(kind);
    });
    InterpreterCache cache;
    // Lines are written as the device produces them, so a page that fails midway leaves its
    // earlier lines in the output.
    TraceDevice device([&out](const std::string& line) { out << line << '\n'; });
    const RunContext context{*document.objects, document.optional_content, cache, settings, device};
    PageRun run(context, document.pages[page - 1]);
    run.run_content();
    // Annotations run after the content, so their lines follow it.
    if (settings.context_flags[0]) run.run_annotations();
    // One check covers both runs. After a failure the last line is the error and no "end" line
    // appears, so "end" marks a complete trace.
    if (run.failure()) return report_open_failure(out, *run.failure());
    out << Json{{"op", "end"}, {"warnings", warnings}}.dump() << '\n';
    return 0;
}

}  // namespace weft
