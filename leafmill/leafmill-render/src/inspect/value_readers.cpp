/*
 * Reads typed values out of PDF dictionaries for the report: texts, numbers, names, actions, file
 * names, destinations, rectangles and name trees. Most readers fetch a key through read_entry,
 * which follows references, then test the type and give an absent result when it does not match.
 * Text that counts against a budget is charged to a counter the caller passes by reference, so the
 * order of calls decides which texts still fit. The comparison functions at the end give the
 * report lists their order.
 */
#include "inspect/value_readers.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "inspect/text_values.hpp"
#include "render_limits.hpp"
#include "text/utf8.hpp"

namespace leafmill::inspect {
namespace {

// Applied to the raw bytes before decoding and to the UTF-8 text after it, since the two lengths
// can differ.
constexpr std::size_t kMaxFileNameBytes = 4096;
constexpr std::size_t kMaxRemoteNameBytes = 1024;
// Counts the elements looked at, names included, not the changes recorded.
constexpr std::size_t kMaxOcgStateElements = 1024;

bool is_metadata_key(std::string_view key) {
    static constexpr std::string_view kKeys[] = {"Title",   "Author",  "Subject",      "Keywords", "Creator",
                                                 "Producer", "CreationDate", "ModDate", "Trapped"};
    return std::find(std::begin(kKeys), std::end(kKeys), key) != std::end(kKeys);
}

// A file name from a string: refused before decoding when too long; empty or too long after.
std::optional<std::string> file_name_of(const CompatObject* value) {
    // A null `value` is allowed, so callers can pass the result of read_entry straight in.
    const auto* string = value ? value->as<CompatString>() : nullptr;
    if (!string || string->bytes.size() > kMaxFileNameBytes) return std::nullopt;
    std::string text = decode_text_bytes(string->bytes);
    if (text.empty() || text.size() > kMaxFileNameBytes) return std::nullopt;
    return text;
}

// The type name charged to the budget, or the empty text when it does not fit.
std::string charged_type_name(const std::string& type, std::uint64_t& budget) {
    auto text = budgeted_name_text(weft::to_bytes(type), budget);
    return text ? *text : std::string();
}

// Has three outcomes: a destination, an empty one (monostate) when the action has no D, and
// nothing when D is there but unusable. read_action turns the last into an ActionOther and keeps
// the remote action for the first two.
std::optional<RemoteDestination> remote_destination(const PageLookup& lookup, const CompatDictionary& action) {
    const auto* d = read_entry(lookup, action, "D");
    // The outer in_place makes the optional hold a value and the inner tag picks monostate, so a
    // missing D is not taken for a failure.
    if (!d) return std::optional<RemoteDestination>(std::in_place, std::in_place_type<std::monostate>);
    if (const auto* name = d->as<CompatName>()) {
        if (name->bytes.size() > kMaxRemoteNameBytes) return std::nullopt;
        std::string text = weft::utf8_lossy(name->bytes);
        if (text.empty() || text.size() > kMaxRemoteNameBytes) return std::nullopt;
        return RemoteNamed{std::move(text)};
    }
    if (const auto* string = d->as<CompatString>()) {
        if (string->bytes.size() > kMaxRemoteNameBytes) return std::nullopt;
        std::string text = decode_text_bytes(string->bytes);
        if (text.empty() || text.size() > kMaxRemoteNameBytes) return std::nullopt;
        return RemoteNamed{std::move(text)};
    }
    const auto* array = d->as<CompatArray>();
    if (!array || array->empty()) return std::nullopt;
    // The page must be a number here, counted from 0; a reference that leads to a page dictionary
    // is refused.
    const auto* page = resolve_or_self(*lookup.source, array->front()).as<std::int64_t>();
    if (!page || *page < 0) return std::nullopt;
    std::optional<std::string_view> view_name;
    // A missing or non-name second element leaves the view name absent, and the destination is
    // still built.
    if (array->size() >= 2)
        if (const auto* n = resolve_or_self(*lookup.source, (*array)[1]).as<CompatName>()) view_name = bytes_text(n->bytes);
    const auto numbers = destination_numbers(lookup, *array);
    return RemotePage{static_cast<std::uint64_t>(*page),
                      parse_destination_view(view_name, std::vector<std::optional<float>>(numbers.begin(), numbers.end()))};
}

// Reports a launch of a PDF file as a remote go-to and any other launch as a plain "Launch". The
// file name is normalised first, because the extension test looks at the last path component
// alone.
std::optional<ActionSummary> launch_action(const PageLookup& lookup, const CompatDictionary& action) {
    if (action.has("Win")) return ActionOther{"Launch"};
    auto file = file_spec_name(lookup, action);
    if (!file) return ActionOther{"Launch"};
    const auto new_window = new_window_flag(lookup, action);
    // Backslashes count as separators only when the name has no slash: "docs\a.pdf" becomes
    // "docs/a.pdf", while "x/b\a.pdf" stays as it is.
    if (file->find('/') == std::string::npos) std::replace(file->begin(), file->end(), '\\', '/');
    const auto slash = file->rfind('/');
    std::string last = slash == std::string::npos ? *file : file->substr(slash + 1);
    // Lowers ASCII letters alone, whatever the locale, and does so on a copy, so the reported name
    // keeps its case.
    std::transform(last.begin(), last.end(), last.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; });
    // Five characters is the shortest name with a stem: "a.pdf" passes, while ".pdf" has four and
    // is refused.
    if (last.size() < 5 || !last.ends_with(".pdf")) return ActionOther{"Launch"};
    // The `true` sets this apart from a GoToR action, for which read_action passes false.
    return ActionRemoteGoTo{std::move(*file), RemoteDestination{}, true, new_window};
}

ActionSetOcgState set_ocg_state_action(const PageLookup& lookup, const CompatDictionary& action) {
    ActionSetOcgState result;
    if (const auto* state = read_entry(lookup, action, "State"); state && state->as<CompatArray>()) {
        const auto& elements = *state->as<CompatArray>();
        // The state the last name set; none after an unknown name. (A plain value and a flag: an
        // optional here makes the compiler warn of a read it cannot prove is set.)
        OcgState current = OcgState::On;
        bool named = false;
        // For OFF, ref 5, ref 6, Foo, ref 7, ON, ref 8 the result is 5 off, 6 off and 8 on; 7 is
        // skipped because it follows an unknown name. References before the first name are skipped
        // too.
        for (std::size_t i = 0; i < elements.size() && i < kMaxOcgStateElements; ++i) {
            const auto& element = elements[i];
            // Elements are deliberately not resolved: the reference itself is what gets recorded,
            // and following it would lose the object's id.
            if (const auto* name = element.as<CompatName>()) {
                const auto text = bytes_text(name->bytes);
                named = text == "ON" || text == "OFF" || text == "Toggle";
                // An unknown name also lands on On, which has no effect because `named` is then
                // false.
                current = text == "OFF" ? OcgState::Off : text == "Toggle" ? OcgState::Toggle : OcgState::On;
            } else if (const auto* ref = element.as<ObjectId>(); ref && named) {
                result.changes.push_back({current, *ref});
            }
        }
    }
    const auto* preserve = read_entry(lookup, action, "PreserveRB");
    const auto* flag = preserve ? preserve->as<bool>() : nullptr;
    // A missing or non-boolean value counts as true.
    result.preserve_rb = flag ? *flag : true;
    return result;
}

}  // namespace

