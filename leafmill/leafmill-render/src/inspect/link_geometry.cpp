/*
 * Checks link areas and joins relative link URIs, with no state kept between calls. Quads pass
 * three stages: the list must be complete and finite, its points must lie in the link's rectangle,
 * and then flat shapes are dropped one by one. URIs go through cheap text tests before the parser
 * is used, and the parsed result is checked again before its text is returned.
 */
#include "inspect/link_geometry.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>

#include "inspect/inspect_document.hpp"
#include "inspect/text_values.hpp"
#include "url/url.hpp"

namespace leafmill::inspect {
namespace {

// 0.01 in single precision, widened: the flatness tests run in double on single-precision input.
constexpr double kFlatness = static_cast<double>(0.01f);

struct PointD {
    double x = 0, y = 0;
};

// The cross product is the longest side times the triangle's height over it, so the test asks
// whether that height is at most 0.01. For (0,0), (100,0), (50,0.5) it is 50 against a limit of 1:
// not flat. Three equal points give 0 against 0 and count as flat, which is why the comparison
// includes equality.
bool flat_triple(PointD a, PointD b, PointD c) {
    const double cross = std::abs((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x));
    const double longest = std::max({std::hypot(b.x - a.x, b.y - a.y), std::hypot(c.x - b.x, c.y - b.y),
                                     std::hypot(a.x - c.x, a.y - c.y)});
    return cross <= kFlatness * longest;
}

// All four triples of corners must be flat, which makes the answer independent of corner order.
// Three corners in a line with the fourth well away still form a usable quad.
bool flat_quad(const Quad& q) {
    const PointD p[4] = {{q[0], q[1]}, {q[2], q[3]}, {q[4], q[5]}, {q[6], q[7]}};
    return flat_triple(p[0], p[1], p[2]) && flat_triple(p[0], p[1], p[3]) && flat_triple(p[0], p[2], p[3]) &&
           flat_triple(p[1], p[2], p[3]);
}

// Everything before the first colon must be letters, digits, plus, minus or dot, starting with a
// letter. So mailto:x has a scheme, while a/b:c does not because of the slash.
bool has_scheme(std::string_view uri) {
    const auto colon = uri.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    const auto is_alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!is_alpha(uri[0])) return false;
    return std::all_of(uri.begin(), uri.begin() + colon, [&](char c) {
        return is_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    });
}

// U8_NEXT reports malformed bytes as a negative value, which is not counted as unfit here. The
// plain space, 0x20, is also let through.
bool unfit_character(UChar32 c) {
    if (c < 0) return false;
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
    return c > 0x7F && u_isUWhiteSpace(c);
}

// U8_NEXT moves i past the whole character, so the loop has no step of its own.
bool has_unfit_character(std::string_view text) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    for (std::int32_t i = 0; i < length;) {
        UChar32 c = 0;
        U8_NEXT(s, i, length, c);
        if (unfit_character(c)) return true;
    }
    return false;
}

// A third slash or a backslash right after the separator means the authority is empty. A base that
// ends at the separator passes here and is left to the host check after parsing.
bool base_has_authority(std::string_view base) {
    const auto at = base.find("://");
    if (at == std::string_view::npos) return false;
    const auto after = at + 3;
    return after >= base.size() || (base[after] != '/' && base[after] != '\\');
}

bool has_host(const tw::Url& url) { return url.host && !url.host->empty(); }

}  // namespace

// One missing, infinite or outlying number discards the whole list, whereas a flat quad is dropped
// alone. The rect must hold left, bottom, right, top in that order with the smaller values first;
// if left exceeds right by more than the margin, no point can fit.
std::vector<Quad> read_quad_points(const std::vector<std::optional<float>>& entries, const Rect4& rect) {
    if (entries.empty() || entries.size() % 8 != 0) return {};
    if (std::ranges::any_of(entries, [](const auto& e) { return !e || !std::isfinite(*e); })) return {};
    const float left = rect[0] - 0.01f, bottom = rect[1] - 0.01f, right = rect[2] + 0.01f, top = rect[3] + 0.01f;
    for (std::size_t i = 0; i < entries.size(); i += 2) {
        const float x = *entries[i], y = *entries[i + 1];
        if (x < left || x > right || y < bottom || y > top) return {};
    }
    std::vector<Quad> quads;
    for (std::size_t i = 0; i < entries.size(); i += 8) {
        Quad quad;
        for (std::size_t k = 0; k < 8; ++k) quad[k] = *entries[i + k];
        if (!flat_quad(quad)) quads.push_back(quad);
    }
    return quads;
}

// Both texts are trimmed before any test, so surrounding white space does not count as unfit and a
// blank URI gives nothing. The length limit applies to the trimmed base.
std::optional<std::string> resolve_relative_uri(const std::optional<std::string>& base_text, std::string_view uri_text) {
    if (!base_text) return std::nullopt;
    const std::string base = trim_white_space(*base_text);
    const std::string uri = trim_white_space(std::string(uri_text));
    if (uri.empty() || base.size() > kMaxUriBaseBytes) return std::nullopt;
    if (has_scheme(uri) || !base_has_authority(base)) return std::nullopt;
    if (has_unfit_character(base) || has_unfit_character(uri)) return std::nullopt;
    const auto parsed_base = tw::parse_url(base);
    if (!parsed_base || (parsed_base->scheme != "http" && parsed_base->scheme != "https") || !has_host(*parsed_base))
        return std::nullopt;
    const auto joined = tw::parse_url(uri, &*parsed_base);
    // The parser's result is tested again because the join itself could yield another scheme or
    // lose the host.
    if (!joined || joined->scheme != parsed_base->scheme || !has_host(*joined)) return std::nullopt;
    return joined->href();
}

}  // namespace leafmill::inspect
