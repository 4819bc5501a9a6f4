/*
 * Finds bytes and object headers straight in the file data, and compares cross-reference entries
 * with what stands at their offsets. The header readers work on a temporary Lexer and treat a
 * mismatch as an ordinary empty result, not an error. One route tests a known offset
 * (object_header_at, object_header_near, check_entry_generation); the other walks the whole data
 * to list headers. No state is kept here: the report set and warning list belong to the caller and
 * must be passed again on each check.
 */
#include "cos/document/repair.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "cos/parser/lexer.hpp"

namespace weft {
namespace {

// A byte's position is its rank, from 0 for the space to 26 for 'z'; digits, capitals and other
// unlisted bytes get 27 from rarity().
constexpr std::string_view kCommonBytes = " etaoinsrhldcumfpgwybvkxjqz";

// Bytes later in the ranking are rarer; bytes not ranked at all are the rarest.
std::size_t rarity(std::uint8_t b) {
    const auto pos = kCommonBytes.find(static_cast<char>(b));
    return pos == std::string_view::npos ? kCommonBytes.size() : pos;
}

std::optional<std::uint64_t> parse_bounded(ByteSpan token, std::uint64_t max) {
    const auto value = parse_unsigned_decimal(token);
    if (!value || *value > max) return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::uint64_t> find_bytes(ByteSpan data, std::string_view needle, std::uint64_t start, std::uint64_t end) {
    // Clamping first keeps the subtractions below from wrapping: start is under limit, and the
    // needle fits between them.
    const std::uint64_t limit = std::min<std::uint64_t>(end, data.size());
    if (needle.empty() || start >= limit || limit - start < needle.size()) return std::nullopt;
    std::size_t anchor = 0;
    // Picks the needle's rarest byte for memchr, so fewer false hits need a full compare; on a tie
    // the later byte wins. For "obj" the ranks are 4, 20 and 24, so the anchor is 2.
    for (std::size_t i = 1; i < needle.size(); ++i)
        if (rarity(static_cast<std::uint8_t>(needle[i])) >= rarity(static_cast<std::uint8_t>(needle[anchor]))) anchor = i;
    const auto* base = data.data();
    std::uint64_t pos = start + anchor;
    // Positions here are those of the anchor byte, not of the needle's start. Searching "obj" in
    // the 7 bytes "1 0 obj" gives last_anchor 7 - 3 + 2 = 6; 'j' is hit at 6 and the result is 6 -
    // 2 = 4.
    const std::uint64_t last_anchor = limit - needle.size() + anchor;
    while (pos <= last_anchor) {
        const void* hit = std::memchr(base + pos, needle[anchor], last_anchor - pos + 1);
        if (!hit) return std::nullopt;
        const auto at = static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(hit) - base);
        if (std::memcmp(base + at - anchor, needle.data(), needle.size()) == 0) return at - anchor;
        pos = at + 1;
    }
    return std::nullopt;
}

std::optional<std::uint16_t> object_header_at(ByteSpan data, std::uint32_t number, std::uint64_t offset) {
    // An offset equal to the size passes and gives an empty window; anything larger would make the
    // subtraction below wrap.
    if (offset > data.size()) return std::nullopt;
    const ByteSpan window = data.subspan(offset, std::min<std::uint64_t>(128, data.size() - offset));
    Lexer lx{window, 0, 0};
    skip_whitespace_and_comments(lx);
    const auto found = parse_bounded(read_token(lx), std::numeric_limits<std::uint32_t>::max());
    skip_whitespace_and_comments(lx);
    // The bound of 65535 makes the narrowing cast at the end lossless.
    const auto generation = parse_bounded(read_token(lx), 65535);
    if (!found || !generation || *found != number) return std::nullopt;
    if (!expect_keyword(lx, "obj")) return std::nullopt;
    return static_cast<std::uint16_t>(*generation);
}

std::optional<std::uint16_t> object_header_near(ByteSpan data, std::uint32_t number, std::uint64_t offset,
                                                std::uint64_t header_offset) {
    // The offset as written wins; the shift serves files with bytes ahead of the header. With
    // header_offset 10, an entry at 100 is tried at 100, then at 110.
    if (const auto generation = object_header_at(data, number, offset)) return generation;
    std::uint64_t shifted = 0;
    if (header_offset == 0 || __builtin_add_overflow(offset, header_offset, &shifted)) return std::nullopt;
    return object_header_at(data, number, shifted);
}

std::vector<ScannedHeader> scan_object_headers(ByteSpan data) {
    std::vector<ScannedHeader> headers;
    std::uint64_t i = 0;
    while (i < data.size()) {
        // A header may start only at the start of the data, after white space or right after '>',
        // so the tail of a longer digit run is not taken for a number.
        if (!is_digit(data[i]) || (i > 0 && !is_pdf_whitespace(data[i - 1]) && data[i - 1] != '>')) {
            ++i;
            continue;
        }
        Lexer lx{data, i, 0};
        const ByteSpan number_token = read_token(lx);
        skip_whitespace_and_comments(lx);
        const ByteSpan generation_token = read_token(lx);
        // On failure only one byte is skipped, because the second number may begin the real
        // header: in "1 2 0 obj" the try at 1 fails and the one at 2 succeeds.
        if (!is_digit_token(number_token) || !is_digit_token(generation_token) || !expect_keyword(lx, "obj")) {
            ++i;
            continue;
        }
        const auto number = parse_bounded(number_token, std::numeric_limits<std::uint32_t>::max());
        // A number beyond 32 bits is left out of the list but still stepped over, while a
        // generation above 65535 is recorded as 0.
        if (number) {
            const auto generation = parse_bounded(generation_token, 65535).value_or(0);
            headers.push_back({i, static_cast<std::uint32_t>(*number), static_cast<std::uint16_t>(generation), lx.pos});
        }
        i = lx.pos;
    }
    return headers;
}

std::unordered_map<std::uint32_t, std::vector<std::uint64_t>> index_header_positions(ByteSpan data) {
    std::unordered_map<std::uint32_t, std::vector<std::uint64_t>> positions;
    for (std::uint64_t i = 0; i < data.size(); ++i) {
        if (!is_digit(data[i]) || (i > 0 && !is_pdf_whitespace(data[i - 1]))) continue;
        std::uint64_t end = i;
        while (end < data.size() && is_digit(data[end])) ++end;
        // Accepts "0" but not "007", since a search for object 7 would look for "7 ".
        const bool canonical = data[i] != '0' || end == i + 1;
        if (canonical && end < data.size() && data[end] == ' ') {
            const auto number = parse_bounded(data.subspan(i, end - i), std::numeric_limits<std::uint32_t>::max());
            Lexer lx{data, end, 0};
            skip_whitespace_and_comments(lx);
            if (number && parse_unsigned_decimal(read_token(lx)) && expect_keyword(lx, "obj"))
                positions[static_cast<std::uint32_t>(*number)].push_back(i);
        }
        // Leaves i on the run's last digit, so the loop's increment moves to the byte after it.
        i = end - 1;
    }
    return positions;
}

bool check_entry_generation(ByteSpan data, std::uint64_t header_offset, std::uint32_t number, const XrefEntry& entry,
                            std::unordered_set<std::uint32_t>& reported, std::vector<std::string>& warnings) {
    // Each number is reported at most once, even when several sections list it.
    if (!entry.is_in_use() || reported.contains(number)) return true;
    const auto header = object_header_near(data, number, entry.offset, header_offset);
    // Finding no header is not a disagreement, so it gives no warning.
    if (!header || *header == entry.generation) return true;
    // Reached only by a new disagreement: 256 are reported, and the 257th adds the closing note
    // and stops the checks.
    if (reported.size() == kMaxGenerationReports) {
        warnings.push_back("additional xref/header generation disagreements omitted after 256 objects");
        return false;
    }
    reported.insert(number);
    warnings.push_back(fmt::format("object {}: xref generation {} disagrees with object header generation {}", number,
                                   entry.generation, *header));
    return true;
}

std::uint16_t reference_generation(const XrefIndex& index, ByteSpan file, std::uint32_t number) {
    const auto entry = xref_lookup(index, number, file);
    // Compressed entries hold an index in the generation field, so it must not be returned;
    // objects in object streams have generation 0.
    if (!entry || entry->is_compressed()) return 0;
    return entry->gen16();
}

}  // namespace weft