// The pointer is borrowed, either from `dict` or from the object that resolving led to, so it must
// not be kept longer than those. Nearly every reader below relies on the null result for a missing
// key.
const CompatObject* read_entry(const PageLookup& lookup, const CompatDictionary& dict, std::string_view key) {
    const auto* value = dict.get(key);
    return value ? &resolve_or_self(*lookup.source, *value) : nullptr;
}

const CompatDictionary* read_dictionary_entry(const PageLookup& lookup, const CompatDictionary& dict, std::string_view key) {
    const auto* value = read_entry(lookup, dict, key);
    return value ? dictionary_of(*value) : nullptr;
}

// Does not test for infinity or NaN; read_number_entry adds that. Integers above 16777216 may be
// rounded, so 16777217 becomes 16777216.
std::optional<float> number_value(const CompatObject& value) {
    if (const auto* integer = value.as<std::int64_t>()) return static_cast<float>(*integer);
    if (const auto* real = value.as<float>()) return *real;
    return std::nullopt;
}

// The text is neither trimmed nor charged, and an empty name gives an empty text, not an absent
// one.
std::optional<std::string> read_name_entry(const PageLookup& lookup, const CompatDictionary& dict, std::string_view key) {
    const auto* value = read_entry(lookup, dict, key);
    const auto* name = value ? value->as<CompatName>() : nullptr;
    if (!name) return std::nullopt;
    return weft::utf8_lossy(name->bytes);
}

