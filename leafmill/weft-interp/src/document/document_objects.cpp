#include "document/document_objects.hpp"

#include <algorithm>
#include <array>

#include "cos/document/objects.hpp"
#include "filters/filter_chain.hpp"

namespace weft {
namespace {

constexpr std::array<std::string_view, 2> kFilterKeys{"Filter", "DecodeParms"};

bool holds_reference(const PdfObject* value) {
    if (!value) return false;
    if (value->as<ObjectId>()) return true;
    const auto* array = value->as<PdfArray>();
    return array && std::any_of(array->begin(), array->end(), [](const PdfObject& element) { return element.as<ObjectId>() != nullptr; });
}

// The value with its references followed, and those of its elements when it is an array; an
// array longer than any chain the filters accept is left for them to refuse.
PdfObject direct_filter_value(const PdfDocument& doc, const PdfObject& value) {
    const SharedObject resolved = resolve_reference(doc, value);
    const auto* array = resolved->as<PdfArray>();
    if (!array || array->size() > 2 * kMaxFilterSteps) return *resolved;
    PdfArray direct;
    direct.reserve(array->size());
    for (const auto& element : *array) direct.push_back(*resolve_reference(doc, element));
    return direct;
}

// A stream whose /Filter or /DecodeParms is given by reference, copied with direct values: the
// filter chain reads direct values alone, and such a stream would otherwise not decode at all.
ObjectRef with_direct_filters(const PdfDocument& doc, ObjectRef object) {
    const auto* stream = object->as<PdfStream>();
    if (!stream || std::none_of(kFilterKeys.begin(), kFilterKeys.end(), [&](std::string_view key) { return holds_reference(stream->dict.get(key)); }))
        return object;
    PdfStream direct = *stream;
    for (const auto key : kFilterKeys)
        if (const PdfObject* value = stream->dict.get(key); holds_reference(value))
            dictionary_insert(direct.dict, to_bytes(key), direct_filter_value(doc, *value));
    return std::make_shared<const PdfObject>(std::move(direct));
}

}  // namespace

ObjectRef DocumentObjects::load(ObjectId id) const {
    auto loaded = load_object_checked(*document_, id.number, id.generation);
    if (!loaded || !*loaded || (*loaded)->is_null()) return nullptr;
    return with_direct_filters(*document_, std::move(*loaded));
}

}  // namespace weft
