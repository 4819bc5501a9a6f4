/*
 * Walks the pages' annotation lists to link widgets, pages and form fields. Both cached maps come
 * from the same walk over each page's Annots, and are built when a lookup first needs them and
 * then kept in the PageLookup, which is why those lookups take it non-const. The climb from a
 * widget to its top field uses no map: it follows Parent references through the object source and
 * reads the caller's set of walked fields without changing it.
 */
#include "inspect/form_lookups.hpp"

#include "inspect/value_readers.hpp"

namespace leafmill::inspect {
namespace {

// Calls `visit(page index, Annots array)` for every page whose Annots resolves to an array.
template <class Visit>
void for_each_annots(const PageLookup& context, Visit visit) {
    for (std::uint64_t index = 0; index < context.page_ids.size(); ++index) {
        const auto page = context.source->dictionary(context.page_ids[index]);
        if (!page) continue;
        const auto* annots = (*page)->get("Annots");
        const auto* array = annots ? resolve_or_self(*context.source, *annots).as<CompatArray>() : nullptr;
        if (array) visit(index, *array);
    }
}

// Only widgets listed by reference and without a T of their own are entered. emplace leaves an
// existing key alone, so when two widgets name the same Parent the first one met stays.
IdMap<ObjectId> build_widget_by_parent(const PageLookup& context) {
    IdMap<ObjectId> widgets;
    for_each_annots(context, [&](std::uint64_t, const CompatArray& annots) {
        for (const auto& element : annots) {
            const auto* id = element.as<ObjectId>();
            const auto widget = id ? context.source->dictionary(*id) : ObjectResult<const CompatDictionary*>();
            if (!id || !widget || read_name_entry(context, **widget, "Subtype") != "Widget" || (*widget)->has("T")) continue;
            const auto* parent = (*widget)->get("Parent");
            if (const auto* parent_id = parent ? parent->as<ObjectId>() : nullptr) widgets.emplace(*parent_id, *id);
        }
    });
    return widgets;
}

// An annotation listed on pages 2 and 5 keeps page 2, since emplace does not overwrite. Direct
// annotations have no id and are left out.
IdMap<std::uint64_t> build_annotation_pages(const PageLookup& context) {
    IdMap<std::uint64_t> pages;
    for_each_annots(context, [&](std::uint64_t index, const CompatArray& annots) {
        for (const auto& element : annots)
            if (const auto* id = element.as<ObjectId>()) pages.emplace(*id, index);
    });
    return pages;
}

}  // namespace

std::optional<ObjectId> widget_for_field(PageLookup& context, const CompatObject& field) {
    const auto* id = field.as<ObjectId>();
    if (!id) return std::nullopt;
    if (!context.widget_by_parent) context.widget_by_parent = build_widget_by_parent(context);
    const auto found = context.widget_by_parent->find(*id);
    return found == context.widget_by_parent->end() ? std::nullopt : std::optional(found->second);
}

std::optional<std::uint64_t> annotation_page(PageLookup& context, ObjectId annotation) {
    if (!context.annotation_pages) context.annotation_pages = build_annotation_pages(context);
    const auto found = context.annotation_pages->find(annotation);
    return found == context.annotation_pages->end() ? std::nullopt : std::optional(found->second);
}

// Climbs one Parent reference at a time and returns the last id whose own Parent is missing, is
// not a reference or does not lead to a dictionary. A widget without a usable Parent is thus its
// own top field.
std::optional<ObjectId> root_field_of_widget(const PageLookup& context, ObjectId widget, const IdSet& walked) {
    IdSet chain{widget};
    ObjectId current = widget;
    while (true) {
        const auto stored = context.source->object(current);
        const auto* dict = stored ? dictionary_of(resolve_or_self(*context.source, **stored)) : nullptr;
        if (!dict) return std::nullopt;
        const auto* parent = dict->get("Parent");
        const auto* parent_id = parent ? parent->as<ObjectId>() : nullptr;
        if (!parent_id) break;
        const auto reached = context.source->resolve(*parent);
        if (!reached || !dictionary_of(*reached->object)) break;
        // The chain counts the widget itself, so a widget with 63 ancestors passes and a 64th
        // ancestor gives nothing. A failed insert means the id was already in the chain, that is,
        // a loop.
        if (!chain.insert(*parent_id).second || chain.size() > kMaxWidgetChainIds || walked.contains(*parent_id))
            return std::nullopt;
        current = *parent_id;
    }
    // The loop tests only parents against the walked set; this covers a widget that never climbed.
    if (walked.contains(current)) return std::nullopt;
    return current;
}

}  // namespace leafmill::inspect
