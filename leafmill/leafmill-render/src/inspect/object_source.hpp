#pragma once
// One object-access interface over the two back ends (the toolkit's own reader and the
// compatibility library); the whole inspection reads through it.
#include <expected>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "inspect/compat_object.hpp"

namespace leafmill::inspect {

template <class T>
using ObjectResult = std::expected<T, ObjectError>;

struct Resolved {
    const CompatObject* object = nullptr;
    std::optional<ObjectId> id;  // the last reference followed; absent when the value was none
};

struct BytesLess {
    bool operator()(const Bytes& a, const Bytes& b) const { return bytes_text(a) < bytes_text(b); }
};
// Font resource name to font dictionary, held by the source.
using FontMap = std::map<Bytes, const CompatDictionary*, BytesLess>;

struct ObjectIdHash {
    std::size_t operator()(ObjectId id) const noexcept {
        return std::hash<std::uint64_t>()(std::uint64_t{id.number} << 16 | id.generation);
    }
};
template <class V>
using IdMap = std::unordered_map<ObjectId, V, ObjectIdHash>;
using IdSet = std::unordered_set<ObjectId, ObjectIdHash>;

inline constexpr std::uint32_t kMaxConversionDepth = 128;

// Every reference handed out points into storage the source owns, at a fixed address for the
// source's lifetime (walks use those addresses as node identities).
class ObjectSource {
public:
    virtual ~ObjectSource() = default;

    virtual const CompatDictionary& trailer() const = 0;
    virtual ObjectResult<const CompatObject*> object(ObjectId id) const = 0;
    virtual bool is_encrypted() const = 0;
    ObjectResult<Resolved> resolve(const CompatObject& value) const;
    ObjectResult<const CompatDictionary*> dictionary(ObjectId id) const;
    ObjectResult<const CompatDictionary*> catalog() const;
    std::vector<ObjectId> page_ids() const;
    virtual ObjectResult<FontMap> page_fonts(ObjectId page) const = 0;

protected:
    // The object stored under the id, not followed.
    virtual ObjectResult<const CompatObject*> stored(ObjectId id) const = 0;
    // Reader: the 128th successful lookup fails. Compat: 128 lookups are followed, the 129th fails.
    virtual bool counts_successful_hops() const = 0;
    // Adds the font dictionaries of one resource dictionary; earlier names win.
    void add_fonts(const CompatDictionary& resources, FontMap& fonts) const;
};

// The value resolved, or the value itself when that fails.
const CompatObject& resolve_or_self(const ObjectSource& source, const CompatObject& value);
// A copy of the bytes decoded as a PDF text string.
std::string decode_text_bytes(ByteSpan bytes);

}  // namespace leafmill::inspect
