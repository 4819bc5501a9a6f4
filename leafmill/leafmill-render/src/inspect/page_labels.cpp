/*
 * Turns the catalog's PageLabels number tree into label text on the report's pages. Under
 * compute_labels, walk_tree gathers range dictionaries by their start page, read_ranges decodes
 * them into prefix, start and style, and make_labels builds the text for the pages they cover. A
 * fatal condition travels up through Step as a message, and read_page_labels turns it into one
 * warning with no label changed. Lesser problems become notes, which are reported beside the
 * labels that could be made. Limits on entries, depth and bytes bound the work a huge or malformed
 * tree can cause.
 */
#include "inspect/page_labels.hpp"

#include <algorithm>
#include <cctype>
#include <expected>
#include <limits>
#include <map>
#include <unordered_set>

#include <fmt/format.h>

#include "cos/page_labels.hpp"
#include "inspect/text_values.hpp"
#include "render_limits.hpp"
#include "text/utf8.hpp"

namespace leafmill::inspect {
namespace {

// One budget for the whole tree: a visited node, a Kids element and a Nums pair each cost one.
constexpr std::uint64_t kMaxNumberTreeItems = 200'000;
constexpr std::uint64_t kMaxPending = 200'000;
// Checked on the raw bytes before decoding, so an oversized prefix costs no decoding; kMaxLabel
// then limits the decoded text.
constexpr std::size_t kMaxRawPrefix = 2050;
constexpr std::size_t kMaxLabel = 1024;
constexpr std::uint64_t kMaxTotalBytes = 4'194'304;

constexpr std::string_view kMissingOrCyclic = "a number tree reference is missing or cyclic";
constexpr std::string_view kTooManyEntries = "the number tree has too many entries";
constexpr std::string_view kTooDeep = "the number tree is too deep";

// A fatal condition: the message of the skipped warning.
using Fatal = std::unexpected<std::string_view>;
template <class T>
using Step = std::expected<T, std::string_view>;

// One decoded range. The style keeps its raw bytes, and numbering_style decides later whether they
// number pages; start is at least 1.
struct LabelRange {
    std::string prefix;
    std::int64_t start = 1;
    std::optional<Bytes> style;
};

// The result of the walk: range dictionaries keyed by zero-based start page, borrowed from the
// source, and notes about duplicates. The ordered map is what lets make_labels find a page's range
// by binary search.
struct Collected {
    std::map<std::uint64_t, const CompatDictionary*> ranges;
    std::vector<std::string> notes;
};

// Inside the tree a reference that does not resolve is fatal, unlike in the range dictionaries,
// where the entry just falls back to its default.
Step<const CompatObject*> resolved(const ObjectSource& source, const CompatObject& value) {
    auto result = source.resolve(value);
    if (!result) return Fatal(kMissingOrCyclic);
    return result->object;
}

// Has three outcomes: an error for a bad reference, a null pointer for an absent key, or the
// resolved object. Callers must test for both error and null.
Step<const CompatObject*> resolved_entry(const ObjectSource& source, const CompatDictionary& dict, std::string_view key) {
    const auto* value = dict.get(key);
    if (!value) return nullptr;
    return resolved(source, *value);
}

// Compares before subtracting, so the unsigned budget cannot wrap, and a refused amount leaves it
// unchanged.
bool spend(std::uint64_t& budget, std::uint64_t amount) {
    if (amount > budget) return false;
    budget -= amount;
    return true;
}

Step<void> read_nums(const ObjectSource& source, const CompatDictionary& node, std::uint64_t& budget, Collected& out) {
    auto nums = resolved_entry(source, node, "Nums");
    if (!nums) return Fatal(nums.error());
    const auto* array = *nums ? (*nums)->as<CompatArray>() : nullptr;
    if (!array) return {};
    const auto n = array->size();
    // The pair count is rounded up, so 5 elements cost 3 although the loop below reads just 2
    // pairs and ignores the odd last element.
    if (!spend(budget, n - n / 2)) return Fatal(kTooManyEntries);
    for (std::size_t i = 0; i + 1 < n; i += 2) {
        auto key = resolved(source, (*array)[i]);
        if (!key) return Fatal(key.error());
        auto value = resolved(source, (*array)[i + 1]);
        if (!value) return Fatal(value.error());
        const auto* number = (*key)->as<std::int64_t>();
        const auto* dict = dictionary_of(**value);
        // A pair with a non-integer or negative key, or a value that is no dictionary, is dropped
        // without a note and the rest of the array is still read.
        if (!number || !dict || *number < 0) continue;
        const auto page = static_cast<std::uint64_t>(*number);
        auto [at, inserted] = out.ranges.insert_or_assign(page, dict);
        if (!inserted) out.notes.push_back(fmt::format("a range starts on page {} twice; the later one is used", page + 1));
    }
    return {};
}

// Walks the tree last-in first-out, so a later duplicate key is the one met later in that order.
Step<Collected> walk_tree(const ObjectSource& source, const CompatDictionary& root) {
    Collected out;
    std::vector<std::pair<const CompatDictionary*, std::uint64_t>> pending{{&root, 0}};
    std::unordered_set<const CompatDictionary*> visited;
    std::uint64_t budget = kMaxNumberTreeItems;
    while (!pending.empty()) {
        // Copied rather than referenced, because pop_back destroys the element and the
        // emplace_back below may reallocate the vector.
        const auto [node, depth] = pending.back();
        pending.pop_back();
        // Must come before the decrement below, which would otherwise wrap a spent budget round to
        // a huge one.
        if (budget == 0) return Fatal(kTooManyEntries);
        if (depth > kMaxNameOrNumberTreeDepth) return Fatal(kTooDeep);
        // A node reached twice is fatal even without a cycle, for example when two parents share
        // one kid.
        if (!visited.insert(node).second) return Fatal("the number tree repeats a node or contains a cycle");
        budget -= 1;
        if (auto nums = read_nums(source, *node, budget, out); !nums) return Fatal(nums.error());
        auto kids = resolved_entry(source, *node, "Kids");
        if (!kids) return Fatal(kids.error());
        const auto* array = *kids ? (*kids)->as<CompatArray>() : nullptr;
        if (!array) continue;
        const auto k = array->size();
        if (!spend(budget, k)) return Fatal(kTooManyEntries);
        // Children are counted against the pending list before any is pushed, so the list never
        // grows past kMaxPending.
        if (k > saturating_sub(kMaxPending, pending.size())) return Fatal("the number tree has too many pending nodes");
        if (depth == kMaxNameOrNumberTreeDepth && k != 0) return Fatal(kTooDeep);
        for (const auto& element : *array) {
            auto kid = resolved(source, element);
            if (!kid) return Fatal(kid.error());
            // With Kids [A, B], B is popped first and A second, so if both start a range on the
            // same page the one from A is kept.
            if (const auto* dict = dictionary_of(**kid)) pending.emplace_back(dict, depth + 1);
        }
    }
    return out;
}

// A missing, unresolvable or wrongly typed P gives an empty prefix; only excessive length is
// fatal. The final size check guarantees at most kMaxLabel bytes, which make_labels relies on when
// it subtracts the prefix size.
Step<std::string> read_prefix(const ObjectSource& source, const CompatDictionary& range) {
    const auto* value = range.get("P");
    if (!value) return std::string();
    auto p = source.resolve(*value);
    if (!p) return std::string();
    std::string text;
    if (const auto* string = p->object->as<CompatString>()) {
        if (string->bytes.size() > kMaxRawPrefix) return Fatal("a raw prefix exceeds 2050 bytes");
        text = decode_text_bytes(string->bytes);
    } else if (const auto* name = p->object->as<CompatName>()) {
        if (name->bytes.size() > kMaxRawPrefix) return Fatal("a raw prefix exceeds 2050 bytes");
        text = weft::utf8_lossy(name->bytes);
    }
    text = trim_nul(std::move(text));
    if (text.size() > kMaxLabel) return Fatal("a decoded prefix exceeds 1024 UTF-8 bytes");
    return text;
}

LabelRange read_range_entries(const ObjectSource& source, const CompatDictionary& range, std::string prefix) {
    LabelRange out;
    out.prefix = std::move(prefix);
    // An St that is absent, unresolvable, not an integer or below 2 leaves the default of 1, so
    // the later cast to unsigned never sees a negative number.
    if (const auto* st = range.get("St"))
        if (auto value = source.resolve(*st))
            if (const auto* number = value->object->as<std::int64_t>(); number && *number >= 2) out.start = *number;
    if (const auto* s = range.get("S"))
        if (auto value = source.resolve(*s))
            if (const auto* name = value->object->as<CompatName>()) out.style = name->bytes;
    return out;
}

// Decodes all collected ranges, even those that start past the last page, so a bad prefix there
// still discards the whole set of labels.
Step<std::map<std::uint64_t, LabelRange>> read_ranges(const ObjectSource& source, const Collected& collected) {
    std::map<std::uint64_t, LabelRange> ranges;
    std::uint64_t prefix_total = 0;
    for (const auto& [key, dict] : collected.ranges) {
        auto prefix = read_prefix(source, *dict);
        if (!prefix) return Fatal(prefix.error());
        prefix_total += prefix->size();  // each prefix is at most 1024 bytes: no overflow before the check
        if (prefix_total > kMaxTotalBytes) return Fatal("decoded prefixes exceed 4 MiB in total");
        ranges.emplace(key, read_range_entries(source, *dict, std::move(*prefix)));
    }
    return ranges;
}

// The one-byte style of a range, when it is one that numbers pages.
std::optional<char> numbering_style(const LabelRange& range) {
    // A missing or unknown style is no error: the range's pages then show the prefix alone.
    if (!range.style || range.style->size() != 1) return std::nullopt;
    const char c = static_cast<char>((*range.style)[0]);
    if (c == 'D' || c == 'r' || c == 'R' || c == 'a' || c == 'A') return c;
    return std::nullopt;
}

// Returns nothing when the text would not fit the budget. The size is tested again here because
// the decimal branch does not take the budget. Upper-casing works byte by byte and so keeps the
// length already tested.
std::optional<std::string> number_text(char style, std::uint64_t value, std::uint64_t budget) {
    std::optional<std::string> text;
    if (style == 'D') text = std::to_string(value);
    else if (style == 'r' || style == 'R') text = weft::page_label_roman(value, budget);
    else text = weft::page_label_letters(value, budget);
    if (!text || text->size() > budget) return std::nullopt;
    if (style == 'R' || style == 'A')
        std::ranges::transform(*text, text->begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

using PageLabel = std::pair<std::uint64_t, std::string>;

Step<std::vector<PageLabel>> make_labels(const std::map<std::uint64_t, LabelRange>& ranges, std::uint64_t page_count,
                                         std::vector<std::string>& notes) {
    std::vector<PageLabel> labels;
    std::uint64_t label_total = 0;
    for (std::uint64_t p = 0; p < page_count; ++p) {
        // The range for page p is the last one starting at or before it. With ranges at 0 and 4,
        // both starting at 1, page index 2 takes the first and gets 1 + 2 = 3, while index 5 takes
        // the second and gets 1 + 1 = 2. Pages before the first range are skipped.
        auto after = ranges.upper_bound(p);
        if (after == ranges.begin()) continue;
        const auto& [key, range] = *std::prev(after);
        std::string number;
        if (const auto style = numbering_style(range)) {
            std::uint64_t value = 0;
            if (__builtin_add_overflow(static_cast<std::uint64_t>(range.start), p - key, &value))
                return Fatal("a page number overflows");
            // The subtraction cannot wrap, since read_prefix has limited the prefix to kMaxLabel
            // bytes; a prefix of 1020 bytes leaves 4 for the number.
            auto text = number_text(*style, value, kMaxLabel - range.prefix.size());
            if (!text) {
                auto note = fmt::format("labels from page {} exceed {} UTF-8 bytes; those pages show their physical page numbers",
                                        key == std::numeric_limits<std::uint64_t>::max() ? key : key + 1, kMaxLabel);
                // The text depends on the range's start alone, so the search keeps one note per
                // range however many of its pages are too long.
                if (std::ranges::find(notes, note) == notes.end()) notes.push_back(std::move(note));
                continue;
            }
            number = std::move(*text);
        }
        std::string label = range.prefix + number;
        // With neither prefix nor number the page keeps the label it already had in the report.
        if (label.empty()) continue;
        label_total += label.size();
        if (label_total > kMaxTotalBytes) return Fatal("custom labels exceed 4 MiB in total");
        labels.emplace_back(p, std::move(label));
    }
    return labels;
}

Step<std::vector<PageLabel>> compute_labels(const ObjectSource& source, const CompatObject& entry,
                                            std::uint64_t page_count, std::vector<std::string>& notes) {
    auto root = resolved(source, entry);
    if (!root) return Fatal(root.error());
    const auto* dict = dictionary_of(**root);
    if (!dict) return std::vector<PageLabel>{};
    auto collected = walk_tree(source, *dict);
    if (!collected) return Fatal(collected.error());
    auto ranges = read_ranges(source, *collected);
    if (!ranges) return Fatal(ranges.error());
    // The duplicate notes move to the caller's list first, so that make_labels appends to them and
    // its search for repeats covers the same list.
    notes = std::move(collected->notes);
    return make_labels(*ranges, page_count, notes);
}

}  // namespace

// Labels are computed in full before the first is stored, so a fatal condition leaves the pages as
// they were; the early return also drops any notes gathered until then. Indexing report.pages is
// in range because its size was the page count given to compute_labels.
void read_page_labels(const ObjectSource& source, const CompatDictionary& catalog, InspectionReport& report) {
    const auto* entry = catalog.get("PageLabels");
    if (!entry) return;
    std::vector<std::string> notes;
    auto labels = compute_labels(source, *entry, report.pages.size(), notes);
    if (!labels) {
        report.warnings.push_back(
            fmt::format("Page labels were skipped: {}; using physical page numbers.", labels.error()));
        return;
    }
    for (auto& [page, label] : *labels) report.pages[page].label = std::move(label);
    for (const auto& note : notes) report.warnings.push_back(fmt::format("Page labels: {}.", note));
}

}  // namespace leafmill::inspect
