/*
 * Writes the text of one page, or of the whole document, to `out`. The arguments are checked
 * before the file is opened, and one loop then serves both cases through a half-open range of page
 * indices. A page whose text cannot be had is reported on `err` and the loop goes on, so the
 * answer is still 0.
 */
#include <charconv>
#include <ostream>

#include "interp_commands.hpp"
#include "leafmill/text/page_text.h"
#include "subcommands.hpp"

namespace weft {

int run_text_command(const std::vector<std::string>& args, const std::optional<std::string>& password,
                     std::ostream& out, std::ostream& err) {
    std::optional<std::size_t> page;
    const bool with_page = args.size() == 4 && args[2] == "--page";
    if (with_page) {
        std::size_t number = 0;
        const auto& text = args[3];
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
        // The number must fill the whole argument: "3x" stops early and "0" names no page, so
        // `page` stays empty and the usage is printed.
        if (ec == std::errc{} && end == text.data() + text.size() && number > 0) page = number;
    }
    if ((args.size() != 2 && !with_page) || (with_page && !page)) {
        err << subcommand_usage(args[0]);
        return 2;
    }
    const auto parsed = open_parsed_file(args[1], password);
    if (!parsed) return report_open_failure(out, parsed.error());
    const auto& document = **parsed;
    const InterpreterSettings settings = leafmill::text::text_job_settings();
    // `--page 3` gives first 2 and last 3, so only index 2 runs.
    const std::size_t first = page ? *page - 1 : 0;
    const std::size_t last = page ? *page : document.pages.size();
    RunDeadline deadline(kPageTimeLimit);
    leafmill::text::DocumentTextCache shared;
    for (std::size_t index = first; index < last; ++index) {
        const auto text = leafmill::text::document_page_text(document, index, settings, deadline, &shared);
        if (const auto* message = std::get_if<std::string>(&text))
            err << "page " << index + 1 << ": " << *message << '\n';
        else
            out << leafmill::text::page_text_lines(std::get<leafmill::text::PageText>(text));
        // Follows a failed page too, so form feeds still count pages.
        out << '\f';
    }
    out.flush();
    return 0;
}

}  // namespace weft