std::optional<float> read_number_entry(const PageLookup& lookup, const CompatDictionary& dict, std::string_view key) {
    const auto* value = read_entry(lookup, dict, key);
    const auto number = value ? number_value(*value) : std::nullopt;
    if (!number || !std::isfinite(*number)) return std::nullopt;
    return number;
}

std::optional<std::string> read_text_entry(const PageLookup& lookup, const CompatDictionary& dict, std::string_view key) {
    const auto* value = read_entry(lookup, dict, key);
    if (!value) return std::nullopt;
    std::optional<std::string> text;
    // An absent name compares unequal to a literal, so a missing Subtype or IT takes the ordinary
    // path.
    if (key == "Contents" && read_name_entry(lookup, dict, "Subtype") == "FreeText" &&
        read_name_entry(lookup, dict, "IT") == "FreeTextTypeWriter") {
        // Typewriter text keeps its spaces.
        if (const auto* name = value->as<CompatName>()) text = trim_nul(weft::utf8_lossy(name->bytes));
        if (const auto* string = value->as<CompatString>()) text = trim_nul(decode_text_bytes(string->bytes));
    } else {
        text = decode_text_value(*value);
    }
    // A text that trimming leaves empty is reported as absent.
    if (!text || text->empty()) return std::nullopt;
    return text;
}

// Works like the budgeted_ functions of the text values, but trims the text before measuring it
// and tells a missing value from one that did not fit.
BudgetedText read_budgeted_text(const PageLookup& lookup, const CompatDictionary& dict, std::string_view key,
                                std::uint64_t& budget) {
    const auto* value = read_entry(lookup, dict, key);
    const Bytes* raw = nullptr;
    if (const auto* name = value ? value->as<CompatName>() : nullptr) raw = &name->bytes;
    if (const auto* string = value ? value->as<CompatString>() : nullptr) raw = &string->bytes;
    if (!raw) return std::monostate{};
    const std::uint64_t n = raw->size();
    // Refused before any decoding and without a charge, so the budget stays available for shorter
    // values.
    if (n > budget) return OverBudget{};
    // The dereference holds because `raw` is set just for names and strings, the two types
    // decode_text_value gives a text for.
    std::string text = *decode_text_value(*value);
    if (text.size() > budget) {
        budget = saturating_sub(budget, n);
        return OverBudget{};
    }
    // With a budget of 100, 40 raw bytes that become 55 bytes of text leave 45. The charge comes
    // before the empty test, so a value of ten NULs still costs 10.
    budget = saturating_sub(budget, std::max<std::uint64_t>(n, text.size()));
    if (text.empty()) return std::monostate{};
    return text;
}

std::optional<std::string> budgeted_text(const PageLookup& lookup, const CompatDictionary& dict, std::string_view key,
                                         std::uint64_t& budget) {
    auto text = read_budgeted_text(lookup, dict, key, budget);
    if (auto* s = std::get_if<std::string>(&text)) return std::move(*s);
    return std::nullopt;
}

std::vector<MetadataEntry> extra_info_entries(const PageLookup& lookup, const CompatDictionary& dict, std::size_t limit) {
    std::vector<MetadataEntry> entries;
    for (const auto& [key, value] : dict.entries) {
        // `limit` counts accepted entries, so standard keys, non-strings and blank texts do not
        // use it up.
        if (entries.size() >= limit) break;
        if (is_metadata_key(bytes_text(key))) continue;
        const auto* string = resolve_or_self(*lookup.source, value).as<CompatString>();
        if (!string) continue;
        std::string text = trim_nul_and_white_space(decode_text_bytes(string->bytes));
        if (text.empty()) continue;
        entries.push_back({weft::utf8_lossy(key), std::move(text)});
    }
    return entries;
}

