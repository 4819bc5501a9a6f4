/*
 * Follows indirect references through whichever back end a subclass provides, and builds the
 * catalog, page list and font lookups on top of that. resolve() loops over stored() until it
 * reaches a value that is not a reference, dictionary() adds a type check, and catalog() and
 * page_ids() go through dictionary(). Lookup errors travel up as ObjectError, except in page_ids()
 * and add_fonts(), which skip what they cannot read.
 */
#include "inspect/object_source.hpp"

#include <unordered_set>

#include "cos/text_string.hpp"
#include "pdf_limits.hpp"

namespace leafmill::inspect {
namespace {

constexpr std::uint32_t kMaxHops = 128;

}  // namespace

// A reference cycle ends at the hop bound with TooManyReferences. A value that is not a reference
// comes back as the caller's own object with no id, so that result lives no longer than the
// argument.
ObjectResult<Resolved> ObjectSource::resolve(const CompatObject& value) const {
    Resolved result{&value, std::nullopt};
    std::uint32_t hops = 0;
    while (const auto* ref = result.object->as<ObjectId>()) {
        // Tested before the lookup, so hop 129 fails without being looked up. The test after the
        // lookup makes hop 128 fail even if it found a plain value.
        if (!counts_successful_hops() && hops == kMaxHops) return std::unexpected(ObjectError::of(ObjectError::Kind::TooManyReferences));
        const auto found = stored(*ref);
        if (!found) return std::unexpected(found.error());
        ++hops;
        if (counts_successful_hops() && hops == kMaxHops) return std::unexpected(ObjectError::of(ObjectError::Kind::TooManyReferences));
        result = Resolved{*found, *ref};
    }
    return result;
}

ObjectResult<const CompatDictionary*> ObjectSource::dictionary(ObjectId id) const {
    const auto found = object(id);
    if (!found) return std::unexpected(found.error());
    const auto resolved = resolve(**found);
    if (!resolved) return std::unexpected(resolved.error());
    const auto* dict = resolved->object->as<CompatDictionary>();
    if (!dict) return std::unexpected(ObjectError::wrong_type("Dictionary", type_name(*resolved->object)));
    return dict;
}

ObjectResult<const CompatDictionary*> ObjectSource::catalog() const {
    const auto* root = trailer().get("Root");
    if (!root) return std::unexpected(ObjectError::missing_key("Root"));
    const auto* id = root->as<ObjectId>();
    if (!id) return std::unexpected(ObjectError::wrong_type("Reference", type_name(*root)));
    return dictionary(*id);
}

std::vector<ObjectId> ObjectSource::page_ids() const {
    std::vector<ObjectId> pages;
    const auto root = catalog();
    if (!root) return pages;
    const auto* pages_entry = (*root)->get("Pages");
    const auto* top = pages_entry ? pages_entry->as<ObjectId>() : nullptr;
    if (!top) return pages;
    std::vector<std::pair<ObjectId, std::size_t>> stack{{*top, 0}};
    IdSet visited;
    while (!stack.empty()) {
        const auto [id, depth] = stack.back();
        stack.pop_back();
        // The depth test comes first, so an id met too deep is not marked visited and can still be
        // reached by a shorter path. A page listed twice is reported once.
        if (depth > weft::kMaxPageTreeDepth || !visited.insert(id).second) continue;
        const auto node = dictionary(id);
        if (!node) continue;
        const auto* type = (*node)->get("Type");
        std::string_view kind;
        if (const auto* name = type ? type->as<CompatName>() : nullptr) {
            kind = bytes_text(name->bytes);
        } else if ((*node)->has("Linearized")) {
            kind = "Linearized";
        } else {
            continue;
        }
        if (kind == "Pages") {
            const auto* kids_entry = (*node)->get("Kids");
            if (!kids_entry) continue;
            const auto kids = resolve(*kids_entry);
            const auto* array = kids ? kids->object->as<CompatArray>() : nullptr;
            if (!array) continue;
            // Pushed last to first because the stack pops the newest entry: kids 4, 7, 9 are
            // visited as 4, 7, 9, which keeps pages in document order.
            for (auto kid = array->rbegin(); kid != array->rend(); ++kid)
                if (const auto* ref = kid->as<ObjectId>()) stack.emplace_back(*ref, depth + 1);
        } else if (kind == "Page") {
            pages.push_back(id);
            if (pages.size() == 0xFFFFFFFFu) break;
        }
    }
    return pages;
}

void ObjectSource::add_fonts(const CompatDictionary& resources, FontMap& fonts) const {
    const auto* font_entry = resources.get("Font");
    if (!font_entry) return;
    const auto font_dict = resolve(*font_entry);
    const auto* dict = font_dict ? font_dict->object->as<CompatDictionary>() : nullptr;
    if (!dict) return;
    for (const auto& [name, value] : dict->entries) {
        const auto font = resolve(value);
        const auto* font_dictionary = font ? font->object->as<CompatDictionary>() : nullptr;
        // A value that is no dictionary does not claim its name, so a later call can still supply
        // that font.
        if (font_dictionary) fonts.emplace(name, font_dictionary);
    }
}

const CompatObject& resolve_or_self(const ObjectSource& source, const CompatObject& value) {
    // A failed reference stays a reference, so a caller that then asks for an array or dictionary
    // gets null.
    const auto resolved = source.resolve(value);
    return resolved ? *resolved->object : value;
}

std::string decode_text_bytes(ByteSpan bytes) {
    const Bytes copy(bytes.begin(), bytes.end());
    return weft::decode_text_string(copy);
}

}  // namespace leafmill::inspect
