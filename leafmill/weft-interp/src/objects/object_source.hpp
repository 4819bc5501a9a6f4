#pragma once
// Reading values that may be indirect. Every handle keeps alive the object it was read from, so
// values taken out of a document's cache stay valid after the cache drops them.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cos/object.hpp"

namespace weft {

using ObjectRef = std::shared_ptr<const PdfObject>;

// Loads indirect objects by number; a failed load gives null.
class ObjectSource {
public:
    virtual ~ObjectSource() = default;
    virtual ObjectRef load(ObjectId id) const = 0;
};

// A handle on `value`, which lives inside the object `holder` keeps alive.
inline ObjectRef alias(const ObjectRef& holder, const PdfObject& value) { return ObjectRef(holder, &value); }

// Follows references (at most 32 in a chain); a reference that does not load, or a null handle,
// gives null.
ObjectRef resolve(const ObjectSource& source, ObjectRef value);
// The dictionary of a dictionary or a stream, else null.
const PdfDictionary* dictionary_of(const PdfObject* object);
// `key` of the dictionary (or stream dictionary) `holder`, references followed; null when absent.
ObjectRef entry(const ObjectSource& source, const ObjectRef& holder, std::string_view key);
// The same value as it stands, a reference not followed: for caches keyed by the object.
ObjectRef unresolved_entry(const ObjectRef& holder, std::string_view key);
// The number and generation of a reference as one key; nothing for a value that is no reference.
inline std::optional<std::uint64_t> object_key(const ObjectRef& value) {
    const auto* id = value ? value->as<ObjectId>() : nullptr;
    return id ? std::optional<std::uint64_t>(std::uint64_t(id->number) << 16 | id->generation) : std::nullopt;
}

std::optional<double> number_value(const PdfObject* object);
// The integer rule of the object layer, for a value that may be absent.
std::optional<std::int64_t> integer_of(const PdfObject* object);
const PdfName* name_value(const PdfObject* object);
bool is_name(const PdfObject* object, std::string_view text);
std::string name_text(const PdfObject* object);
// An array of numbers, references followed in the elements; nothing when any element is no number.
std::optional<std::vector<double>> number_array(const ObjectSource& source, const ObjectRef& value);
// A rectangle from an array of four numbers, normalised so that x0 <= x1 and y0 <= y1.
std::optional<struct Rect> rect_value(const ObjectSource& source, const ObjectRef& value);

}  // namespace weft
