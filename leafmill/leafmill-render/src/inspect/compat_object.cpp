/*
 * Lookup, update and type helpers for the value model. Dictionaries are plain entry lists searched
 * from the front, so a lookup costs time in proportion to their size.
 */
#include "inspect/compat_object.hpp"

namespace leafmill::inspect {

const CompatObject* CompatDictionary::get(std::string_view key) const {
    for (const auto& [k, v] : entries)
        if (bytes_text(k) == key) return &v;
    return nullptr;
}

void CompatDictionary::set(Bytes key, CompatObject value) {
    for (auto& [k, v] : entries)
        if (k == key) {
            v = std::move(value);
            return;
        }
    entries.emplace_back(std::move(key), std::move(value));
}

std::string_view type_name(const CompatObject& object) {
    // Indexed by the variant's position, so the table must follow the order of CompatValue's
    // alternatives: ObjectId is at index 9 and reads "Reference".
    static constexpr std::string_view kNames[] = {"Null",  "Boolean", "Integer",    "Real",   "Name",
                                                  "String", "Array",  "Dictionary", "Stream", "Reference"};
    return kNames[object.value.index()];
}

const CompatDictionary* dictionary_of(const CompatObject& object) {
    if (const auto* dict = object.as<CompatDictionary>()) return dict;
    if (const auto* stream = object.as<CompatStream>()) return &stream->dict;
    return nullptr;
}

// The view borrows the bytes without copying, so it must not outlive them or a change to them.
std::string_view bytes_text(const Bytes& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool name_is(const CompatObject* object, std::string_view name) {
    const auto* n = object ? object->as<CompatName>() : nullptr;
    return n && bytes_text(n->bytes) == name;
}

}  // namespace leafmill::inspect
