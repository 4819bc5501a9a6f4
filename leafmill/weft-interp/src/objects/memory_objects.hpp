#pragma once
// Objects held in memory and written as PDF syntax: documents that tests and the fuzz target
// build by hand.
#include <map>
#include <string_view>

#include "objects/object_source.hpp"

namespace weft {

class MemoryObjects : public ObjectSource {
public:
    // Object `number` parsed from `text`; text that does not parse gives null.
    void add(std::uint32_t number, std::string_view text);
    // A stream with the dictionary `dict` (its /Length is not needed) and the given data.
    void add_stream(std::uint32_t number, std::string_view dict, ByteSpan data);
    ObjectRef load(ObjectId id) const override;

private:
    std::map<std::uint32_t, ObjectRef> objects_;
};

PdfObject parse_object_text(std::string_view text);

}  // namespace weft
