/*
 * Serves the inspection's objects from the toolkit's own parsed document. ReaderSource::create
 * converts the trailer and sets up one empty slot per cross-reference number. stored finds the
 * slot by binary search and has fill load and convert the object on first use, after which callers
 * share a pointer into the slot. convert_object and convert_dictionary call each other to copy
 * nested values, with a depth limit to stop runaway recursion. page_fonts uses the same lookup to
 * gather fonts along a page's chain of parents.
 */
#include "inspect/reader_source.hpp"

#include <algorithm>
#include <unordered_set>

#include "cos/document/objects.hpp"
#include "cos/document/xref.hpp"

namespace leafmill::inspect {
namespace {

// Counts the page itself too, so the climb fails at the 101st node.
constexpr std::size_t kMaxFontAncestors = 100;

}  // namespace

// Values are converted one level deeper than the dictionary. A single value that fails makes the
// whole dictionary fail, and through it the object that holds it.
ObjectResult<CompatDictionary> convert_dictionary(const weft::PdfDictionary& dict, std::uint32_t depth) {
    CompatDictionary out;
    out.entries.reserve(dict.entries.size());
    for (const auto& entry : dict.entries) {
        // Private application data, often large, that nothing reads.
        if (bytes_text(entry.key) == "PieceInfo") continue;
        auto value = convert_object(entry.value, depth + 1);
        if (!value) return std::unexpected(value.error());
        // The reader's dictionary already holds each key once (first position, last value).
        out.entries.emplace_back(entry.key, std::move(*value));
    }
    return out;
}

// The limit is tested on entry, before any nested value is touched. Because the visitor ends in a
// static_assert, a new alternative in the reader's variant stops the build until it is handled
// here.
ObjectResult<CompatObject> convert_object(const weft::PdfObject& object, std::uint32_t depth) {
    if (depth > kMaxConversionDepth) return std::unexpected(ObjectError::of(ObjectError::Kind::DepthLimit));
    return std::visit(
        [&](const auto& v) -> ObjectResult<CompatObject> {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, weft::PdfNull>) {
                return CompatObject(CompatNull{});
            } else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::int64_t> || std::is_same_v<T, ObjectId>) {
                return CompatObject(v);
            } else if constexpr (std::is_same_v<T, double>) {
                // The inspection's model holds reals as float, so precision beyond that is lost
                // here.
                return CompatObject(static_cast<float>(v));
            } else if constexpr (std::is_same_v<T, weft::PdfString>) {
                return CompatObject(CompatString{v.bytes, v.is_hex});
            } else if constexpr (std::is_same_v<T, weft::PdfName>) {
                return CompatObject(CompatName{v.bytes});
            } else if constexpr (std::is_same_v<T, weft::PdfArray>) {
                CompatArray out;
                out.reserve(v.size());
                for (const auto& element : v) {
                    auto converted = convert_object(element, depth + 1);
                    if (!converted) return std::unexpected(converted.error());
                    out.push_back(std::move(*converted));
                }
                return CompatObject(std::move(out));
            } else if constexpr (std::is_same_v<T, weft::PdfDictionary>) {
                // Passed at the same depth, since convert_dictionary adds the level for its values
                // itself.
                auto dict = convert_dictionary(v, depth);
                if (!dict) return std::unexpected(dict.error());
                return CompatObject(std::move(*dict));
            } else {
                static_assert(std::is_same_v<T, weft::PdfStream>);
                auto dict = convert_dictionary(v.dict, depth);
                if (!dict) return std::unexpected(dict.error());
                CompatStream stream{std::move(*dict), {}};
                // The data as loaded (decrypted, still encoded); a window outside it reads as empty.
                const ByteSpan data = v.buffer ? ByteSpan(*v.buffer) : ByteSpan();
                if (v.data_start <= v.data_end && v.data_end <= data.size())
                    stream.content.assign(data.begin() + v.data_start, data.begin() + v.data_end);
                // Length is overwritten with the number of bytes actually copied, so it agrees
                // with the content even when the window was invalid and the content is empty.
                stream.dict.set(weft::to_bytes("Length"), CompatObject(static_cast<std::int64_t>(stream.content.size())));
                return CompatObject(std::move(stream));
            }
        },
        object.value);
}

