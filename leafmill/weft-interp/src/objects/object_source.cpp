/*
 * Reads typed values out of parsed objects, following references on the way. A lookup by key finds
 * the value in the holder's dictionary, then passes it through resolve. The readers of single
 * values take the bare pointer and accept null, so a lookup that finds nothing can go straight
 * into them.
 */
#include "objects/object_source.hpp"

#include <algorithm>
#include <cmath>

#include "geometry/matrix.hpp"

namespace weft {

ObjectRef resolve(const ObjectSource& source, ObjectRef value) {
    for (int hops = 0; value && hops < 32; ++hops) {
        const auto* id = value->as<ObjectId>();
        if (!id) return value;
        value = source.load(*id);
    }
    // The 32nd load may have reached a real value, so only what is still a reference becomes null.
    // An object 5 that holds `5 0 R` ends here instead of looping for ever.
    return value && value->as<ObjectId>() ? nullptr : value;
}

const PdfDictionary* dictionary_of(const PdfObject* object) {
    if (!object) return nullptr;
    if (const auto* dict = object->as<PdfDictionary>()) return dict;
    if (const auto* stream = object->as<PdfStream>()) return &stream->dict;
    return nullptr;
}

ObjectRef unresolved_entry(const ObjectRef& holder, std::string_view key) {
    const auto* dict = dictionary_of(holder.get());
    const auto* value = dict ? dict->get(key) : nullptr;
    return value ? alias(holder, *value) : nullptr;
}

ObjectRef entry(const ObjectSource& source, const ObjectRef& holder, std::string_view key) {
    return resolve(source, unresolved_entry(holder, key));
}

std::optional<double> number_value(const PdfObject* object) {
    if (!object) return std::nullopt;
    // Integers and reals are held as different types; `12` and `12.0` both come out as 12.0.
    if (const auto* i = object->as<std::int64_t>()) return static_cast<double>(*i);
    if (const auto* r = object->as<double>()) return *r;
    return std::nullopt;
}

std::optional<std::int64_t> integer_of(const PdfObject* object) {
    return object ? integer_value(*object) : std::nullopt;
}

const PdfName* name_value(const PdfObject* object) { return object ? object->as<PdfName>() : nullptr; }

bool is_name(const PdfObject* object, std::string_view text) {
    const auto* name = name_value(object);
    return name && as_text(name->bytes) == text;
}

std::string name_text(const PdfObject* object) {
    const auto* name = name_value(object);
    return name ? std::string(as_text(name->bytes)) : std::string();
}

std::optional<std::vector<double>> number_array(const ObjectSource& source, const ObjectRef& value) {
    const auto* array = value ? value->as<PdfArray>() : nullptr;
    if (!array) return std::nullopt;
    std::vector<double> out;
    out.reserve(array->size());
    for (const auto& element : *array) {
        const auto resolved = resolve(source, alias(value, element));
        const auto number = number_value(resolved.get());
        // One bad element drops the whole array, since skipping it would shift the later numbers.
        // An empty array still gives a vector, so callers check the size.
        if (!number) return std::nullopt;
        out.push_back(*number);
    }
    return out;
}

std::optional<Rect> rect_value(const ObjectSource& source, const ObjectRef& value) {
    const auto numbers = number_array(source, value);
    if (!numbers || numbers->size() != 4) return std::nullopt;
    const auto& n = *numbers;
    // Opposite corners may come in either order: [200 300 0 100] gives 0, 100, 200, 300.
    return Rect{std::fmin(n[0], n[2]), std::fmin(n[1], n[3]), std::fmax(n[0], n[2]), std::fmax(n[1], n[3])};
}

}  // namespace weft
