#pragma once
// The small typed readers every topic shares. None fails: a missing key, a failed resolve or a
// wrong type gives an absent result.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "inspect/page_lookup.hpp"

namespace leafmill::inspect {

struct OverBudget {};
// Absent, a text, or a value that was there but did not fit the budget.
using BudgetedText = std::variant<std::monostate, std::string, OverBudget>;

// A key's value with references followed (the value itself when following fails); null when missing.
const CompatObject* read_entry(const PageLookup& lookup, const CompatDictionary& dict, std::string_view key);
// The read value when it is a dictionary, or a stream's dictionary.
const CompatDictionary* read_dictionary_entry(const PageLookup& lookup, const CompatDictionary& dict, std::string_view key);
// An integer or a real as a 32-bit float.
std::optional<float> number_value(const CompatObject& value);
std::optional<std::string> read_name_entry(const PageLookup& lookup, const CompatDictionary& dict, std::string_view key);
std::optional<float> read_number_entry(const PageLookup& lookup, const CompatDictionary& dict, std::string_view key);
std::optional<std::string> read_text_entry(const PageLookup& lookup, const CompatDictionary& dict, std::string_view key);
BudgetedText read_budgeted_text(const PageLookup& lookup, const CompatDictionary& dict, std::string_view key,
                                std::uint64_t& budget);
// The budgeted text, or nothing when it is absent or over budget.
std::optional<std::string> budgeted_text(const PageLookup& lookup, const CompatDictionary& dict, std::string_view key,
                                         std::uint64_t& budget);
// The first `limit` qualifying extra entries of a document information dictionary, in its order.
std::vector<MetadataEntry> extra_info_entries(const PageLookup& lookup, const CompatDictionary& dict, std::size_t limit);
std::optional<ActionSummary> read_action(const PageLookup& lookup, const CompatDictionary& action, std::uint64_t& budget);

// The file named by a dictionary's F entry (an action's file specification); nothing for URLs.
std::optional<std::string> file_spec_name(const PageLookup& lookup, const CompatDictionary& dict);
std::optional<bool> new_window_flag(const PageLookup& lookup, const CompatDictionary& action);
// The elements at positions 2 to 5 of an explicit destination, each a number or absent.
std::array<std::optional<float>, 4> destination_numbers(const PageLookup& lookup, const CompatArray& elements);
std::optional<std::vector<float>> number_list(const PageLookup& lookup, const CompatDictionary& dict, std::string_view key);
// Groups of eight coordinates all present and finite as 32-bit floats; a short last group is dropped.
std::vector<Quad> finite_quads(const std::vector<std::optional<double>>& coordinates);
bool picture_image_flag(const PageLookup& lookup, const CompatDictionary& dict);
// Four numbers of an array of exactly four entries (unresolved; others count 0), normalised per
// axis with a NaN comparing as the first value; 0 0 0 0 otherwise.
Rect4 read_rect_entry(const CompatObject& value);
// x0 y0 x1 y1 ordered per axis, a NaN comparing as the first value.
Rect4 normalised_rect(const std::array<float, 4>& corners);

struct NameTreeEntry {
    std::string name;
    const CompatObject* value = nullptr;
};
// A name tree flattened in document order: each node's own pairs, then its kids'.
std::vector<NameTreeEntry> collect_name_tree(const PageLookup& lookup, const CompatDictionary& node,
                                             std::unordered_set<const CompatDictionary*>& visited, std::uint32_t depth,
                                             std::uint64_t& budget);

// Report list orders, both used with a stable sort.
bool annotation_order_less(const AnnotationRecord& a, const AnnotationRecord& b);
bool font_order_less(const FontReportEntry& a, const FontReportEntry& b);
// The IEEE 754 total order of 32-bit floats as a signed key.
std::int32_t float_total_order_key(float value);

}  // namespace leafmill::inspect
