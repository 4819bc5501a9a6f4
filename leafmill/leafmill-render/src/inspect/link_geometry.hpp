#pragma once
// The two checks a link passes before it is recorded: which of its quadrilaterals to keep, and
// its relative URI joined to the document's base. Pure functions.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "leafmill/inspect/report.hpp"

namespace leafmill::inspect {

// The non-flat quads of `entries` (absent = not a number); none at all when the count is not a
// positive multiple of 8, an entry is not finite, or a point lies outside `rect` widened by 0.01.
std::vector<Quad> read_quad_points(const std::vector<std::optional<float>>& entries, const Rect4& rect);

// `uri` joined to an http(s) `base`; nothing when the URI has a scheme of its own or either text
// is unfit (control or non-ASCII white space characters, a base without a host or over 8192 bytes).
std::optional<std::string> resolve_relative_uri(const std::optional<std::string>& base, std::string_view uri);

}  // namespace leafmill::inspect
