/*
 * Turns glyph names into UTF-8 text and character codes into glyph names. A glyph name loses its
 * suffix, is split at underscores, and each part is looked up in a sorted table before being read
 * as hexadecimal code points; the texts found are joined. Dingbat names go through a separate
 * table and entry point, so a caller decides when that reading applies. Lookups work on constant
 * tables and keep no state between calls.
 */
#include "fonts/glyph_names.hpp"

#include <algorithm>
#include <cstdint>
#include <span>

#include "text/utf8.hpp"

namespace weft {
namespace {

struct NamedText {
    std::string_view name;
    std::string_view text;
};

constexpr NamedText kAgl[] = {
#include "../../data/agl_table.inc"
};

constexpr NamedText kDingbats[] = {
#include "../../data/dingbats_table.inc"
};

// The binary search needs the table sorted by name in string_view order, without regard to locale;
// an entry out of order can be missed even though it is present.
std::optional<std::string> table_lookup(std::span<const NamedText> table, std::string_view name) {
    const auto found = std::lower_bound(table.begin(), table.end(), name,
                                        [](const NamedText& e, std::string_view key) { return e.name < key; });
    if (found != table.end() && found->name == name) return std::string(found->text);
    return std::nullopt;
}

#include "../../data/encoding_tables.inc"
#include "../../data/mac_expert_table.inc"

// Has no overflow check: callers pass four to six digits, so the value fits in 24 bits. An empty
// string would give 0, not a failure.
std::optional<std::uint32_t> hex_value(std::string_view digits, bool upper_only) {
    std::uint32_t value = 0;
    for (const char ch : digits) {
        int digit = -1;
        if (ch >= '0' && ch <= '9') digit = ch - '0';
        else if (ch >= 'A' && ch <= 'F') digit = ch - 'A' + 10;
        else if (!upper_only && ch >= 'a' && ch <= 'f') digit = ch - 'a' + 10;
        if (digit < 0) return std::nullopt;
        value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    return value;
}

bool is_scalar(std::uint32_t cp) { return cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF); }

std::optional<std::string> component_to_unicode(std::string_view component) {
    if (auto text = table_lookup(kAgl, component)) return text;
    // One or more groups of four digits: "uni00410042" has eight digits after the prefix and gives
    // "AB". A bad digit or a surrogate in one group rejects the whole component, and surrogate
    // pairs are not combined.
    if (component.starts_with("uni") && component.size() > 3 && (component.size() - 3) % 4 == 0) {
        std::string out;
        for (std::size_t i = 3; i < component.size(); i += 4) {
            const auto cp = hex_value(component.substr(i, 4), true);
            if (!cp || !is_scalar(*cp)) return std::nullopt;
            append_utf8(out, static_cast<char32_t>(*cp));
        }
        return out;
    }
    // Four to six digits after the "u", so "u1F600" gives U+1F600, which a single four-digit group
    // cannot express.
    if (component.starts_with("u") && component.size() >= 5 && component.size() <= 7) {
        const auto cp = hex_value(component.substr(1), true);
        if (!cp || !is_scalar(*cp)) return std::nullopt;
        std::string out;
        append_utf8(out, static_cast<char32_t>(*cp));
        return out;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> glyph_name_to_unicode(std::string_view name) {
    name = name.substr(0, name.find('.'));
    std::string out;
    bool any = false;
    for (;;) {
        const auto underscore = name.find('_');
        // A component without a reading is skipped, so the result can be partial; only when none
        // has one does the name fail. "f_i.alt" is cut to "f_i" and gives "fi".
        if (const auto text = component_to_unicode(name.substr(0, underscore))) {
            out += *text;
            any = true;
        }
        if (underscore == std::string_view::npos) break;
        name.remove_prefix(underscore + 1);
    }
    if (!any) return std::nullopt;
    return out;
}

std::optional<std::string> dingbat_name_to_unicode(std::string_view name) { return table_lookup(kDingbats, name); }

std::string_view encoding_glyph_name(BaseEncoding encoding, unsigned code) {
    if (code > 255) return {};
    switch (encoding) {
        case BaseEncoding::Standard: return kStandardEncoding[code];
        case BaseEncoding::WinAnsi: return kWinAnsiEncoding[code];
        case BaseEncoding::MacRoman: return kMacRomanEncoding[code];
        case BaseEncoding::MacExpert: return kMacExpertEncoding[code];
    }
    return {};
}

std::optional<BaseEncoding> base_encoding_named(std::string_view name) {
    if (name == "StandardEncoding") return BaseEncoding::Standard;
    if (name == "WinAnsiEncoding") return BaseEncoding::WinAnsi;
    if (name == "MacRomanEncoding") return BaseEncoding::MacRoman;
    if (name == "MacExpertEncoding") return BaseEncoding::MacExpert;
    return std::nullopt;
}

}  // namespace weft
