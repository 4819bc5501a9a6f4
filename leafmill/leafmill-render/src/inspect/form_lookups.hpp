#pragma once
// From the pages' annotation lists back to form fields: a field's widget, an annotation's page,
// and the top field above a widget. The two maps are built once per inspection, on first use.
#include "inspect/page_lookup.hpp"

namespace leafmill::inspect {

inline constexpr std::size_t kMaxWidgetChainIds = 64;

// The first widget (page order, then Annots order) whose Parent is `field`; nothing for a direct object.
std::optional<ObjectId> widget_for_field(PageLookup& context, const CompatObject& field);
// The first page whose Annots lists the annotation.
std::optional<std::uint64_t> annotation_page(PageLookup& context, ObjectId annotation);
// The top field above a widget, or nothing when the chain loops, passes 64 ids or meets a field
// the walk has already read.
std::optional<ObjectId> root_field_of_widget(const PageLookup& context, ObjectId widget, const IdSet& walked);

}  // namespace leafmill::inspect
