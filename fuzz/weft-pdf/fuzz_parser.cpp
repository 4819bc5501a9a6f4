// Any bytes through the object parser, the indirect-object parser and text-string decoding.
#include <cstddef>
#include <cstdint>

#include "cos/parser/indirect.hpp"
#include "cos/parser/lexer.hpp"
#include "cos/text_string.hpp"

// Runs the same bytes through three parsers: objects one after another, indirect objects at
// several offsets, then text decoding.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const weft::ByteSpan bytes(data, size);
    weft::Lexer lexer{bytes, 0, 0};
    while (!lexer.at_end()) {
        const std::uint64_t before = lexer.pos;
        lexer.object_count = 0;
        (void)weft::parse_object(lexer, 0);
        // A parse that consumes nothing would otherwise repeat forever at the same position.
        if (lexer.pos == before) ++lexer.pos;
    }
    auto shared = std::make_shared<const weft::Bytes>(bytes.begin(), bytes.end());
    const weft::EndstreamIndex endstream;
    const weft::LengthResolver resolver = [&](std::uint32_t number, std::uint16_t) {
        return std::optional<std::int64_t>(number % 4096);
    };
    // At most ten offsets (0, 7, up to 63), each tried with and without the shared buffer,
    // resolver and endstream index.
    for (std::uint64_t offset = 0; offset < size && offset < 64; offset += 7) {
        (void)weft::parse_indirect_object(bytes, shared, offset, resolver, &endstream);
        (void)weft::parse_indirect_object(bytes, nullptr, offset, {}, nullptr);
    }
    (void)weft::decode_text_string(bytes);
    return 0;
}
