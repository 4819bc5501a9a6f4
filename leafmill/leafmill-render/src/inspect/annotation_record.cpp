/*
 * Turns one annotation dictionary into a report record and charges its estimated size to an
 * allowance shared by the whole document. The raw text is sized first, so oversized strings are
 * refused before they are decoded; then the small readers fill in colour, geometry, popup and
 * text, and the finished record is charged before it is appended. Malformed optional entries leave
 * their field at its default instead of failing the record. The caller passes the same allowance
 * to each call, and the location map must be complete before the first one, since an annotation
 * may reply to one listed later.
 */
#include "inspect/annotation_record.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "inspect/value_readers.hpp"

namespace leafmill::inspect {
namespace {

constexpr float kMaxColorComponent = 10'000'000.0f;
// Charged even for a record without text, so a flood of empty annotations also meets the limit:
// 67,108,864 / 360 allows at most 186,413 records.
constexpr std::uint64_t kRecordBaseCost = 360;

// Compares before adding, so the sum cannot wrap round to a small number and slip under the limit;
// the maximum minus 1, plus 5, gives the maximum.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Adds up the undecoded byte lengths of the text entries, whether written as names or strings.
// Nothing is decoded, so the estimate stays cheap even for huge strings.
std::uint64_t raw_text_cost(const PageLookup& context, const CompatDictionary& dict) {
    std::uint64_t cost = 0;
    for (const auto* key : {"T", "Contents", "M", "NM", "State", "DA"}) {
        const auto* value = read_entry(context, dict, key);
        if (!value) continue;
        if (const auto* name = value->as<CompatName>()) cost = saturating_add(cost, name->bytes.size());
        if (const auto* string = value->as<CompatString>()) cost = saturating_add(cost, string->bytes.size());
    }
    return cost;
}

// Splits at Unicode white space, not just ASCII. The tokens are views into the caller's text and
// must not outlive it.
std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> tokens;
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t start = -1;
    for (std::int32_t i = 0; i < length;) {
        // U8_NEXT moves i past the character, so its start is saved here; a token ends where the
        // space begins, not after it.
        const std::int32_t at = i;
        UChar32 c = 0;
        U8_NEXT(s, i, length, c);
        // Malformed UTF-8 yields a negative code point, which counts as part of a token.
        const bool space = c >= 0 && u_isUWhiteSpace(c);
        if (space && start >= 0) {
            tokens.push_back(text.substr(start, at - start));
            start = -1;
        } else if (!space && start < 0) {
            start = at;
        }
    }
    // The loop closes a token only at a space, so one that runs to the end of the text is added
    // here.
    if (start >= 0) tokens.push_back(text.substr(start));
    return tokens;
}

float parse_float_token(std::string_view token) {
    // from_chars does not accept a leading plus sign, so it is removed first: "+0.5" reads as 0.5.
    if (!token.empty() && token.front() == '+') token.remove_prefix(1);
    float value = 0;
    const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
    // The whole token must be consumed; "1.5x" gives 0, not 1.5.
    return error == std::errc() && end == token.data() + token.size() ? value : 0.0f;
}

// The colour set by the first "rg" of a default appearance string, unclamped.
std::optional<RgbColor> appearance_color(const PageLookup& context, const CompatDictionary& dict) {
    const auto da = read_text_entry(context, dict, "DA");
    if (!da) return std::nullopt;
    const auto tokens = split_white_space(*da);
    const auto rg = std::ranges::find(tokens, std::string_view("rg"));
    const auto index = static_cast<std::size_t>(rg - tokens.begin());
    // The operator needs three operands before it. In "0.2 0.4 0.6 rg" it sits at index 3 and
    // tokens 0 to 2 are the colour; in "0.4 0.6 rg" it sits at index 2 and there is no colour.
    if (rg == tokens.end() || index < 3) return std::nullopt;
    return RgbColor{parse_float_token(tokens[index - 3]), parse_float_token(tokens[index - 2]),
                    parse_float_token(tokens[index - 1])};
}

// Gray, RGB or CMYK from the unresolved entries; finite, below 1e7 in magnitude, then clamped.
std::optional<RgbColor> stored_color(const CompatArray& entries) {
    std::vector<float> v;
    for (const auto& entry : entries) {
        // Four-entry arrays have their own rule: a reference rejects the colour, but another entry
        // that is not a number counts as 0. At other lengths an entry without a number rejects the
        // colour.
        if (entries.size() == 4 && entry.as<ObjectId>()) return std::nullopt;
        const auto number = number_value(entry);
        if (!number && entries.size() != 4) return std::nullopt;
        v.push_back(number.value_or(0.0f));
    }
    RgbColor color;
    if (v.size() == 1) color = {v[0], v[0], v[0]};
    else if (v.size() == 3) color = {v[0], v[1], v[2]};
    else if (v.size() == 4) color = {(1 - v[0]) * (1 - v[3]), (1 - v[1]) * (1 - v[3]), (1 - v[2]) * (1 - v[3])};
    else return std::nullopt;
    for (float* c : {&color.red, &color.green, &color.blue}) {
        // Tested before clamping, since clamping would hide a huge value and does not repair a
        // NaN. A component of 3 is clamped to 1, while 20,000,000 rejects the colour.
        if (!std::isfinite(*c) || std::fabs(*c) >= kMaxColorComponent) return std::nullopt;
        *c = std::clamp(*c, 0.0f, 1.0f);
    }
    return color;
}

// Reads a three-entry C array with its references resolved as a first answer, then lets a better
// source replace it: the appearance string for FreeText, stored_color for other subtypes. When
// that source gives nothing, the first answer stands.
std::optional<RgbColor> read_color(const PageLookup& context, const CompatDictionary& dict, const std::string& subtype) {
    std::optional<RgbColor> color;
    const auto* value = read_entry(context, dict, "C");
    const auto* entries = value ? value->as<CompatArray>() : nullptr;
    if (entries && entries->size() == 3) {
        std::array<float, 3> c{};
        for (std::size_t i = 0; i < 3; ++i) c[i] = number_value(resolve_or_self(*context.source, (*entries)[i])).value_or(0.0f);
        color = RgbColor{c[0], c[1], c[2]};
    }
    if (subtype == "FreeText") {
        if (auto from_appearance = appearance_color(context, dict)) color = from_appearance;
    } else if (entries) {
        if (auto stored = stored_color(*entries)) color = stored;
    }
    return color;
}

std::vector<Quad> read_quads(const PageLookup& context, const CompatDictionary& dict) {
    const auto* value = read_entry(context, dict, "QuadPoints");
    const auto* entries = value ? value->as<CompatArray>() : nullptr;
    if (!entries) return {};
    std::vector<std::optional<double>> coordinates;
    coordinates.reserve(entries->size());
    for (const auto& entry : *entries) {
        const auto number = number_value(resolve_or_self(*context.source, entry));
        // An unreadable coordinate keeps its place as an empty value; dropping it would shift the
        // later numbers into the wrong corners.
        coordinates.push_back(number ? std::optional<double>(*number) : std::nullopt);
    }
    return finite_quads(coordinates);
}

// A true PCFillSign flag decides for any subtype. Without it the answer depends on a marker
// particular to Ink, Stamp or FreeText, and other subtypes are not counted.
bool is_fill_and_sign(const PageLookup& context, const CompatDictionary& dict, const std::string& subtype) {
    if (const auto* flag = read_entry(context, dict, "PCFillSign"); flag && flag->as<bool>() && *flag->as<bool>()) return true;
    if (subtype == "Ink") return read_text_entry(context, dict, "Subj") == "Signature";
    if (subtype == "Stamp") {
        const auto name = read_name_entry(context, dict, "Name").value_or("");
        if (name == "PCDot" || name == "PCLine" || name == "PCCheck" || name == "PCCross" || name == "PCTypedSignature")
            return true;
        // These two names are not enough by themselves; the picture flag must be set as well.
        return (name == "PCCustomInitials" || name == "PCCustomSignature") && picture_image_flag(context, dict);
    }
    if (subtype == "FreeText") return read_name_entry(context, dict, "IT") == "FreeTextTypeWriter";
    return false;
}

std::vector<Point> read_points(const PageLookup& context, const CompatDictionary& dict, const std::string& subtype) {
    if (subtype != "PolyLine" && subtype != "Polygon" && subtype != "Line") return {};
    const auto* value = read_entry(context, dict, subtype == "Line" ? "L" : "Vertices");
    const auto* entries = value ? value->as<CompatArray>() : nullptr;
    if (!entries) return {};
    std::vector<Point> points;
    // Numbers are taken in pairs and an odd one at the end is ignored, so five numbers give two
    // points. A value that is not a number becomes 0, which keeps the later pairs aligned.
    for (std::size_t i = 0; i + 1 < entries->size(); i += 2)
        points.push_back({number_value((*entries)[i]).value_or(0.0f), number_value((*entries)[i + 1]).value_or(0.0f)});
    if (subtype == "Line" && points.size() != 2) return {};
    return points;
}

// A FreeText callout: the text box inside the rectangle and the callout line without its end point.
void read_callout(const PageLookup& context, const CompatDictionary& dict, AnnotationRecord& record) {
    // The record is changed only after both lists and the resulting box have passed their checks,
    // so a bad callout leaves the record as it was.
    const auto line = number_list(context, dict, "CL");
    const auto inset = number_list(context, dict, "RD");
    const auto all_finite = [](const std::vector<float>& v) { return std::ranges::all_of(v, [](float f) { return std::isfinite(f); }); };
    if (!line || (line->size() != 4 && line->size() != 6) || !all_finite(*line)) return;
    if (!inset || inset->size() != 4 || !all_finite(*inset) || std::ranges::any_of(*inset, [](float f) { return f < 0; })) return;
    const auto& r = record.rect;
    // The insets apply to left, top, right and bottom in that order. A rectangle 0 0 100 50 with
    // insets 10 5 20 8 gives the box 10 8 80 45.
    const Rect4 box{r[0] + (*inset)[0], r[1] + (*inset)[3], r[2] - (*inset)[2], r[3] - (*inset)[1]};
    // Written as a negated comparison so that a NaN from the rectangle is rejected too, along with
    // a box narrower or lower than 1 unit.
    if (!(box[2] - box[0] >= 1) || !(box[3] - box[1] >= 1)) return;
    record.text_box = box;
    record.points.clear();
    // Stopping two numbers early leaves out the last pair: six numbers give two points, four give
    // one.
    for (std::size_t i = 0; i + 2 < line->size(); i += 2) record.points.push_back({(*line)[i], (*line)[i + 1]});
}

// Fills the popup rectangle and state only when the popup passes every check; otherwise both keep
// their defaults.
void read_popup(const PageLookup& context, const CompatDictionary& dict, const std::optional<ObjectId>& own_id,
                AnnotationRecord& record) {
    const auto* popup = read_dictionary_entry(context, dict, "Popup");
    if (!popup || read_name_entry(context, *popup, "Subtype") != "Popup") return;
    // A popup without a Parent is accepted. One that has a Parent must refer back to this
    // annotation, which cannot be shown for an annotation without an id of its own.
    if (const auto* parent = popup->get("Parent")) {
        if (!parent->as<ObjectId>() || !own_id) return;
        const auto reached = context.source->resolve(*parent);
        if (!reached || reached->id != own_id) return;
    }
    const auto* rect = read_entry(context, *popup, "Rect");
    const auto* entries = rect ? rect->as<CompatArray>() : nullptr;
    if (!entries) return;
    std::vector<float> numbers;
    for (const auto& entry : *entries)
        if (const auto number = number_value(resolve_or_self(*context.source, entry))) numbers.push_back(*number);
    // Entries that are not numbers were left out above, so the count of four applies to the
    // numbers that remain.
    if (numbers.size() != 4 || !std::ranges::all_of(numbers, [](float f) { return std::isfinite(f); })) return;
    record.popup_rect = normalised_rect({numbers[0], numbers[1], numbers[2], numbers[3]});
    const auto* open = read_entry(context, *popup, "Open");
    record.popup = open && open->as<bool>() && *open->as<bool>() ? PopupState::Open : PopupState::Closed;
}

// Turns both CR LF and a lone CR into one LF, so "a\r\nb\rc" becomes "a\nb\nc".
std::string normalised_line_ends(std::string text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out.push_back('\n');
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// Supplies the state for an annotation that names a state model but no state. An absent or
// different model gives nothing.
std::optional<std::string> default_state(const PageLookup& context, const CompatDictionary& dict) {
    const auto model = read_text_entry(context, dict, "StateModel");
    if (model == "Marked") return "Unmarked";
    if (model == "Review") return "None";
    return std::nullopt;
}

// The F flags as an integer: a real saturates (NaN = 0); only 0..2^32-1 counts for no-rotate.
void read_flags(const PageLookup& context, const CompatDictionary& dict, AnnotationRecord& record) {
    const auto* flags = read_entry(context, dict, "F");
    if (!flags) return;
    if (const auto* integer = flags->as<std::int64_t>()) {
        record.locked = (*integer & 128) != 0;
        // The two bits are independent: an F of 144 is 128 + 16 and sets both.
        record.no_rotate = *integer >= 0 && *integer <= 0xFFFF'FFFF && (*integer & 16) != 0;
    } else if (const auto* real = flags->as<float>()) {
        std::int64_t value = 0;
        // NaN and values outside the 64-bit range are handled before the cast, which would be
        // undefined for them. Within range the fraction is dropped, so 16.9 reads as 16 and sets
        // no-rotate.
        if (std::isnan(*real)) value = 0;
        else if (*real >= 9.2233720368547758e18f) value = std::numeric_limits<std::int64_t>::max();
        else if (*real <= -9.2233720368547758e18f) value = std::numeric_limits<std::int64_t>::min();
        else value = static_cast<std::int64_t>(*real);
        record.no_rotate = value >= 0 && value <= 0xFFFF'FFFF && (value & 16) != 0;
    }
}

// Estimates what the finished record holds. A Highlight with a five-byte author and one quad costs
// 360 + 9 + 5 + 32 = 406.
std::uint64_t record_cost(const AnnotationRecord& record) {
    std::uint64_t cost = saturating_add(kRecordBaseCost, record.subtype.size());
    for (const auto* text : {&record.author, &record.contents, &record.modified, &record.name, &record.in_reply_to_name,
                             &record.state, &record.intent})
        if (*text) cost = saturating_add(cost, (*text)->size());
    cost = saturating_add(cost, 32 * std::uint64_t{record.quads.size()});
    return saturating_add(cost, 8 * std::uint64_t{record.points.size()});
}

}  // namespace

std::string annotation_date_text(const std::string& text) {
    std::string_view rest = text;
    while (rest.starts_with("D:")) rest.remove_prefix(2);
    // The length is tested first, since the digit check reads twelve characters. Only digits are
    // required, not a valid month or hour, and a text that fails is returned whole, prefix
    // included.
    if (rest.size() < 12 || !std::all_of(rest.begin(), rest.begin() + 12, [](char c) { return c >= '0' && c <= '9'; }))
        return text;
    return fmt::format("{}-{}-{} {}:{}", rest.substr(0, 4), rest.substr(4, 2), rest.substr(6, 2), rest.substr(8, 2),
                       rest.substr(10, 2));
}

void add_annotation_record(const PageLookup& context, const AnnotationEntry& entry, const std::string& subtype,
                           const IdMap<AnnotationLocation>& locations, AnnotationAllowance& allowance,
                           std::vector<AnnotationRecord>& records) {
    if (allowance.exhausted) return;
    const auto& dict = *entry.dict;
    const std::uint64_t raw_cost = raw_text_cost(context, dict);
    // The flag is permanent: after one annotation is too large, later ones are not tried, however
    // small.
    if (saturating_add(allowance.spent, raw_cost) > kMaxAnnotationCost) {
        allowance.exhausted = true;
        return;
    }
    AnnotationRecord record;
    record.subtype = subtype;
    record.page_index = entry.location.page_index;
    record.position = entry.location.position;
    const auto* rect = read_entry(context, dict, "Rect");
    record.rect = rect ? read_rect_entry(*rect) : Rect4{};
    record.color = read_color(context, dict, subtype);
    record.quads = read_quads(context, dict);
    // The two reply fields are filled independently. The target's name needs only a dictionary,
    // while its location needs an indirect target that was listed on a page.
    if (const auto* irt = dict.get("IRT")) {
        if (const auto reached = context.source->resolve(*irt)) {
            if (const auto* target = dictionary_of(*reached->object)) record.in_reply_to_name = read_text_entry(context, *target, "NM");
            if (reached->id)
                if (const auto found = locations.find(*reached->id); found != locations.end()) record.in_reply_to = found->second;
        }
    }
    record.fill_and_sign = is_fill_and_sign(context, dict, subtype);
    record.points = read_points(context, dict, subtype);
    // Must follow the rectangle and the points, because the text box is measured from record.rect
    // and the callout line replaces record.points.
    if (subtype == "FreeText") read_callout(context, dict, record);
    read_popup(context, dict, entry.id, record);
    record.author = read_text_entry(context, dict, "T");
    if (auto contents = read_text_entry(context, dict, "Contents")) record.contents = normalised_line_ends(std::move(*contents));
    if (auto modified = read_text_entry(context, dict, "M")) record.modified = annotation_date_text(*modified);
    record.name = read_text_entry(context, dict, "NM");
    record.group_reply = read_name_entry(context, dict, "RT") == "Group";
    record.state = read_text_entry(context, dict, "State");
    if (!record.state) record.state = default_state(context, dict);
    read_flags(context, dict, record);
    record.intent = read_name_entry(context, dict, "IT");
    // Charges the larger of the two estimates, so long raw text that decodes to little still pays
    // for the work of reading it.
    allowance.spent = saturating_add(allowance.spent, std::max(record_cost(record), raw_cost));
    // The record that crosses the limit is dropped rather than kept, so the records in the list
    // never cost more than the allowance.
    if (allowance.spent > kMaxAnnotationCost) {
        allowance.exhausted = true;
        return;
    }
    records.push_back(std::move(record));
}

}  // namespace leafmill::inspect
