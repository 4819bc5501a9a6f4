/*
 * Finds the entry for an object number, and lists the numbers that name an object, from an index
 * in one of two forms. A map index is searched directly. A quick index holds undecoded sections,
 * so a lookup picks the subsection, computes where the row starts and decodes only that row. Table
 * rows are read again from the file bytes, so `file` must be the bytes the index was built from.
 * Listing gathers candidate numbers and then filters them through the same lookup.
 */
#include <algorithm>

#include "cos/document/xref.hpp"
#include "cos/document/xref_rows.hpp"
#include "cos/parser/lexer.hpp"
#include "text/utf8.hpp"

namespace weft {
namespace {

// Lexes three tokens from `pos`, clamped to the file size. A free line needs no readable offset,
// but an in-use line whose offset does not parse or is 0 gives nothing.
std::optional<XrefEntry> table_line_entry(ByteSpan file, std::uint64_t pos) {
    Lexer lx{file, std::min<std::uint64_t>(pos, file.size()), 0};
    skip_whitespace_and_comments(lx);
    const ByteSpan offset_token = read_token(lx);
    skip_whitespace_and_comments(lx);
    const ByteSpan generation_token = read_token(lx);
    skip_whitespace_and_comments(lx);
    const ByteSpan flag = read_token(lx);
    if (flag.size() != 1 || !is_valid_utf8(generation_token)) return std::nullopt;
    const std::uint16_t generation = table_generation(generation_token);
    if (flag[0] == 'f') return XrefEntry::free(generation);
    if (flag[0] != 'n' || !is_valid_utf8(offset_token)) return std::nullopt;
    const auto offset = parse_unsigned_decimal(offset_token);
    if (!offset || *offset == 0) return std::nullopt;
    return XrefEntry::in_use(*offset, generation);
}

// Stream rows are capped by what the decoded data holds: 23 bytes from the row offset at width 5
// give 4 rows, whatever the count says.
std::uint64_t usable_rows(const XrefSection& section, const XrefSubsection& sub) {
    if (!section.stream_data) return sub.count;
    const std::uint64_t width = section.widths[0] + section.widths[1] + section.widths[2];
    if (width == 0 || section.stream_data->size() < sub.row_offset) return 0;
    return std::min<std::uint64_t>(sub.count, (section.stream_data->size() - sub.row_offset) / width);
}

bool counts_as_object(const std::optional<XrefEntry>& entry) { return entry && !entry->is_free(); }

}  // namespace

std::optional<XrefEntry> xref_section_entry(const XrefSection& section, std::uint32_t number, ByteSpan file) {
    const auto& subs = section.subsections;
    // The binary search relies on subsections being ascending and not overlapping, which the quick
    // readers enforce. It finds the first one starting after `number`, so the one before it is the
    // only candidate.
    auto after = std::upper_bound(subs.begin(), subs.end(), number,
                                  [](std::uint32_t n, const XrefSubsection& s) { return n < s.first_object; });
    if (after == subs.begin()) return std::nullopt;
    const XrefSubsection& sub = *std::prev(after);
    // Added in 64 bits because a range may end exactly at 2^32.
    if (static_cast<std::uint64_t>(number) >= static_cast<std::uint64_t>(sub.first_object) + sub.count) return std::nullopt;
    std::uint64_t pos = 0;
    // With first_object 10, row_stride 20 and row_offset 500, object 12 is at 2 * 20 + 500 = 540.
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(number - sub.first_object), sub.row_stride, &pos) ||
        __builtin_add_overflow(pos, sub.row_offset, &pos))
        return std::nullopt;
    if (!section.stream_data) return table_line_entry(file, pos);
    const std::uint64_t width = section.widths[0] + section.widths[1] + section.widths[2];
    const auto& data = *section.stream_data;
    if (pos > data.size() || data.size() - pos < width) return std::nullopt;
    return stream_row_entry(read_stream_row(data, pos, section.widths));
}

void xref_section_object_numbers(const XrefSection& section, std::vector<std::uint32_t>& out) {
    for (const auto& sub : section.subsections) {
        const std::uint64_t rows = usable_rows(section, sub);
        for (std::uint64_t i = 0; i < rows; ++i) out.push_back(static_cast<std::uint32_t>(sub.first_object + i));
    }
}

std::optional<XrefEntry> xref_lookup(const XrefIndex& index, std::uint32_t number, ByteSpan file) {
    if (const auto* map = std::get_if<XrefMapIndex>(&index)) {
        const auto found = map->entry_map->find(number);
        if (found == map->entry_map->end()) return std::nullopt;
        return found->second;
    }
    return xref_pairs_lookup(std::get<XrefQuickIndex>(index).pairs, number, file);
}

std::optional<XrefEntry> xref_pairs_lookup(const std::vector<XrefSectionPair>& pairs, std::uint32_t number, ByteSpan file) {
    for (const auto& pair : pairs) {
        auto entry = xref_section_entry(pair.main, number, file);
        // The hybrid section is asked only where the main one has no entry or a free one. Without
        // a hybrid answer a free main entry stands, and it ends the search, hiding later pairs.
        if (pair.hybrid && (!entry || entry->is_free())) {
            if (auto hybrid = xref_section_entry(*pair.hybrid, number, file)) entry = hybrid;
        }
        if (entry) return entry;
    }
    return std::nullopt;
}

std::vector<std::uint32_t> xref_object_numbers(const XrefIndex& index, ByteSpan file) {
    std::vector<std::uint32_t> numbers;
    if (const auto* map = std::get_if<XrefMapIndex>(&index)) {
        for (const auto& [number, entry] : *map->entry_map)
            if (!entry.is_free()) numbers.push_back(number);
        return numbers;
    }
    const auto& quick = std::get<XrefQuickIndex>(index);
    // One section has ascending, distinct numbers already, so sorting and removing duplicates is
    // needed only when several are merged.
    if (quick.pairs.size() == 1 && !quick.pairs[0].hybrid) {
        numbers.reserve(quick.pairs[0].main.entry_count);
        xref_section_object_numbers(quick.pairs[0].main, numbers);
    } else {
        for (const auto& pair : quick.pairs) {
            xref_section_object_numbers(pair.main, numbers);
            if (pair.hybrid) xref_section_object_numbers(*pair.hybrid, numbers);
        }
        std::sort(numbers.begin(), numbers.end());
        numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    }
    // Candidates come from ranges alone, so the lookup drops those whose deciding entry is free or
    // undecodable.
    std::erase_if(numbers, [&](std::uint32_t n) { return !counts_as_object(xref_lookup(index, n, file)); });
    return numbers;
}

}  // namespace weft