// Gives nothing when the action lacks what its type needs, and an ActionOther with the type name
// when the type is known but its details cannot be reported. The budget is spent on URI texts and
// on the names of types not handled here; the fixed labels are free.
std::optional<ActionSummary> read_action(const PageLookup& lookup, const CompatDictionary& action, std::uint64_t& budget) {
    const auto type = read_name_entry(lookup, action, "S");
    if (!type) return std::nullopt;
    if (*type == "URI") {
        // This test must stay ahead of the next line, which dereferences the result of read_entry
        // without a check.
        if (!action.has("URI")) return std::nullopt;
        const auto* string = read_entry(lookup, action, "URI")->as<CompatString>();
        if (!string) return std::nullopt;
        // The address is decoded as UTF-8 like a name, not as a PDF text string, although it is
        // stored as a string.
        auto text = budgeted_name_text(string->bytes, budget);
        if (!text) return ActionOther{"URI"};
        return ActionUri{std::move(*text)};
    }
    if (*type == "GoTo") {
        // D is passed on as stored, with any reference still in place, and resolve_destination
        // takes it from there.
        const auto* d = action.get("D");
        if (!d) return std::nullopt;
        auto destination = resolve_destination(lookup, *d, 0);
        if (!destination) return std::nullopt;
        return ActionGoTo{*destination};
    }
    if (*type == "GoToR") {
        auto file = file_spec_name(lookup, action);
        if (!file) return ActionOther{"GoToR"};
        auto destination = remote_destination(lookup, action);
        if (!destination) return ActionOther{"GoToR"};
        return ActionRemoteGoTo{std::move(*file), std::move(*destination), false, new_window_flag(lookup, action)};
    }
    if (*type == "Launch") return launch_action(lookup, action);
    if (*type == "SetOCGState") return set_ocg_state_action(lookup, action);
    // A type name that does not fit the budget gives an ActionOther with an empty name.
    return ActionOther{charged_type_name(*type, budget)};
}

// F may be the name itself or a file specification dictionary. In the dictionary UF is preferred
// to F, and an FS of URL at either level gives nothing.
std::optional<std::string> file_spec_name(const PageLookup& lookup, const CompatDictionary& dict) {
    if (read_name_entry(lookup, dict, "FS") == "URL") return std::nullopt;
    const auto* f = read_entry(lookup, dict, "F");
    if (!f) return std::nullopt;
    if (f->as<CompatString>()) return file_name_of(f);
    const auto* spec = f->as<CompatDictionary>();
    if (!spec || read_name_entry(lookup, *spec, "FS") == "URL") return std::nullopt;
    if (const auto* uf = read_entry(lookup, *spec, "UF")) {
        const auto* string = uf->as<CompatString>();
        if (string && string->bytes.size() <= kMaxFileNameBytes) {
            std::string text = decode_text_bytes(string->bytes);
            // An empty UF ends the search with nothing. A UF that is too long, or no string at
            // all, falls through to F.
            if (text.size() <= kMaxFileNameBytes) return text.empty() ? std::nullopt : std::optional(std::move(text));
        }
    }
    return file_name_of(read_entry(lookup, *spec, "F"));
}

// Keeps "not stated" apart from an explicit false, so callers must not read an absent flag as
// false.
std::optional<bool> new_window_flag(const PageLookup& lookup, const CompatDictionary& action) {
    const auto* value = read_entry(lookup, action, "NewWindow");
    const auto* flag = value ? value->as<bool>() : nullptr;
    return flag ? std::optional(*flag) : std::nullopt;
}

std::array<std::optional<float>, 4> destination_numbers(const PageLookup& lookup, const CompatArray& elements) {
    std::array<std::optional<float>, 4> numbers;
    // For page, XYZ, 72, 720, 0 the result is 72, 720, 0 and absent. Elements from position 6 on
    // are ignored, and a null or other non-number leaves its own slot absent.
    for (std::size_t i = 2; i < elements.size() && i < 6; ++i)
        numbers[i - 2] = number_value(resolve_or_self(*lookup.source, elements[i]));
    return numbers;
}

// All or nothing: one element that is not a number discards the list, because dropping it would
// shift those after it. An empty array gives an empty list, and infinities are not filtered out.
std::optional<std::vector<float>> number_list(const PageLookup& lookup, const CompatDictionary& dict, std::string_view key) {
    const auto* value = read_entry(lookup, dict, key);
    const auto* array = value ? value->as<CompatArray>() : nullptr;
    if (!array) return std::nullopt;
    std::vector<float> numbers;
    numbers.reserve(array->size());
    for (const auto& element : *array) {
        const auto number = number_value(resolve_or_self(*lookup.source, element));
        if (!number) return std::nullopt;
        numbers.push_back(*number);
    }
    return numbers;
}

