/*
 * Builds interpreter settings from the render options and makes copies of them whose warnings go
 * into a shared list. The list has its own lock, since the sink may add a code while another
 * thread takes them.
 */
#include "leafmill/raster/interpreter_settings.hpp"

#include <algorithm>
#include <utility>

#include "leafmill/text/system_fonts.h"

namespace leafmill {

// Leaves the list empty, so a code is handed out once and can be recorded anew afterwards.
std::vector<std::uint8_t> WarningList::take() {
    std::lock_guard guard(lock);
    return std::exchange(codes, {});
}

weft::InterpreterSettings make_interpreter_settings(const RenderOptions& options) {
    weft::InterpreterSettings settings;
    // The system-font provider wraps the built-in one when it lands; until then the built-in
    // provider answers every query.
    settings.font_provider = text::make_system_font_provider(weft::builtin_font_provider(), options.use_system_fonts);
    settings.cmap_provider = weft::builtin_cmap_provider();
    settings.decode_limit = options.decode_limit.value_or(weft::kMaxDecodeBytes);
    settings.first_list = options.first_list;
    settings.second_list = options.second_list;
    settings.third_list = options.third_list;
    settings.context_flags[0] = true;
    settings.context_flags[1] = options.context_flag_2;
    settings.context_flags[2] = !options.context_flag_3_off;
    settings.context_flags[3] = false;
    return settings;
}

// The sink shares ownership of the list, which therefore lives as long as any copy of these
// settings.
weft::InterpreterSettings collect_warnings_into(const weft::InterpreterSettings& settings, std::shared_ptr<WarningList> list) {
    weft::InterpreterSettings copy = settings;
    copy.warning_sink = std::make_shared<weft::WarningSink>([list = std::move(list)](std::uint8_t kind, std::string_view) {
        // Kinds 2 to 5 become codes 0 to 3 and others are ignored; kind 4 gives code 2, kept once
        // however often it is reported.
        if (kind < 2 || kind > 5) return;
        const auto code = static_cast<std::uint8_t>(kind - 2);
        std::lock_guard guard(list->lock);
        if (std::find(list->codes.begin(), list->codes.end(), code) == list->codes.end()) list->codes.push_back(code);
    });
    return copy;
}

}  // namespace leafmill
