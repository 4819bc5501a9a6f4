/*
 * Walks a form's field tree downwards from one node and appends a record for each field found.
 * Name prefix, type and flags are handed from parent to child, and a node with child fields gets
 * its own record only when it also has bare widget kids. The walk state is shared by the whole
 * recursion: the nodes already walked, the path of ancestors and the listed roots. Text is charged
 * to the context's budget; where a name no longer fits, the subtree is dropped and only searched
 * for actions.
 */
#include "inspect/form_fields.hpp"

#include <algorithm>
#include <cmath>
#include <ranges>

#include "inspect/form_lookups.hpp"
#include "inspect/text_values.hpp"
#include "inspect/value_readers.hpp"

namespace leafmill::inspect {
namespace {

constexpr std::size_t kMaxParentChainIds = 65;
constexpr std::string_view kEllipsis = "\u2026";

using Kids = std::vector<const CompatObject*>;

const CompatDictionary* resolved_dictionary(const PageLookup& context, const CompatObject& value) {
    return dictionary_of(resolve_or_self(*context.source, value));
}

// A plain dictionary (not a stream's) with an S entry.
bool is_action(const PageLookup& context, const CompatObject& value) {
    const auto* dict = resolve_or_self(*context.source, value).as<CompatDictionary>();
    return dict && dict->has("S");
}

// A may be an action itself, while AA maps events to actions, so both a dictionary's own S and the
// S of its direct values are checked, as are array items. The search stops at that level and
// follows no further links.
bool has_action_entries(const PageLookup& context, const CompatDictionary& dict) {
    for (const auto* key : {"A", "AA"}) {
        const auto* value = read_entry(context, dict, key);
        if (!value) continue;
        if (const auto* entry = value->as<CompatDictionary>()) {
            if (entry->has("S")) return true;
            if (std::ranges::any_of(entry->entries, [&](const auto& e) { return is_action(context, e.second); })) return true;
        } else if (const auto* array = value->as<CompatArray>()) {
            if (std::ranges::any_of(*array, [&](const auto& e) { return is_action(context, e); })) return true;
        }
    }
    return false;
}

bool any_has_action_entries(const PageLookup& context, const Kids& kids) {
    return std::ranges::any_of(kids, [&](const CompatObject* kid) {
        const auto* dict = resolved_dictionary(context, *kid);
        return dict && has_action_entries(context, *dict);
    });
}

// `seen` holds the smallest depth at which each referenced node was visited. A visit at the same
// or a greater depth can reach nothing new and ends, which also breaks loops. A visit at a smaller
// depth searches again, because the depth limit now lies further down: a node first met at depth 5
// and then at 2 can be followed three levels more.
bool subtree_has_actions(const PageLookup& context, const CompatObject& node, std::uint32_t depth,
                         IdMap<std::uint32_t>& seen) {
    if (depth > kMaxFieldDepth) return false;
    if (const auto* id = node.as<ObjectId>()) {
        const auto [at, inserted] = seen.emplace(*id, depth);
        if (!inserted && at->second <= depth) return false;
        at->second = depth;
    }
    const auto* dict = resolved_dictionary(context, node);
    if (!dict) return false;
    if (has_action_entries(context, *dict)) return true;
    const auto* kids = read_entry(context, *dict, "Kids");
    const auto* array = kids ? kids->as<CompatArray>() : nullptr;
    return array && std::ranges::any_of(*array, [&](const auto& kid) { return subtree_has_actions(context, kid, depth + 1, seen); });
}

// Dropped nodes get no record, so their actions would otherwise go unnoticed; the context's flag
// keeps that one fact. It is only ever set here, not cleared.
void note_cut_off_actions(PageLookup& context, const CompatObject& node) {
    IdMap<std::uint32_t> seen;
    if (subtree_has_actions(context, node, 0, seen)) context.javascript_seen = true;
}

// A T entry is what separates a child field from a kid that is merely a widget of its parent.
bool is_child_field(const PageLookup& context, const CompatObject& kid) {
    const auto* dict = resolved_dictionary(context, kid);
    return dict && dict->has("T");
}

bool is_widget_only_kid(const PageLookup& context, const CompatObject& kid) {
    const auto* dict = resolved_dictionary(context, kid);
    return dict && !dict->has("T") && read_name_entry(context, *dict, "Subtype") == "Widget";
}

// Only a reference counts: a Parent written as a direct dictionary has no id to compare and is
// treated as absent.
std::optional<ObjectId> parent_reference(const PageLookup& context, const CompatObject& kid) {
    const auto* dict = resolved_dictionary(context, kid);
    const auto* parent = dict ? dict->get("Parent") : nullptr;
    return parent && parent->as<ObjectId>() ? std::optional(*parent->as<ObjectId>()) : std::nullopt;
}

bool keep_child_field(const PageLookup& context, const CompatObject& kid, const std::optional<ObjectId>& node_id,
                      const FieldWalkState& state) {
    const auto* id = kid.as<ObjectId>();
    // A direct kid has no id, so it can be neither an ancestor nor a listed root.
    if (!id) return true;
    // The node is compared separately because it joins the path only after its kids have been
    // filtered. Without this test a kid that points back up would be taken for a child.
    if (*id == node_id || std::ranges::find(state.path, *id) != state.path.end()) return false;
    if (state.roots.empty() || !state.roots.contains(*id)) return true;
    // A listed root is read under this node only when it names this node as its parent.
    return node_id && parent_reference(context, kid) == node_id;
}

// The names up a Parent chain, top-most first; empty when a link does not lead to a dictionary.
std::string chain_prefix(const PageLookup& context, ObjectId start) {
    IdSet seen;
    std::vector<std::string> names;
    ObjectId current = start;
    // Stops at a repeated id or after 65 nodes, and the names gathered so far still form the
    // prefix. A link to something that is not a dictionary discards them all.
    while (seen.size() < kMaxParentChainIds && seen.insert(current).second) {
        const auto* dict = resolved_dictionary(context, CompatObject(current));
        if (!dict) return {};
        if (auto name = read_text_entry(context, *dict, "T")) names.push_back(std::move(*name));
        const auto* parent = dict->get("Parent");
        if (!parent || !parent->as<ObjectId>()) break;
        current = *parent->as<ObjectId>();
    }
    std::string prefix;
    for (const auto& name : names | std::views::reverse) prefix += (prefix.empty() ? "" : ".") + name;
    return prefix;
}

// The kid's own Parent decides. If it names this node, the kid takes the qualified name; if it
// names another, the prefix is rebuilt from that chain. A kid without a Parent reference gets the
// qualified name only under a node that has no id, and otherwise starts with an empty prefix.
std::string kid_name_prefix(const PageLookup& context, const CompatObject& kid, const std::optional<ObjectId>& node_id,
                            const std::string& qualified) {
    if (const auto parent = parent_reference(context, kid)) return *parent == node_id ? qualified : chain_prefix(context, *parent);
    return node_id ? std::string() : qualified;
}

FormFieldKind field_kind(const std::optional<std::string>& type, std::int64_t flags) {
    if (type == "Tx") return FormFieldKind::Text;
    if (type == "Ch") return flags & 131'072 ? FormFieldKind::ComboBox : FormFieldKind::ListBox;
    if (type == "Btn") {
        // Push button is tested before radio button, so a field with both bits set is a push
        // button.
        if (flags & 65'536) return FormFieldKind::PushButton;
        return flags & 32'768 ? FormFieldKind::RadioButton : FormFieldKind::CheckBox;
    }
    if (type == "Sig") return FormFieldKind::Signature;
    return FormFieldKind::Unrecognized;
}

std::optional<std::string> budgeted_value_text(const CompatObject& value, std::uint64_t& budget) {
    if (const auto* name = value.as<CompatName>()) return budgeted_name_text(name->bytes, budget);
    if (const auto* string = value.as<CompatString>()) return budgeted_string_text(string->bytes, budget);
    return std::nullopt;
}

// The items joined with ", "; a list cut short by the budget ends in "…".
std::string list_value(const PageLookup& context, const CompatArray& elements, std::uint64_t& budget) {
    std::vector<std::string> items;
    bool truncated = false;
    for (const auto& element : elements) {
        const auto& value = resolve_or_self(*context.source, element);
        // Other types are skipped before the text is read, so a missing text below means the
        // budget ran out and not that the item was no text.
        if (!value.as<CompatName>() && !value.as<CompatString>()) continue;
        auto text = budgeted_value_text(value, budget);
        if (!text) {
            truncated = true;
            // The loop goes on after a cut, so a later item may still be added if it fits what is
            // left.
            continue;
        }
        if (!items.empty()) {
            // The separator is charged as 2 bytes. When it does not fit, the item is dropped
            // although its text was already charged, and the rest of the budget is given up.
            if (budget < 2) {
                budget = 0;
                truncated = true;
                continue;
            }
            budget -= 2;
        }
        items.push_back(std::move(*text));
    }
    std::string joined;
    for (std::size_t i = 0; i < items.size(); ++i) joined += (i == 0 ? "" : ", ") + items[i];
    if (truncated) {
        // 5 is the separator's 2 bytes plus the 3 bytes of "…" in UTF-8. The marker is written
        // even when the budget cannot cover it, with the charge stopping at zero. Items "A" and
        // "B" followed by a cut give "A, B, …".
        budget = saturating_sub(budget, 5);
        if (!joined.empty()) joined += ", ";
        joined += kEllipsis;
    }
    return joined;
}

std::optional<std::string> field_value(const PageLookup& context, const CompatDictionary& dict,
                                       const std::optional<std::string>& type, std::uint64_t& budget) {
    const auto* value = read_entry(context, dict, "V");
    if (!value) return std::nullopt;
    if (const auto* array = value->as<CompatArray>()) return list_value(context, *array, budget);
    // A signature's V is a dictionary and has no text to show, so its presence alone reads as
    // "signed"; for other types a dictionary gives no value.
    if (value->as<CompatDictionary>()) return type == "Sig" ? std::optional<std::string>("signed") : std::nullopt;
    return budgeted_value_text(*value, budget);
}

// Per axis, minimum and maximum with a NaN giving way to the other value.
Rect4 field_rect(const CompatObject& value) {
    const auto* array = value.as<CompatArray>();
    // Anything but four elements gives the default rectangle. With four, the corners may come in
    // any order: 100 700 50 720 becomes 50 700 100 720.
    if (!array || array->size() != 4) return Rect4{};
    std::array<float, 4> v{};
    for (std::size_t i = 0; i < 4; ++i) v[i] = number_value((*array)[i]).value_or(0.0f);
    return Rect4{std::fmin(v[0], v[2]), std::fmin(v[1], v[3]), std::fmax(v[0], v[2]), std::fmax(v[1], v[3])};
}

struct Widget {
    const CompatDictionary* dict = nullptr;
    std::optional<ObjectId> looked_up;  // the widget found through the page lookup
};

// Tries the sources from the surest down: a kid marked as Widget, the field itself when it has a
// Rect (field and widget merged in one dictionary), the first other kid whatever its subtype, and
// last the page lookup. Only that last step fills `looked_up`.
Widget find_widget(PageLookup& context, const CompatObject& node, const CompatDictionary& dict, const Kids& other_kids) {
    for (const auto* kid : other_kids) {
        const auto* kid_dict = resolved_dictionary(context, *kid);
        if (kid_dict && read_name_entry(context, *kid_dict, "Subtype") == "Widget") return {kid_dict, std::nullopt};
    }
    if (dict.has("Rect")) return {&dict, std::nullopt};
    if (!other_kids.empty()) return {resolved_dictionary(context, *other_kids.front()), std::nullopt};
    const auto id = widget_for_field(context, node);
    if (!id) return {};
    const auto found = context.source->dictionary(*id);
    return {found ? *found : nullptr, id};
}

// The widget's own P wins when it leads to a page. Otherwise the lowest page that lists the field
// or one of its kids is taken, so a field shown on pages 4 and 2 reports 2. The widget found by
// lookup is the last resort.
std::optional<std::uint64_t> field_page(PageLookup& context, const CompatObject& node, const Kids& kids,
                                        const Kids& other_kids, const Widget& widget) {
    if (widget.dict)
        if (const auto* p = widget.dict->get("P"))
            if (auto page = page_index_of(context, *p)) return page;
    std::optional<std::uint64_t> lowest;
    const auto consider = [&](const CompatObject& candidate) {
        // Page membership is looked up by id, so direct objects cannot take part.
        if (const auto* id = candidate.as<ObjectId>())
            if (const auto page = annotation_page(context, *id); page && (!lowest || *page < *lowest)) lowest = page;
    };
    consider(node);
    for (const auto* kid : kids) consider(*kid);
    if (lowest) return lowest;
    if (other_kids.empty() && widget.looked_up) return annotation_page(context, *widget.looked_up);
    return std::nullopt;
}

FormFieldRecord make_record(PageLookup& context, const CompatObject& node, const CompatDictionary& dict, const Kids& kids,
                            const std::string& name, const std::optional<std::string>& type, std::optional<std::int64_t> flags) {
    FormFieldRecord record;
    record.name = name;
    record.kind = field_kind(type, flags.value_or(0));
    // Read before the tooltip, so the value has first claim on a short budget.
    record.value = field_value(context, dict, type, context.text_budget);
    Kids other_kids;
    // Kids that are fields themselves can still be here when the walk refused all of them. They
    // are kept out of the widget choice but still count for the page and the actions.
    std::ranges::copy_if(kids, std::back_inserter(other_kids), [&](const CompatObject* kid) { return !is_child_field(context, *kid); });
    const auto widget = find_widget(context, node, dict, other_kids);
    record.page = field_page(context, node, kids, other_kids, widget);
    record.has_actions = has_action_entries(context, dict) || (widget.dict && has_action_entries(context, *widget.dict)) ||
                         any_has_action_entries(context, kids);
    if (widget.dict && widget.dict->has("Rect")) record.rect = field_rect(*read_entry(context, *widget.dict, "Rect"));
    record.tooltip = budgeted_text(context, dict, "TU", context.text_budget);
    return record;
}

// A node without a T adds no step to the name and passes on its parent's: "a" with T "b" gives
// "a.b", and without T stays "a".
std::string qualified_name(const std::optional<std::string>& partial, const std::string& parent_name) {
    if (partial && !parent_name.empty()) return parent_name + "." + *partial;
    return partial ? *partial : parent_name;
}

}  // namespace

void inspect_form_fields(PageLookup& context, const CompatObject& node, const FieldInheritance& inheritance,
                         std::vector<FormFieldRecord>& records, FieldWalkState& state, std::uint32_t depth) {
    if (depth > kMaxFieldDepth) return;
    const auto* node_ref = node.as<ObjectId>();
    const std::optional<ObjectId> node_id = node_ref ? std::optional(*node_ref) : std::nullopt;
    // Each referenced node is walked once in the whole walk, so a kid shared by two parents is
    // recorded under the first to reach it. Direct nodes have no id and are bounded by the depth
    // limit alone.
    if (node_id && !state.walked.insert(*node_id).second) return;
    const auto* dict = resolved_dictionary(context, node);
    if (!dict) return;
    Kids kids;
    // The list points into the Kids array instead of copying it, so that array must stay in place
    // until the record is made.
    if (const auto* value = read_entry(context, *dict, "Kids"); value && value->as<CompatArray>())
        for (const auto& kid : *value->as<CompatArray>()) kids.push_back(&kid);

    auto partial = read_budgeted_text(context, *dict, "T", context.text_budget);
    // A missing T is normal and lets the walk go on; only a T that exceeds the budget ends it for
    // this subtree.
    if (std::holds_alternative<OverBudget>(partial)) return note_cut_off_actions(context, node);
    auto* partial_text = std::get_if<std::string>(&partial);
    const std::string name = qualified_name(partial_text ? std::optional(*partial_text) : std::nullopt, inheritance.parent_name);
    if (!name.empty()) {
        // The full name is charged on top of T, because each descendant repeats its ancestors'
        // names: a 1,000-byte parent name above 500 fields adds 500,000 bytes.
        if (context.text_budget < name.size()) return note_cut_off_actions(context, node);
        context.text_budget -= name.size();
    }
    auto type = inheritance.field_type;
    if (auto own = read_name_entry(context, *dict, "FT")) type = std::move(own);
    auto flags = inheritance.flags;
    // The node's own flags replace the inherited ones as a whole; the bits are not merged.
    if (const auto* ff = dict->get("Ff"); ff && ff->as<std::int64_t>()) flags = *ff->as<std::int64_t>();

    Kids kept;
    for (const auto* kid : kids)
        if (is_child_field(context, *kid) && keep_child_field(context, *kid, node_id, state)) kept.push_back(kid);
    if (!kept.empty()) {
        // Pushed only around the recursion and popped right after, so the path holds exactly the
        // referenced ancestors of the node being walked.
        if (node_id) state.path.push_back(*node_id);
        for (const auto* kid : kept)
            inspect_form_fields(context, *kid, {type, kid_name_prefix(context, *kid, node_id, name), flags}, records, state, depth + 1);
        if (node_id) state.path.pop_back();
        // The child fields have been walked, so only bare widgets may remain to speak for this
        // node. With none left it is a pure grouping node and gets no record; otherwise its record
        // follows those of its children.
        std::erase_if(kids, [&](const CompatObject* kid) { return !is_widget_only_kid(context, *kid); });
        if (kids.empty()) return;
    }
    records.push_back(make_record(context, node, *dict, kids, name, type, flags));
}

}  // namespace leafmill::inspect
