/*
 * Reads one numbered object from the data and, when it is a dictionary followed by "stream", finds
 * where the stream data begins and ends. The header is read first, then the value, then the start
 * of the data; the declared length is tested against the bytes behind it, and a search for
 * "endstream" takes over when it does not fit. The result becomes a stream that shares the given
 * buffer or owns a copy. The keyword index spares repeated searches when many objects of one file
 * are read.
 */
#include "cos/parser/indirect.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "cos/parser/lexer.hpp"

namespace weft {
namespace {

constexpr std::string_view kEndstream = "endstream";

std::optional<std::uint64_t> scan_endstream_from(ByteSpan data, std::uint64_t from) {
    const auto* begin = data.data();
    std::uint64_t pos = from;
    while (pos + kEndstream.size() <= data.size()) {
        const void* hit = memmem(begin + pos, data.size() - pos, kEndstream.data(), kEndstream.size());
        if (!hit) return std::nullopt;
        pos = static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(hit) - begin);
        // A hit inside a longer word, such as "endstreams", does not count, and the search resumes
        // one byte further on.
        if (is_endstream_keyword_at(data, pos)) return pos;
        ++pos;
    }
    return std::nullopt;
}

std::uint64_t stream_data_start(ByteSpan data, std::uint64_t after_keyword) {
    std::uint64_t pos = after_keyword;
    while (pos < data.size() && (data[pos] == ' ' || data[pos] == '\t')) ++pos;
    // Blanks after the keyword are skipped only when an end of line follows them; otherwise they
    // already belong to the data, and so does everything after the keyword.
    if (pos >= data.size() || (data[pos] != '\r' && data[pos] != '\n')) pos = after_keyword;
    // Takes one end of line: CR LF, CR alone or LF alone. A second one is data.
    if (pos < data.size() && data[pos] == '\r') {
        ++pos;
        if (pos < data.size() && data[pos] == '\n') ++pos;
    } else if (pos < data.size() && data[pos] == '\n') {
        ++pos;
    }
    return pos;
}

std::optional<std::int64_t> declared_length(const PdfDictionary& dict, const LengthResolver& resolve) {
    const PdfObject* length = dict.get("Length");
    std::optional<std::int64_t> value;
    if (!length) return std::nullopt;
    if (const auto* i = length->as<std::int64_t>()) value = *i;
    // An indirect length needs the resolver; without one it counts as undeclared, as does a value
    // of any other type.
    if (const auto* ref = length->as<ObjectId>(); ref && resolve) value = resolve(ref->number, ref->generation);
    if (value && *value < 0) return std::nullopt;
    return value;
}

// The end of the data before an "endstream" at `keyword`, without the end of line before it.
std::uint64_t trim_before_keyword(ByteSpan data, std::uint64_t data_start, std::uint64_t keyword) {
    std::uint64_t end = keyword;
    // LF is tested before CR so that CR LF goes as a pair; the start bound keeps empty data from
    // running backwards.
    if (end > data_start && data[end - 1] == '\n') --end;
    if (end > data_start && data[end - 1] == '\r') --end;
    return end;
}

// Tries the declared length first, then the keyword, then a declared length that merely fits in
// the data. With data from 100 and a length of 50, byte 150 must look like a stream end; if it
// does not and "endstream" stands at 173 after CR LF, the length becomes 71.
PdfResult<std::uint64_t> choose_length(ByteSpan data, std::uint64_t data_start, const PdfDictionary& dict,
                                       const LengthResolver& resolve, const EndstreamIndex* endstream) {
    std::optional<std::uint64_t> in_range;
    if (const auto declared = declared_length(dict, resolve)) {
        const auto length = static_cast<std::uint64_t>(*declared);
        std::uint64_t end = 0;
        if (!__builtin_add_overflow(data_start, length, &end) && end <= data.size()) {
            if (stream_length_is_plausible(data, end)) return length;
            in_range = length;
        }
    }
    std::optional<std::uint64_t> keyword;
    if (endstream) {
        keyword = endstream->first_at_or_after(data, data_start);
    } else if (data_start <= data.size() && data.size() - data_start >= kEndstream.size()) {
        keyword = scan_endstream_from(data, data_start);
    }
    if (keyword) return trim_before_keyword(data, data_start, *keyword) - data_start;
    if (in_range) return *in_range;
    return pdf_fail(PdfError::syntax("stream without endstream", data_start));
}

PdfResult<PdfObject> build_stream(ByteSpan data, const SharedBuffer& shared, std::uint64_t data_start,
                                  std::uint64_t length, PdfDictionary dict) {
    std::uint64_t end = 0;
    const std::uint64_t limit = shared ? shared->size() : data.size();
    if (__builtin_add_overflow(data_start, length, &end) || end > limit)
        return pdf_fail(PdfError::syntax("stream data past the end of the file", data_start));
    PdfStream stream;
    if (shared) {
        stream.buffer = shared;
        stream.data_start = data_start;
        stream.data_end = end;
    } else {
        stream.buffer = std::make_shared<const Bytes>(data.begin() + static_cast<std::ptrdiff_t>(data_start),
                                                      data.begin() + static_cast<std::ptrdiff_t>(end));
        stream.data_start = 0;
        stream.data_end = length;
    }
    const auto clamped = std::min<std::uint64_t>(length, std::numeric_limits<std::int64_t>::max());
    // Replaces a wrong, missing or indirect length, so the dictionary agrees with the data window.
    dictionary_insert(dict, to_bytes("Length"), PdfObject(static_cast<std::int64_t>(clamped)));
    stream.dict = std::move(dict);
    return PdfObject(std::move(stream));
}

}  // namespace

