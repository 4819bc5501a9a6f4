/*
 * Cuts a JBIG2 stream into segments without decoding their contents. split_segments reads headers
 * with read_header and attaches the bytes through take_data, either one segment at a time or, for
 * a random-access file, after gathering the headers first. The resulting spans point into the
 * caller's stream, which must outlive the list. A failure ends the splitting and leaves its reason
 * in the damage text, beside the segments gathered until then.
 */
#include "weft-stream-codecs/jbig2_segments.hpp"

#include <algorithm>
#include <array>

#include "weft-stream-codecs/jbig2_context.hpp"

namespace weft::jbig2 {
namespace {

constexpr std::array<std::uint8_t, 8> kFileId{0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::uint32_t kUnknownLength = 0xFFFFFFFF;

struct SegmentHeader {
    Segment segment;
    std::uint32_t length = 0;
};

SegmentHeader read_header(ByteReader& reader) {
    SegmentHeader h;
    h.segment.number = reader.u32();
    const std::uint32_t flags = reader.u8();
    h.segment.type = static_cast<std::uint8_t>(flags & 0x3F);
    const std::uint32_t first = reader.u8();
    std::uint32_t count = first >> 5;
    if (count == 7) {
        const std::uint32_t rest = reader.u8() << 16 | reader.u16();
        count = ((first & 0x1F) << 24 | rest) & 0x1FFFFFFF;
        // Skips the retention flags, one bit per referred segment plus one for this segment,
        // rounded up to bytes: a count of 9 needs 10 bits, so (9 + 8) / 8 = 2 bytes.
        reader.take((count + 8) / 8);
    } else if (count > 4) {
        fail("invalid referred-to segment count");
    }
    // References must be smaller than the segment's own number, so that number fixes their width:
    // segment 256 can refer to 255 at most, which still fits one byte.
    const std::size_t size = h.segment.number <= 256 ? 1 : h.segment.number <= 65536 ? 2 : 4;
    // Tested before the loop so that a huge declared count cannot grow the vector beyond what the
    // data could hold.
    if (count > reader.remaining() / size) fail("referred-to segments exceed the data");
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t referred = size == 1 ? reader.u8() : size == 2 ? reader.u16() : reader.u32();
        if (referred >= h.segment.number) fail("a segment refers to itself or a later segment");
        h.segment.referred.push_back(referred);
    }
    h.segment.page = (flags & 0x40) ? reader.u32() : reader.u8();
    h.length = reader.u32();
    return h;
}

// The length of an immediate generic region of unknown length: up to its end marker and row count.
std::size_t find_unknown_length(std::span<const std::uint8_t> data) {
    ByteReader reader(data);
    reader.take(17);
    const std::uint32_t flags = reader.u8();
    const bool mmr = flags & 1;
    // The adaptive pixel bytes are skipped so they cannot be mistaken for the marker. With
    // template 0 the search starts at byte 17 + 1 + 8 = 26.
    if (!mmr) reader.take(((flags >> 1) & 3) == 0 ? 8 : 2);
    const std::uint8_t first = mmr ? 0x00 : 0xFF;
    const std::uint8_t second = mmr ? 0x00 : 0xAC;
    // The 6 covers the two marker bytes and the four-byte row count, so a marker at offset 40
    // gives a length of 46.
    for (std::size_t i = reader.position(); i + 6 <= data.size(); ++i)
        if (data[i] == first && data[i + 1] == second) return i + 6;
    fail("region of unknown length has no end marker");
}

Segment take_data(SegmentHeader h, ByteReader& reader, SegmentList& list) {
    std::size_t length = h.length;
    if (h.length == kUnknownLength) {
        if (h.segment.type != kImmediateGeneric && h.segment.type != kImmediateLosslessGeneric)
            fail("only immediate generic regions may have an unknown length");
        length = find_unknown_length(reader.rest());
    }
    if (length > reader.remaining()) {
        // Decoded as far as it goes; nothing after it can be trusted.
        list.damage = "segment data ends before its declared length";
        length = reader.remaining();
    }
    h.segment.data = reader.take(length);
    return h.segment;
}

}  // namespace

SegmentList split_segments(std::span<const std::uint8_t> stream) {
    SegmentList list;
    ByteReader reader(stream);
    bool sequential = true;
    try {
        if (stream.size() >= kFileId.size() && std::equal(kFileId.begin(), kFileId.end(), stream.begin())) {
            reader.take(kFileId.size());
            const std::uint32_t flags = reader.u8();
            sequential = flags & 1;
            if (!(flags & 2)) reader.u32();
        }
        if (sequential) {
            while (reader.remaining() > 0 && list.damage.empty()) {
                SegmentHeader h = read_header(reader);
                // Noted before the header is moved into take_data.
                const bool end = h.segment.type == kEndOfFile;
                list.segments.push_back(take_data(std::move(h), reader, list));
                if (end) break;
            }
            return list;
        }
        // Random access: every header first, then the data parts in the same order.
        std::vector<SegmentHeader> headers;
        while (reader.remaining() > 0) {
            headers.push_back(read_header(reader));
            // The data parts follow this header directly, so reading on would take them for
            // headers.
            if (headers.back().segment.type == kEndOfFile) break;
        }
        for (auto& h : headers) {
            if (!list.damage.empty()) break;
            list.segments.push_back(take_data(std::move(h), reader, list));
        }
    } catch (const DecodeError& e) {
        // Segments already listed stay. In random access a bad header leaves the list empty, since
        // no data part has been taken yet.
        list.damage = e.message;
    }
    return list;
}

}  // namespace weft::jbig2
