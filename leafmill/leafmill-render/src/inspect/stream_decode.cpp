/*
 * Builds a small reader stream out of a compat one: the two filter entries, converted value by
 * value, and the content as its whole data range. The reader's filter chain then decodes it under
 * the caller's limit, so no filter is implemented here.
 */
#include "inspect/stream_decode.hpp"

#include <memory>

#include "filters/filter_chain.hpp"

namespace leafmill::inspect {
namespace {

// Only the parts the filter chain reads (names, numbers, arrays, dictionaries), references
// followed: the chain itself reads direct values alone.
weft::PdfObject to_reader_object(const ObjectSource& source, const CompatObject& value, std::uint32_t depth) {
    // The outermost value has depth 0, so five levels are converted and anything nested deeper
    // becomes null. This also ends an array or dictionary that refers back to itself.
    if (depth > 4) return weft::PdfNull{};
    const auto& object = resolve_or_self(source, value);
    if (const auto* name = object.as<CompatName>()) return weft::PdfName{name->bytes};
    if (const auto* integer = object.as<std::int64_t>()) return *integer;
    if (const auto* real = object.as<float>()) return static_cast<double>(*real);
    if (const auto* flag = object.as<bool>()) return *flag;
    if (const auto* array = object.as<CompatArray>()) {
        weft::PdfArray out;
        for (const auto& element : *array) out.push_back(to_reader_object(source, element, depth + 1));
        return out;
    }
    if (const auto* dict = dictionary_of(object)) {
        weft::PdfDictionary out;
        for (const auto& [key, entry] : dict->entries) weft::dictionary_insert(out, key, to_reader_object(source, entry, depth + 1));
        return out;
    }
    // A string, or a reference that could not be followed, ends here as null.
    return weft::PdfNull{};
}

}  // namespace

std::optional<Bytes> decode_compat_stream(const ObjectSource& source, const CompatStream& stream, std::uint64_t limit) {
    weft::PdfStream reader_stream;
    for (const char* key : {"Filter", "DecodeParms"})
        if (const auto* value = stream.dict.get(key))
            weft::dictionary_insert(reader_stream.dict, weft::to_bytes(key), to_reader_object(source, *value, 0));
    // The reader stream holds its bytes through a shared pointer, so the content is copied into a
    // buffer of its own.
    reader_stream.buffer = std::make_shared<const Bytes>(stream.content);
    reader_stream.data_start = 0;
    reader_stream.data_end = stream.content.size();
    auto decoded = weft::decode_stream_data(reader_stream, limit);
    if (!decoded) return std::nullopt;
    return std::move(*decoded);
}

}  // namespace leafmill::inspect
