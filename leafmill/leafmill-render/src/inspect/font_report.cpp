#include "inspect/font_report.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <tuple>

#include "inspect/value_readers.hpp"
#include "leafmill/raster/interpreter_settings.hpp"
#include "text/utf8.hpp"

namespace leafmill::inspect {
namespace {

// The order carries meaning: each text family takes four places, as regular, bold, italic and bold
// italic, so a face is found at family + 1 for bold + 2 for italic. Times bold italic is 4 + 1 + 2
// = 7. Symbol and ZapfDingbats have one face each and take no variant.
constexpr std::array<std::string_view, 14> kStandardFaces = {
    "Helvetica",   "Helvetica-Bold",   "Helvetica-Oblique",   "Helvetica-BoldOblique", "Times-Roman",
    "Times-Bold",  "Times-Italic",     "Times-BoldItalic",    "Courier",               "Courier-Bold",
    "Courier-Oblique", "Courier-BoldOblique", "Symbol", "ZapfDingbats"};
constexpr std::size_t kHelvetica = 0, kTimes = 4, kCourier = 8, kSymbol = 12, kZapfDingbats = 13;

constexpr std::string_view kKnownFamily =
    "names one of the standard 14 fonts, or a well-known alias of one, whose metrics are exact";
constexpr std::string_view kNameHint =
    "not embedded and not a known family, but its name hints at one (Serif, Roman or Mono), so the nearest "
    "standard-14 face was chosen from that hint";
constexpr std::string_view kDescriptorFlags =
    "not embedded and not a known family, so the nearest standard-14 face was chosen by its descriptor flags";
constexpr std::string_view kCjkOrdering =
    "no licensed face is available for the script this font declares, so nothing is drawn for it rather than the wrong glyphs";

// Bit masks for the descriptor's Flags entry; counted from 1, 64 is bit 7 and 262,144 is bit 19.
constexpr std::uint32_t kFixedPitch = 1, kSerif = 2, kItalic = 64, kForceBold = 262'144;

Substitution face(std::size_t index, std::string_view reason) {
    return {std::string(kStandardFaces[index]), std::string(reason)};
}

std::optional<std::string> encoding_text(const PageLookup& lookup, const CompatDictionary& font) {
    const auto* value = read_entry(lookup, font, "Encoding");
    if (!value) return std::nullopt;
    if (const auto* name = value->as<CompatName>()) return weft::utf8_lossy(name->bytes);
    if (value->as<CompatDictionary>()) return "Custom";
    if (value->as<CompatStream>()) return "Embedded CMap";
    return std::nullopt;
}

const CompatDictionary* descendant_font(const PageLookup& lookup, const CompatDictionary& font) {
    const auto* value = read_entry(lookup, font, "DescendantFonts");
    const auto* array = value ? value->as<CompatArray>() : nullptr;
    if (!array || array->empty()) return nullptr;
    return dictionary_of(resolve_or_self(*lookup.source, array->front()));
}

// A missing, non-integer, negative or wider than 32-bit value counts as 0, which leads to upright
// Helvetica when the flags decide.
std::uint32_t descriptor_flags(const PageLookup& lookup, const CompatDictionary* descriptor) {
    const auto* value = descriptor ? read_entry(lookup, *descriptor, "Flags") : nullptr;
    const auto* integer = value ? value->as<std::int64_t>() : nullptr;
    return integer && *integer >= 0 && *integer <= 0xFFFF'FFFF ? static_cast<std::uint32_t>(*integer) : 0;
}

// A six-capital-letter tag and "+" in front of a name of at least 8 bytes.
bool strip_subset_tag(std::string& name) {
    // With at least 8 bytes, one or more remain after the 7 erased, so a name is never stripped to
    // nothing: "ABCDEF+Arial" becomes "Arial".
    if (name.size() < 8 || name[6] != '+') return false;
    if (!std::all_of(name.begin(), name.begin() + 6, [](char c) { return c >= 'A' && c <= 'Z'; })) return false;
    name.erase(0, 7);
    return true;
}

FontReportEntry font_entry(const PageLookup& lookup, const CompatDictionary& font) {
    FontReportEntry entry;
    const auto* base = font.get("BaseFont");
    entry.name = base && base->as<CompatName>() ? weft::utf8_lossy(base->as<CompatName>()->bytes) : "(unnamed)";
    entry.subtype = read_name_entry(lookup, font, "Subtype").value_or("");
    entry.encoding = encoding_text(lookup, font);
    const auto* descendant = descendant_font(lookup, font);
    const auto* descriptor = read_dictionary_entry(lookup, font, "FontDescriptor");
    // A composite font keeps its descriptor on the descendant, so that one is used when the font
    // has none of its own.
    if (!descriptor && descendant) descriptor = read_dictionary_entry(lookup, *descendant, "FontDescriptor");
    // Type3 glyphs are drawn by procedures inside the font dictionary itself, so such a font
    // counts as embedded without any font file.
    entry.embedded = entry.subtype == "Type3" ||
                     (descriptor && (descriptor->has("FontFile") || descriptor->has("FontFile2") || descriptor->has("FontFile3")));
    const auto flags = descriptor_flags(lookup, descriptor);
    std::optional<std::string> ordering;
    if (const auto* info = descendant ? read_dictionary_entry(lookup, *descendant, "CIDSystemInfo") : nullptr)
        ordering = read_text_entry(lookup, *info, "Ordering");
    entry.subset = strip_subset_tag(entry.name);
    if (!entry.embedded) {
        auto substitution = substitute_font(entry.name, flags, ordering);
        entry.substitute = std::move(substitution.face);
        entry.reason = std::move(substitution.reason);
    }
    return entry;
}

}  // namespace

// The first matching test wins, so their order matters: "courier" comes before "mono", and a name
// with both is reported as a known family instead of a hint.
Substitution substitute_font(std::string_view name, std::uint32_t flags, const std::optional<std::string>& ordering) {
    const std::string key = fold_name_key(name);
    const auto has = [&](std::string_view part) { return key.find(part) != std::string::npos; };
    const std::size_t variant = (has("bold") ? 1 : 0) + (has("italic") || has("oblique") ? 2 : 0);
    if (has("symbol")) return face(kSymbol, kKnownFamily);
    if (has("zapf") || has("dingbat")) return face(kZapfDingbats, kKnownFamily);
    if (has("courier")) return face(kCourier + variant, kKnownFamily);
    if (has("mono")) return face(kCourier + variant, kNameHint);
    if (has("times")) return face(kTimes + variant, kKnownFamily);
    // A sans-serif name also contains "serif", so "sans" has to rule it out here.
    if ((has("serif") && !has("sans")) || has("roman")) return face(kTimes + variant, kNameHint);
    if (has("helvetica") || has("arial")) return face(kHelvetica + variant, kKnownFamily);
    // Reached only when the name matched nothing above, so a font with one of these orderings and
    // "arial" in its name still gets a Latin face.
    if (ordering == "GB1" || ordering == "CNS1" || ordering == "Japan1" || ordering == "Korea1" || ordering == "KR")
        return {std::nullopt, std::string(kCjkOrdering)};
    // The flags alone decide here, whatever the name says about weight and slant.
    const std::size_t family = flags & kFixedPitch ? kCourier : flags & kSerif ? kTimes : kHelvetica;
    // Fixed pitch wins over serif when both are set. Flags of 66 (serif 2 + italic 64) give 4 + 2
    // = 6, Times-Italic.
    return face(family + (flags & kForceBold ? 1 : 0) + (flags & kItalic ? 2 : 0), kDescriptorFlags);
}

void read_font_report(const PageLookup& lookup, InspectionReport& report) {
    std::set<std::tuple<std::string, std::string, bool>> listed;
    for (const auto page : lookup.page_ids) {
        const auto fonts = lookup.source->page_fonts(page);
        if (!fonts) continue;
        for (const auto& [resource, font] : *fonts) {
            auto entry = font_entry(lookup, *font);
            // The set copies the strings, so moving the entry afterwards leaves the key intact.
            // The first occurrence is the one kept, with its encoding and subset state.
            if (listed.emplace(entry.name, entry.subtype, entry.embedded).second) report.fonts.push_back(std::move(entry));
        }
    }
    // Being stable, the sort leaves entries that compare equal in the order the pages brought
    // them.
    std::ranges::stable_sort(report.fonts, font_order_less);
}

}  // namespace leafmill::inspect
