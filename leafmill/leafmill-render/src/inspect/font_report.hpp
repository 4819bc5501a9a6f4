#pragma once
// The fonts the pages use, one entry per distinct font, with the standard face that stands in
// for each font that is not embedded and why.
#include "inspect/page_lookup.hpp"

namespace leafmill::inspect {

void read_font_report(const PageLookup& lookup, InspectionReport& report);

// The standard face and the reason sentence for an unembedded font; no face for the CJK rule.
struct Substitution {
    std::optional<std::string> face;
    std::string reason;
};
Substitution substitute_font(std::string_view name, std::uint32_t flags, const std::optional<std::string>& ordering);

}  // namespace leafmill::inspect
