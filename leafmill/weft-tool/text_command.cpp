#include <charconv>
#include <exception>
#include <ostream>

#include "interp_commands.hpp"
#include "leafmill/text/page_text.h"
#include "leafmill/text/system_fonts.h"

namespace weft {

namespace {

// The text of one page, or its error message.
std::variant<leafmill::text::PageText, std::string> page_text(const ParsedDocument& document, std::size_t index,
                                                              const InterpreterSettings& settings) {
    try {
        const leafmill::text::PageSource source{*document.objects, document.optional_content, document.pages};
        return leafmill::text::extract_page_text(source, index, settings, {});
    } catch (const std::exception& failure) {
        return std::string("the page could not be read: ") + failure.what();
    }
}

}  // namespace

int run_text_command(const std::vector<std::string>& args, const std::optional<std::string>& password,
                     std::ostream& out, std::ostream& err) {
    std::optional<std::size_t> page;
    const bool with_page = args.size() == 4 && args[2] == "--page";
    if (with_page) {
        std::size_t number = 0;
        const auto& text = args[3];
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
        if (ec == std::errc{} && end == text.data() + text.size() && number > 0) page = number;
    }
    if ((args.size() != 2 && !with_page) || (with_page && !page)) {
        err << "usage: weft text FILE [--page N] [--password P]\n";
        return 2;
    }
    const auto parsed = open_parsed_file(args[1], password);
    if (!parsed) return report_open_failure(out, parsed.error());
    const auto& document = **parsed;
    InterpreterSettings settings;
    settings.font_provider = leafmill::text::make_system_font_provider(builtin_font_provider(), true);
    const std::size_t first = page ? *page - 1 : 0;
    const std::size_t last = page ? *page : document.pages.size();
    for (std::size_t index = first; index < last; ++index) {
        const auto text = page_text(document, index, settings);
        if (const auto* message = std::get_if<std::string>(&text))
            err << "page " << index + 1 << ": " << *message << '\n';
        else
            out << leafmill::text::page_text_lines(std::get<leafmill::text::PageText>(text));
        out << '\f';
    }
    out.flush();
    return 0;
}

}  // namespace weft