std::vector<Quad> finite_quads(const std::vector<std::optional<double>>& coordinates) {
    std::vector<Quad> quads;
    // With 20 coordinates the groups start at 0 and 8, and the last four are left over. An
    // unusable coordinate drops its own group and no other.
    for (std::size_t start = 0; start + 8 <= coordinates.size(); start += 8) {
        Quad quad{};
        bool usable = true;
        for (std::size_t k = 0; k < 8 && usable; ++k) {
            const auto& c = coordinates[start + k];
            // A magnitude beyond the largest float is not finite as a float, whatever it rounds to.
            usable = c && std::isfinite(*c) && std::fabs(*c) <= std::numeric_limits<float>::max();
            // Converted only after the range test, since casting a double outside the range of
            // float is undefined behaviour.
            if (usable) quad[k] = static_cast<float>(*c);
        }
        if (usable) quads.push_back(quad);
    }
    return quads;
}

bool picture_image_flag(const PageLookup& lookup, const CompatDictionary& dict) {
    const auto* value = read_entry(lookup, dict, "PCPictureImage");
    const auto* flag = value ? value->as<bool>() : nullptr;
    return flag && *flag;
}

Rect4 read_rect_entry(const CompatObject& value) {
    const auto* array = value.as<CompatArray>();
    if (!array || array->size() != 4) return Rect4{};
    std::array<float, 4> v{};
    // References are not followed here, so a reference in the array counts as 0.
    for (std::size_t i = 0; i < 4; ++i) v[i] = number_value(array->at(i)).value_or(0.0f);
    return normalised_rect(v);
}

Rect4 normalised_rect(const std::array<float, 4>& v) {
    // A NaN compares false, so it stays in the first place.
    const auto ordered = [](float a, float b) { return b < a ? std::pair(b, a) : std::pair(a, b); };
    // Corners may come in either order: 100 200 50 20 becomes 50 20 100 200.
    const auto [x0, x1] = ordered(v[0], v[2]);
    const auto [y0, y1] = ordered(v[1], v[3]);
    return Rect4{x0, y0, x1, y1};
}

// Recursive; `visited` and `budget` are shared by all levels, so a node reached by two paths
// contributes once and a cycle comes to an end. The set is keyed by dictionary address, which
// works only while the dictionaries stay in place.
std::vector<NameTreeEntry> collect_name_tree(const PageLookup& lookup, const CompatDictionary& node,
                                             std::unordered_set<const CompatDictionary*>& visited, std::uint32_t depth,
                                             std::uint64_t& budget) {
    std::vector<NameTreeEntry> entries;
    if (depth > kMaxNameOrNumberTreeDepth || !visited.insert(&node).second) return entries;
    const auto& source = *lookup.source;
    if (const auto* names = read_entry(lookup, node, "Names"); names && names->as<CompatArray>()) {
        const auto& pairs = *names->as<CompatArray>();
        // A key without a value at the end of an odd-length array is dropped.
        for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
            const auto& key = resolve_or_self(source, pairs[i]);
            std::string name;
            if (const auto* string = key.as<CompatString>()) {
                auto text = budgeted_string_text(string->bytes, budget);
                // Only this pair is lost; later, shorter keys may still fit. A key that is not a
                // string is kept, with an empty name.
                if (!text) continue;
                name = std::move(*text);
            }
            // Points at the array element itself, unresolved, so the entry is valid only as long
            // as the tree's objects are.
            entries.push_back({std::move(name), &pairs[i + 1]});
        }
    }
    if (const auto* kids = read_entry(lookup, node, "Kids"); kids && kids->as<CompatArray>()) {
        for (const auto& kid : *kids->as<CompatArray>()) {
            const auto* dict = dictionary_of(resolve_or_self(source, kid));
            if (!dict) continue;
            auto below = collect_name_tree(lookup, *dict, visited, depth + 1, budget);
            std::move(below.begin(), below.end(), std::back_inserter(entries));
        }
    }
    return entries;
}

// Negative floats have bit patterns that grow with magnitude, so all bits but the sign are flipped
// to reverse them. This puts -2 below -1, and -0 (key -1) just below +0 (key 0).
std::int32_t float_total_order_key(float value) {
    const auto bits = std::bit_cast<std::int32_t>(value);
    return bits < 0 ? bits ^ std::numeric_limits<std::int32_t>::max() : bits;
}

// Pages ascend, and within a page the larger upper edge comes first: 700 before 300. Comparing
// keys instead of floats keeps the order consistent when an edge is NaN, which sorting requires.
bool annotation_order_less(const AnnotationRecord& a, const AnnotationRecord& b) {
    if (a.page_index != b.page_index) return a.page_index < b.page_index;
    return float_total_order_key(a.rect[3]) > float_total_order_key(b.rect[3]);
}

bool font_order_less(const FontReportEntry& a, const FontReportEntry& b) { return a.name < b.name; }

}  // namespace leafmill::inspect