const std::vector<std::uint64_t>& EndstreamIndex::offsets(ByteSpan file) const {
    // The list belongs to the first file passed in; later calls get it back whatever span they
    // bring, so one index must serve one file.
    std::call_once(built_, [&] { offsets_ = find_endstream_keywords(file); });
    return offsets_;
}

std::optional<std::uint64_t> EndstreamIndex::first_at_or_after(ByteSpan file, std::uint64_t offset) const {
    const auto& list = offsets(file);
    const auto found = std::lower_bound(list.begin(), list.end(), offset);
    if (found == list.end()) return std::nullopt;
    return *found;
}

bool is_endstream_keyword_at(ByteSpan data, std::uint64_t offset) { return keyword_at(data, offset, kEndstream); }

std::vector<std::uint64_t> find_endstream_keywords(ByteSpan data) {
    std::vector<std::uint64_t> found;
    std::uint64_t pos = 0;
    while (const auto hit = scan_endstream_from(data, pos)) {
        found.push_back(*hit);
        pos = *hit + 1;
    }
    return found;
}

bool stream_length_is_plausible(ByteSpan data, std::uint64_t end) {
    Lexer lx{data.subspan(std::min<std::uint64_t>(end, data.size())), 0, 0};
    if (expect_keyword(lx, "endstream")) return true;
    // Also accepts a keyword that lost its last letter, or an "endobj" with no "endstream", but
    // then asks for more evidence: the end of the data, a cross-reference keyword, or the next
    // object's header such as "12 0 obj".
    const bool truncated_keyword = expect_keyword(lx, "endstrea");
    const bool endobj = expect_keyword(lx, "endobj");
    skip_whitespace_and_comments(lx);
    // Nothing but white space and comments up to the end of the data is accepted too, with or
    // without a keyword.
    if (lx.at_end()) return true;
    if (!truncated_keyword && !endobj) return false;
    if (expect_keyword(lx, "xref") || expect_keyword(lx, "trailer") || expect_keyword(lx, "startxref")) return true;
    skip_whitespace_and_comments(lx);
    if (!is_digit_token(read_token(lx))) return false;
    skip_whitespace_and_comments(lx);
    if (!is_digit_token(read_token(lx))) return false;
    return expect_keyword(lx, "obj");
}

PdfResult<IndirectObject> parse_indirect_object(ByteSpan data, const SharedBuffer& shared, std::uint64_t offset,
                                                const LengthResolver& resolve_length, const EndstreamIndex* endstream) {
    Lexer lx{data, std::min<std::uint64_t>(offset, data.size()), 0};
    skip_whitespace_and_comments(lx);
    const auto number = parse_unsigned_decimal(read_token(lx));
    skip_whitespace_and_comments(lx);
    const auto generation = parse_unsigned_decimal(read_token(lx));
    if (!number || !generation) return pdf_fail(PdfError::syntax("expected object header", offset));
    if (!expect_keyword(lx, "obj")) return pdf_fail(PdfError::syntax("expected 'obj'", lx.pos));
    IndirectObject result;
    // Oversized numbers are pinned to the largest value of the field, not wrapped to that of
    // another object.
    result.number = static_cast<std::uint32_t>(std::min<std::uint64_t>(*number, 0xFFFFFFFFULL));
    result.generation = static_cast<std::uint16_t>(std::min<std::uint64_t>(*generation, 0xFFFFULL));

    lx.object_count = 0;
    auto object = parse_object(lx, 0);
    if (!object) {
        if (!expect_keyword(lx, "endobj")) return pdf_fail(std::move(object.error()));
        return result;
    }
    skip_whitespace_and_comments(lx);
    auto* dict = object->as<PdfDictionary>();
    if (!dict || !expect_keyword(lx, "stream")) {
        result.object = std::move(*object);
        return result;
    }
    const std::uint64_t data_start = stream_data_start(data, lx.pos);
    // Must run before the dictionary is moved into the stream, as it reads the length entry.
    const auto length = choose_length(data, data_start, *dict, resolve_length, endstream);
    if (!length) return pdf_fail(length.error());
    auto stream = build_stream(data, shared, data_start, *length, std::move(*dict));
    if (!stream) return pdf_fail(stream.error());
    result.object = std::move(*stream);
    return result;
}

}  // namespace weft
