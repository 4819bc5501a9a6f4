// The module that carries the compatibility library (qpdf), loaded on first use.
#include <map>
#include <mutex>
#include <unordered_set>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "inspect/compat_source.hpp"

namespace leafmill::inspect {
namespace {

// Serves a qpdf document's objects as this library's own value types. Objects are converted one at
// a time on request and kept, so the pointers handed out stay valid as long as the source lives.
class CompatSource final : public ObjectSource {
public:
    CompatSource(weft::SharedBuffer bytes, std::unique_ptr<QPDF> pdf);

    const CompatDictionary& trailer() const override { return trailer_; }
    ObjectResult<const CompatObject*> object(ObjectId id) const override;
    bool is_encrypted() const override;
    ObjectResult<FontMap> page_fonts(ObjectId page) const override;

private:
    struct IdLess {
        bool operator()(ObjectId a, ObjectId b) const {
            return a.number != b.number ? a.number < b.number : a.generation < b.generation;
        }
    };

    ObjectResult<const CompatObject*> stored(ObjectId id) const override;
    bool counts_successful_hops() const override { return false; }

    // The QPDF reads from this buffer without copying it. Members are destroyed in reverse order,
    // so declaring the buffer before pdf_ keeps the bytes alive until the library object is gone.
    weft::SharedBuffer bytes_;
    std::unique_ptr<QPDF> pdf_;
    CompatDictionary trailer_;
    bool library_encrypted_ = false;
    // The library's object table, each object converted on first use (none when that failed).
    mutable std::mutex mutex_;
    // A slot has three states: a null pointer means not tried yet, a pointer to an empty optional
    // means the conversion failed, and a pointer to a filled optional holds the object.
    mutable std::map<ObjectId, std::unique_ptr<std::optional<CompatObject>>, IdLess> table_;
};

// The number is shifted past the 16-bit generation, so two different ids never give the same
// 64-bit key: object 5 generation 2 becomes 5 * 65536 + 2 = 327682.
struct IdHash {
    std::size_t operator()(ObjectId id) const { return std::hash<std::uint64_t>()(std::uint64_t{id.number} << 16 | id.generation); }
};

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A name without its leading slash.
Bytes name_bytes(const std::string& name) {
    return name.empty() || name[0] != '/' ? bytes_of(name) : Bytes(name.begin() + 1, name.end());
}

std::optional<CompatObject> convert(QPDFObjectHandle handle, std::uint32_t depth, bool top);

// One value that cannot be converted fails the whole dictionary, so a caller never sees a
// dictionary with entries silently lost.
std::optional<CompatDictionary> convert_entries(QPDFObjectHandle dict, std::uint32_t depth) {
    CompatDictionary out;
    for (auto& [key, value] : dict.getDictAsMap()) {
        const Bytes name = name_bytes(key);
        // Skipped before conversion, so nothing inside it can exceed the depth limit or fail the
        // dictionary around it. Stream dictionaries pass through here too.
        if (bytes_text(name) == "PieceInfo") continue;
        auto converted = convert(value, depth + 1, false);
        if (!converted) return std::nullopt;
        out.entries.emplace_back(name, std::move(*converted));
    }
    return out;
}

// Indirect children become references, so one reference follower serves both back ends.
std::optional<CompatObject> convert(QPDFObjectHandle handle, std::uint32_t depth, bool top) {
    // Bounds the recursion through nested direct arrays and dictionaries. The empty result travels
    // up through every caller, so one value nested too deep makes the whole top-level object
    // unusable.
    if (depth > kMaxConversionDepth) return std::nullopt;
    // The object being fetched is itself indirect; without the top flag it would turn into a
    // reference to itself instead of its content.
    if (!top && handle.isIndirect()) {
        const QPDFObjGen og = handle.getObjGen();
        return CompatObject(ObjectId{static_cast<std::uint32_t>(og.getObj()), static_cast<std::uint16_t>(og.getGen())});
    }
    switch (handle.getTypeCode()) {
        case ::ot_boolean: return CompatObject(handle.getBoolValue());
        case ::ot_integer: return CompatObject(static_cast<std::int64_t>(handle.getIntValue()));
        case ::ot_real: return CompatObject(static_cast<float>(handle.getNumericValue()));
        case ::ot_name: return CompatObject(CompatName{name_bytes(handle.getName())});
        case ::ot_string: return CompatObject(CompatString{bytes_of(handle.getStringValue()), false});
        case ::ot_array: {
            CompatArray out;
            for (auto& element : handle.getArrayAsVector()) {
                auto converted = convert(element, depth + 1, false);
                if (!converted) return std::nullopt;
                out.push_back(std::move(*converted));
            }
            return CompatObject(std::move(out));
        }
        case ::ot_dictionary: {
            auto dict = convert_entries(handle, depth);
            if (!dict) return std::nullopt;
            return CompatObject(std::move(*dict));
        }
        case ::ot_stream: {
            auto dict = convert_entries(handle.getDict(), depth);
            if (!dict) return std::nullopt;
            CompatStream stream{std::move(*dict), {}};
            // The data is taken with its filters still applied, so the Filter entry in the
            // dictionary still describes the content.
            const auto data = handle.getRawStreamData();
            if (data && data->getSize() > 0) stream.content.assign(data->getBuffer(), data->getBuffer() + data->getSize());
            // Length is overwritten with the byte count really held, so a wrong or indirect Length
            // in the file does not reach readers.
            stream.dict.set(weft::to_bytes("Length"), CompatObject(static_cast<std::int64_t>(stream.content.size())));
            return CompatObject(std::move(stream));
        }
        // Null and the type codes not listed above become null rather than a failure, so the array
        // or dictionary holding them survives.
        default: return CompatObject(CompatNull{});
    }
}

// Any library call may throw; a throw makes the value unusable.
std::optional<CompatObject> convert_guarded(QPDFObjectHandle handle) {
    // Running out of memory is passed on, because it says nothing about the object; treating it as
    // a failed conversion would mark a good object as unusable for good.
    try {
        return convert(handle, 0, true);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        return std::nullopt;
    }
}

CompatSource::CompatSource(weft::SharedBuffer bytes, std::unique_ptr<QPDF> pdf) : bytes_(std::move(bytes)), pdf_(std::move(pdf)) {
    try {
        // Only the ids are entered here, with empty slots; no object is converted until stored()
        // is asked for it.
        for (const auto& [og, entry] : pdf_->getXRefTable())
            table_.emplace(ObjectId{static_cast<std::uint32_t>(og.getObj()), static_cast<std::uint16_t>(og.getGen())}, nullptr);
        library_encrypted_ = pdf_->isEncrypted();
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        // An unreadable table leaves the objects unserved.
    }
    std::optional<CompatObject> trailer;
    try {
        // getTrailer() runs before convert_guarded is entered, so its own throw needs this outer
        // try.
        trailer = convert_guarded(pdf_->getTrailer());
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        // An unreadable trailer reads as an empty one.
    }
    if (const auto* dict = trailer ? trailer->as<CompatDictionary>() : nullptr) trailer_ = *dict;
}

// Looks up one id without following references. The lock covers both the table and the calls into
// the QPDF, so two threads never convert at the same time.
ObjectResult<const CompatObject*> CompatSource::stored(ObjectId id) const {
    std::lock_guard lock(mutex_);
    const auto found = table_.find(id);
    // An id missing from the cross-reference table is refused without asking the library.
    if (found == table_.end()) return std::unexpected(ObjectError::not_found(id));
    auto& slot = found->second;
    if (!slot) {
        std::optional<CompatObject> converted;
        try {
            converted = convert_guarded(pdf_->getObject(static_cast<int>(id.number), id.generation));
        } catch (const std::bad_alloc&) {
            throw;
        } catch (...) {
        }
        // A failure is stored as well, so a broken object is tried only once. A bad_alloc leaves
        // before this line, and the slot stays null for a later attempt.
        slot = std::make_unique<std::optional<CompatObject>>(std::move(converted));
    }
    if (!*slot) return std::unexpected(ObjectError::not_found(id));
    // The pointer outlives the lock: a filled slot is never replaced or erased.
    return &**slot;
}

// Fetches the stored value, then follows it if it is itself a reference. The mutex is not
// recursive, but stored() has released it by the time resolve() runs.
ObjectResult<const CompatObject*> CompatSource::object(ObjectId id) const {
    const auto found = stored(id);
    if (!found) return found;
    const auto resolved = resolve(**found);
    if (!resolved) return std::unexpected(resolved.error());
    return resolved->object;
}

// The trailer test still answers when the library's own check threw in the constructor and left
// its flag false.
bool CompatSource::is_encrypted() const { return library_encrypted_ || trailer_.has("Encrypt"); }

// Collects resource dictionaries from the page up through its ancestors, nearest first, and adds
// their fonts in that order. A page that is not a dictionary gives an empty map, while a broken
// ancestor gives an error.
ObjectResult<FontMap> CompatSource::page_fonts(ObjectId page) const {
    FontMap fonts;
    const auto page_dict = dictionary(page);
    if (!page_dict) return fonts;
    std::vector<const CompatDictionary*> resources;
    if (const auto* entry = (*page_dict)->get("Resources")) {
        if (const auto* ref = entry->as<ObjectId>()) {
            if (const auto dict = dictionary(*ref)) resources.push_back(*dict);
        } else if (const auto* inline_dict = entry->as<CompatDictionary>()) {
            resources.push_back(inline_dict);
        }
    }
    std::unordered_set<ObjectId, IdHash> visited;
    const auto* parent = (*page_dict)->get("Parent");
    while (const auto* parent_id = parent ? parent->as<ObjectId>() : nullptr) {
        // Stops a Parent chain that loops. With A pointing to B and B back to A, the second visit
        // to A fails the insertion and ends the walk with an error.
        if (!visited.insert(*parent_id).second) return std::unexpected(ObjectError::of(ObjectError::Kind::RepeatedNode, *parent_id));
        const auto node = dictionary(*parent_id);
        if (!node) return std::unexpected(node.error());
        if (const auto* entry = (*node)->get("Resources"); entry && entry->as<ObjectId>())
            if (const auto dict = dictionary(*entry->as<ObjectId>())) resources.push_back(*dict);
        parent = (*node)->get("Parent");
    }
    for (const auto* dict : resources) add_fonts(*dict, fonts);
    return fonts;
}

}  // namespace
}  // namespace leafmill::inspect

// The error is the library's own text.
extern "C" __attribute__((visibility("default"))) leafmill::inspect::CompatLoad leafmill_compat_load(
    weft::SharedBuffer bytes, const std::optional<std::string>& password) {
    using leafmill::inspect::CompatSource;
    auto pdf = std::make_unique<QPDF>();
    pdf->setSuppressWarnings(true);
    // A null buffer is handed over as zero bytes of input, leaving it to the library to accept or
    // refuse it.
    const char* data = bytes ? reinterpret_cast<const char*>(bytes->data()) : "";
    const std::size_t size = bytes ? bytes->size() : 0;
    try {
        pdf->processMemoryFile("document", data, size, password ? password->c_str() : nullptr);
    } catch (const QPDFExc& e) {
        return std::unexpected(std::string(e.what()));
    }
    // The source takes the buffer along with the QPDF, which still reads from it when objects are
    // fetched later.
    return std::make_unique<CompatSource>(std::move(bytes), std::move(pdf));
}
