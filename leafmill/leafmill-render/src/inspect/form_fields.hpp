#pragma once
// The form-field tree as report records: qualified names, kinds, values, widget, page and actions,
// read without looping and within the lookup's text budget.
#include "inspect/page_lookup.hpp"

namespace leafmill::inspect {

inline constexpr std::uint32_t kMaxFieldDepth = 32;

// What a field hands to its kids.
struct FieldInheritance {
    std::optional<std::string> field_type;
    std::string parent_name;
    std::optional<std::int64_t> flags;
};

// Shared by every walk of one inspection.
struct FieldWalkState {
    std::vector<ObjectId> path;  // the ancestors of the node in hand
    IdSet walked;                // every field entered
    IdSet roots;                 // the references listed in the form's Fields
};

void inspect_form_fields(PageLookup& context, const CompatObject& node, const FieldInheritance& inheritance,
                         std::vector<FormFieldRecord>& records, FieldWalkState& state, std::uint32_t depth);

}  // namespace leafmill::inspect
