#pragma once
// The inspection's one value model: what both object back ends hand out.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "cos/object.hpp"

namespace leafmill::inspect {

using weft::Bytes;
using weft::ByteSpan;
using weft::ObjectId;

struct CompatObject;

struct CompatNull {
    friend bool operator==(const CompatNull&, const CompatNull&) = default;
};
struct CompatName {
    Bytes bytes;
    friend bool operator==(const CompatName&, const CompatName&) = default;
};
struct CompatString {
    Bytes bytes;
    bool is_hex = false;
    friend bool operator==(const CompatString&, const CompatString&) = default;
};
using CompatArray = std::vector<CompatObject>;

// Entries in insertion order, each key once.
struct CompatDictionary {
    std::vector<std::pair<Bytes, CompatObject>> entries;

    const CompatObject* get(std::string_view key) const;
    bool has(std::string_view key) const { return get(key) != nullptr; }
    // Replaces the value of a present key in place, else appends.
    void set(Bytes key, CompatObject value);
    friend bool operator==(const CompatDictionary&, const CompatDictionary&);
};

// Content still encoded with the stream's filters (decrypted when the reader decrypted it).
struct CompatStream {
    CompatDictionary dict;
    Bytes content;
    friend bool operator==(const CompatStream&, const CompatStream&);
};

// The variant order is the type order of `type_name`.
using CompatValue = std::variant<CompatNull, bool, std::int64_t, float, CompatName, CompatString, CompatArray,
                                 CompatDictionary, CompatStream, ObjectId>;

struct CompatObject {
    CompatValue value;

    CompatObject() = default;
    template <class T>
        requires std::is_constructible_v<CompatValue, T&&> && (!std::is_same_v<std::remove_cvref_t<T>, CompatObject>)
    CompatObject(T&& v) : value(std::forward<T>(v)) {}

    template <class T>
    const T* as() const { return std::get_if<T>(&value); }
    bool is_null() const { return std::holds_alternative<CompatNull>(value); }
    friend bool operator==(const CompatObject&, const CompatObject&) = default;
};

inline bool operator==(const CompatDictionary& a, const CompatDictionary& b) { return a.entries == b.entries; }
inline bool operator==(const CompatStream& a, const CompatStream& b) { return a.dict == b.dict && a.content == b.content; }

// "Null", "Boolean", "Integer", "Real", "Name", "String", "Array", "Dictionary", "Stream", "Reference".
std::string_view type_name(const CompatObject& object);

// A dictionary, or a stream's dictionary; null for anything else.
const CompatDictionary* dictionary_of(const CompatObject& object);

std::string_view bytes_text(const Bytes& bytes);
bool name_is(const CompatObject* object, std::string_view name);

// Error of every fallible object access.
struct ObjectError {
    enum class Kind { NotFound, WrongType, MissingKey, TooManyReferences, RepeatedNode, DepthLimit };
    Kind kind = Kind::NotFound;
    ObjectId id;
    std::string expected;
    std::string found;  // WrongType: found type; MissingKey: the key

    static ObjectError not_found(ObjectId id) { return {Kind::NotFound, id, {}, {}}; }
    static ObjectError wrong_type(std::string_view expected, std::string_view found) {
        return {Kind::WrongType, {}, std::string(expected), std::string(found)};
    }
    static ObjectError missing_key(std::string_view key) { return {Kind::MissingKey, {}, {}, std::string(key)}; }
    static ObjectError of(Kind kind, ObjectId id = {}) { return {kind, id, {}, {}}; }
};

}  // namespace leafmill::inspect
