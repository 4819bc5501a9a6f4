/*
 * Adds a transition record to the report for each readable page that has a valid display duration
 * or a transition dictionary. Entries are read through the page lookup's source, and missing or
 * invalid ones are replaced by defaults, so a damaged dictionary still gives a complete record.
 * Records follow page order, but pages with neither entry are left out, so a record's page field,
 * not its position, tells where it belongs.
 */
#include "inspect/page_transitions.hpp"

#include <cmath>

#include "inspect/value_readers.hpp"

namespace leafmill::inspect {
namespace {

// Names are matched exactly, including case; a missing or unknown one means Replace.
TransitionStyle style_of(const std::optional<std::string>& name) {
    static constexpr std::pair<std::string_view, TransitionStyle> kStyles[] = {
        {"Split", TransitionStyle::Split},       {"Blinds", TransitionStyle::Blinds}, {"Box", TransitionStyle::Box},
        {"Wipe", TransitionStyle::Wipe},         {"Dissolve", TransitionStyle::Dissolve}, {"Glitter", TransitionStyle::Glitter},
        {"R", TransitionStyle::Replace},         {"Fly", TransitionStyle::Fly},       {"Push", TransitionStyle::Push},
        {"Cover", TransitionStyle::Cover},       {"Uncover", TransitionStyle::Uncover}, {"Fade", TransitionStyle::Fade},
    };
    if (name)
        for (const auto& [text, style] : kStyles)
            if (*name == text) return style;
    return TransitionStyle::Replace;
}

// An empty result stands for the name None and is distinct from 0, the fallback for a missing,
// non-integer or unlisted angle such as 45.
std::optional<std::uint16_t> direction_of(const PageLookup& context, const CompatDictionary& trans) {
    const auto* value = trans.get("Di");
    if (!value) return 0;
    const auto& di = resolve_or_self(*context.source, *value);
    if (name_is(&di, "None")) return std::nullopt;
    if (const auto* angle = di.as<std::int64_t>(); angle && (*angle == 90 || *angle == 180 || *angle == 270 || *angle == 315))
        return static_cast<std::uint16_t>(*angle);
    return 0;
}

}  // namespace

void read_page_transitions(const PageLookup& context, InspectionReport& report) {
    for (std::size_t page = 0; page < context.page_ids.size(); ++page) {
        const auto dict = context.source->dictionary(context.page_ids[page]);
        if (!dict) continue;
        PageTransition record;
        record.page = page;
        // A number that is finite and not negative; -0 counts as 0.
        if (const auto dur = read_number_entry(context, **dict, "Dur"); dur && *dur >= 0) {
            record.has_duration = true;
            record.duration = *dur == 0 ? 0.0f : *dur;
        }
        const auto* trans_value = (*dict)->get("Trans");
        const auto* trans = trans_value ? dictionary_of(resolve_or_self(*context.source, *trans_value)) : nullptr;
        // A page with just a duration still gets a record, with style None to set it apart from a
        // transition dictionary that lacks a style, which gives Replace.
        if (!trans) {
            if (!record.has_duration) continue;
            record.style = TransitionStyle::None;
            record.direction = 0;
            report.page_transitions.push_back(record);
            continue;
        }
        record.style = style_of(read_name_entry(context, *trans, "S"));
        const auto d = read_number_entry(context, *trans, "D");
        // Zero is accepted here, while the scale below must be above zero; both fall back to 1.
        record.transition_duration = d && *d >= 0 ? *d : 1.0f;
        // Comparing with the one non-default name makes a missing entry count as the default: an
        // absent Dm is horizontal and an absent M is inward.
        record.horizontal = read_name_entry(context, *trans, "Dm") != "V";
        record.inward = read_name_entry(context, *trans, "M") != "O";
        record.direction = direction_of(context, *trans);
        const auto ss = read_number_entry(context, *trans, "SS");
        record.scale = ss && *ss > 0 ? *ss : 1.0f;
        const auto* b = trans->get("B");
        const auto* opaque = b ? resolve_or_self(*context.source, *b).as<bool>() : nullptr;
        record.opaque = opaque && *opaque;
        report.page_transitions.push_back(record);
    }
}

}  // namespace leafmill::inspect
