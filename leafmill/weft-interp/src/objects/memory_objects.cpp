/*
 * Parses PDF syntax written by hand and keeps the objects by number, so that code reading through
 * an ObjectSource can follow references between them.
 */
#include "objects/memory_objects.hpp"

#include "cos/parser/lexer.hpp"

namespace weft {

PdfObject parse_object_text(std::string_view text) {
    Lexer lexer{ByteSpan(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), 0, 0};
    auto value = parse_object(lexer, 0);
    return value ? std::move(*value) : PdfObject{};
}

void MemoryObjects::add(std::uint32_t number, std::string_view text) {
    objects_[number] = std::make_shared<const PdfObject>(parse_object_text(text));
}

void MemoryObjects::add_stream(std::uint32_t number, std::string_view dict, ByteSpan data) {
    PdfStream stream;
    const auto parsed = parse_object_text(dict);
    if (const auto* d = parsed.as<PdfDictionary>()) stream.dict = *d;
    // The bytes are copied, so `data` need not outlive the call; the range below then covers the
    // whole buffer.
    stream.buffer = std::make_shared<const Bytes>(data.begin(), data.end());
    stream.data_start = 0;
    stream.data_end = data.size();
    objects_[number] = std::make_shared<const PdfObject>(std::move(stream));
}

ObjectRef MemoryObjects::load(ObjectId id) const {
    // The generation is not looked at: `7 0 R` and `7 3 R` find the same object.
    const auto found = objects_.find(id.number);
    return found == objects_.end() ? nullptr : found->second;
}

}  // namespace weft