// The numbers are taken before the document pointer is moved into the new object. Plain new is
// used because the constructor is private and make_unique could not reach it.
ObjectResult<std::unique_ptr<ReaderSource>> ReaderSource::create(std::shared_ptr<const weft::PdfDocument> document) {
    auto trailer = convert_dictionary(document->trailer, 0);
    if (!trailer) return std::unexpected(trailer.error());
    const auto numbers = weft::xref_object_numbers(*document->xref_index, document->bytes());
    return std::unique_ptr<ReaderSource>(new ReaderSource(std::move(document), std::move(*trailer), numbers));
}

// The slots keep the order of the numbers given, which must be ascending for the binary search in
// stored. They form an array of fixed size because a once_flag can be neither copied nor moved,
// and so pointers to converted objects stay valid as long as the source lives.
ReaderSource::ReaderSource(std::shared_ptr<const weft::PdfDocument> document, CompatDictionary trailer,
                           const std::vector<std::uint32_t>& numbers)
    : document_(std::move(document)), trailer_(std::move(trailer)), slot_count_(numbers.size()),
      slots_(std::make_unique<Slot[]>(numbers.size())) {
    for (std::size_t i = 0; i < numbers.size(); ++i) slots_[i].number = numbers[i];
}

bool ReaderSource::is_encrypted() const { return document_->security_handler != nullptr || trailer_.has("Encrypt"); }

// The once_flag lets several threads ask for the same object while one converts it and the others
// wait. A failed load or conversion also uses up the flag: the slot stays empty, later calls do
// not retry, and conversion_failed reports it for the whole source.
void ReaderSource::fill(Slot& slot) const {
    std::call_once(slot.once, [&] {
        const auto loaded = weft::load_object(*document_, slot.number);
        if (loaded) {
            auto converted = convert_object(**loaded, 0);
            if (converted) {
                slot.object = std::move(*converted);
                return;
            }
        }
        conversion_failed_ = true;
    });
}

ObjectResult<const CompatObject*> ReaderSource::stored(ObjectId id) const {
    Slot* const begin = slots_.get();
    Slot* const end = begin + slot_count_;
    Slot* const slot = std::lower_bound(begin, end, id.number, [](const Slot& s, std::uint32_t n) { return s.number < n; });
    if (slot == end || slot->number != id.number) return std::unexpected(ObjectError::not_found(id));
    const auto entry = weft::xref_lookup(*document_->xref_index, id.number, document_->bytes());
    // Objects in object streams, and numbers without an entry, are expected to have generation 0.
    // A reference with generation 1 to a compressed object is therefore not found, and the test
    // comes before fill so that a mismatch loads nothing.
    const std::uint16_t expected = entry && !entry->is_compressed() ? entry->gen16() : 0;
    if (expected != id.generation) return std::unexpected(ObjectError::not_found(id));
    fill(*slot);
    // An object that failed to load or convert looks to the caller like one that does not exist.
    if (!slot->object) return std::unexpected(ObjectError::not_found(id));
    return &*slot->object;
}

// Climbs from the page through its Parent references, collecting resource dictionaries with the
// page's own first. A repeated node, too long a chain or an unreadable node fails the call, while
// a Resources reference that cannot be read is merely skipped.
ObjectResult<FontMap> ReaderSource::page_fonts(ObjectId page) const {
    IdSet visited;
    std::vector<const CompatDictionary*> resources;
    ObjectId current = page;
    while (true) {
        if (!visited.insert(current).second) return std::unexpected(ObjectError::of(ObjectError::Kind::RepeatedNode, current));
        if (visited.size() > kMaxFontAncestors) return std::unexpected(ObjectError::of(ObjectError::Kind::DepthLimit));
        const auto node = dictionary(current);
        if (!node) return std::unexpected(node.error());
        if (const auto* entry = (*node)->get("Resources")) {
            if (const auto* ref = entry->as<ObjectId>()) {
                // A referenced dictionary counts at any level, but one written inline counts for
                // the page itself alone; inline resources of its ancestors are passed over.
                if (const auto dict = dictionary(*ref)) resources.push_back(*dict);
            } else if (const auto* inline_dict = entry->as<CompatDictionary>(); inline_dict && current == page) {
                resources.push_back(inline_dict);
            }
        }
        const auto* parent = (*node)->get("Parent");
        const auto* parent_id = parent ? parent->as<ObjectId>() : nullptr;
        // A Parent that is missing or not a reference marks the top of the chain and is no error.
        if (!parent_id) break;
        current = *parent_id;
    }
    FontMap fonts;
    // Fonts are added from the page upwards, after the whole climb has succeeded, so a failing
    // ancestor never leaves a partial map.
    for (const auto* dict : resources) add_fonts(*dict, fonts);
    return fonts;
}

}  // namespace leafmill::inspect
