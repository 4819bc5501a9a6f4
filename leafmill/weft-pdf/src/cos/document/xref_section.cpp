/*
 * Reads one cross-reference section, a classic table or a stream, in either of two ways. The quick
 * way records where rows lie and how far apart they are, and answers Unsuitable when the section
 * is readable but does not fit that compact form. The collecting way decodes each row into a map
 * and notes the numbers whose rows conflict or give no entry. Both begin with find_section. Tables
 * then go through walk_table with a visitor for each way, while streams go through stream_layout
 * and then quick_stream or collect_stream.
 */
#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "cos/document/document.hpp"
#include "cos/document/xref.hpp"
#include "cos/document/xref_rows.hpp"
#include "cos/parser/indirect.hpp"
#include "cos/parser/lexer.hpp"
#include "filters/filter_chain.hpp"

namespace weft {
namespace {

// Object numbers are 32-bit, so a range may end at this value but not beyond it.
constexpr std::uint64_t kTwoTo32 = 0x100000000ULL;
// Limits a single subsection of a table, in both ways of reading.
constexpr std::uint64_t kMaxSubsectionCount = 10'000'000;
// Applies to the quick way only, which keeps the decoded rows in memory for later lookups.
constexpr std::uint64_t kMaxStreamRowBytes = 67'108'864;

// Unsuitable means the quick form cannot represent the section; it is not a syntax error, which is
// reported separately.
enum class Step { Continue, Unsuitable };

PdfError syntax(std::string message, std::uint64_t offset) { return PdfError::syntax(std::move(message), offset); }

// An overflowing product becomes the largest value, so it can never be the smaller side when a
// limit is chosen with std::min.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? std::numeric_limits<std::uint64_t>::max() : product;
}

PdfResult<PdfObject> parse_at(Lexer& lx) {
    // The count restarts for each object, so a long table does not add up its header numbers in
    // one lexer.
    lx.object_count = 0;
    return parse_object(lx, 0);
}

// ---- classic tables ----

struct TableLine {
    // Position of the first token after leading whitespace and comments. QuickTable measures the
    // distance between rows from it.
    std::uint64_t start = 0;
    ByteSpan offset_token;
    ByteSpan generation_token;
    ByteSpan flag_token;
};

// Tokens are split by the lexer, not cut at fixed columns, so lines with unusual spacing can still
// be read.
TableLine read_line_tokens(Lexer& lx) {
    TableLine line;
    skip_whitespace_and_comments(lx);
    line.start = lx.pos;
    line.offset_token = read_token(lx);
    skip_whitespace_and_comments(lx);
    line.generation_token = read_token(lx);
    skip_whitespace_and_comments(lx);
    line.flag_token = read_token(lx);
    return line;
}

// True when the text at `offset` reads as 1, an integer and "obj". An offset at or past the end of
// the file gives false.
bool is_object_one_header(ByteSpan file, std::uint64_t offset) {
    if (offset >= file.size()) return false;
    Lexer lx{file, offset, 0};
    const auto number = parse_at(lx);
    if (!number || !number->as<std::int64_t>() || *number->as<std::int64_t>() != 1) return false;
    const auto generation = parse_at(lx);
    if (!generation || !generation->as<std::int64_t>()) return false;
    return expect_keyword(lx, "obj");
}

// A table that declares its first subsection from 1 but whose first line is object 0's free entry
// and whose second line points at object 1 is read from 0.
std::uint64_t corrected_subsection_start(ByteSpan file, std::uint64_t header_offset, Lexer lx, std::uint64_t start,
                                         std::uint64_t count) {
    // The lexer is passed by value, so looking ahead at two lines leaves walk_table at the first
    // one. For a header "1 3" whose lines turn out to start with object 0, the result 0 makes the
    // lines objects 0, 1 and 2 instead of 1, 2 and 3.
    if (start != 1 || count < 2) return start;
    const TableLine first = read_line_tokens(lx);
    const auto first_offset = parse_unsigned_decimal(first.offset_token);
    const auto first_generation = parse_unsigned_decimal(first.generation_token);
    if (!first_offset || !first_generation || *first_generation > std::numeric_limits<std::uint32_t>::max() ||
        *first_offset != 0 || *first_generation != 65535 || as_text(first.flag_token) != "f")
        return 1;
    const TableLine second = read_line_tokens(lx);
    const auto second_offset = parse_unsigned_decimal(second.offset_token);
    if (!second_offset || as_text(second.flag_token) == "f") return 1;
    if (is_object_one_header(file, *second_offset)) return 0;
    // Offsets may be counted from the PDF header instead of the start of the file. With a header
    // at 100 and a second offset of 15, position 115 is tried as well. An overflowing sum is
    // saturated, which lies past the end and is therefore rejected.
    if (header_offset != 0) {
        std::uint64_t shifted = 0;
        if (__builtin_add_overflow(*second_offset, header_offset, &shifted)) shifted = std::numeric_limits<std::uint64_t>::max();
        if (is_object_one_header(file, shifted)) return 0;
    }
    return 1;
}

// What a reader does with the parts of a classic table; both readers share the walk.
class TableVisitor {
public:
    virtual ~TableVisitor() = default;
    // Each subsection gives one call here, then one `line` call per entry, then subsection_done.
    // After the last subsection and a readable trailer dictionary comes `finished`. Unsuitable
    // from any of them ends the walk at once.
    virtual Step subsection_declared(std::uint64_t count) = 0;
    virtual Step line(std::uint32_t number, const TableLine& line, char flag, std::uint64_t offset) = 0;
    virtual Step subsection_done(std::uint64_t start, std::uint64_t count, bool renumbered) = 0;
    virtual Step finished() = 0;
};

// Reads subsections until the "trailer" keyword, then the dictionary behind it. The lexer must
// already stand after "xref". A table with no subsections is accepted.
std::variant<PdfDictionary, Unsuitable, PdfError> walk_table(const PdfDocument& doc, Lexer& lx, TableVisitor& visitor) {
    const ByteSpan file = doc.bytes();
    for (;;) {
        skip_whitespace_and_comments(lx);
        if (expect_keyword(lx, "trailer")) break;
        const auto first = parse_at(lx);
        const auto second = first ? parse_at(lx) : first;
        if (!first || !second || !first->as<std::int64_t>() || !second->as<std::int64_t>())
            return syntax("bad xref subsection header", lx.pos);
        const std::int64_t start = *first->as<std::int64_t>();
        const std::int64_t count = *second->as<std::int64_t>();
        // The order of the tests matters: start and count are bounded before they are added, so
        // the signed sum cannot overflow. Start 4294967295 with count 1 is accepted, with count 2
        // it is refused.
        if (start < 0 || static_cast<std::uint64_t>(start) >= kTwoTo32 || count < 0 ||
            static_cast<std::uint64_t>(count) > kMaxSubsectionCount ||
            static_cast<std::uint64_t>(start + count) > kTwoTo32)
            return syntax("invalid xref object range", lx.pos);
        // Asked before any line is read, so a reader can refuse a large table without lexing its
        // lines.
        if (visitor.subsection_declared(count) == Step::Unsuitable) return Unsuitable{};
        const std::uint64_t corrected = corrected_subsection_start(file, doc.header_offset, lx, start, count);
        for (std::uint64_t j = 0; j < static_cast<std::uint64_t>(count); ++j) {
            const TableLine line = read_line_tokens(lx);
            const std::string_view flag = as_text(line.flag_token);
            std::optional<std::uint64_t> offset;
            // Only in-use lines need a readable offset. For free lines the visitor is handed 0 and
            // the token is not checked.
            if (flag == "n") offset = parse_unsigned_decimal(line.offset_token);
            if ((flag != "n" && flag != "f") || (flag == "n" && !offset)) return syntax("bad xref entry", lx.pos);
            // Fits in 32 bits, because start + count is at most 2^32 and the correction only
            // lowers the start.
            const auto number = static_cast<std::uint32_t>(corrected + j);
            if (visitor.line(number, line, flag[0], offset.value_or(0)) == Step::Unsuitable) return Unsuitable{};
        }
        if (visitor.subsection_done(corrected, count, corrected != static_cast<std::uint64_t>(start)) == Step::Unsuitable)
            return Unsuitable{};
    }
    auto trailer = parse_at(lx);
    if (!trailer) return trailer.error();
    auto* dict = trailer->as<PdfDictionary>();
    if (!dict) return syntax("trailer is not a dictionary", lx.pos);
    // Comes after the trailer has been parsed, so a broken trailer is reported as an error even if
    // the visitor would have refused the table here.
    if (visitor.finished() == Step::Unsuitable) return Unsuitable{};
    return std::move(*dict);
}

// Stores no entries, only the position of the first line and the stride of each subsection. That
// is enough for xref_section_entry to compute where a line starts, provided the lines are evenly
// spaced.
class QuickTable final : public TableVisitor {
public:
    XrefSection section;

    Step subsection_declared(std::uint64_t count) override {
        // The total runs over all subsections of the table, while line positions are measured
        // afresh in each.
        section.entry_count += count;
        line_index_ = 0;
        return section.entry_count > kMaxQuickEntries ? Step::Unsuitable : Step::Continue;
    }
    Step line(std::uint32_t number, const TableLine& line, char flag, std::uint64_t offset) override {
        // The first two lines set the stride and each later line must match it. Starts 500, 520
        // and 540 give stride 20; a third line at 541 would mark the table uneven.
        if (line_index_ == 1) stride_ = line.start - first_start_;
        if (line_index_ == 0) first_start_ = line.start;
        if (line_index_ >= 2 && line.start != previous_start_ + stride_) uneven_ = true;
        previous_start_ = line.start;
        ++line_index_;
        // An in-use line at offset 0 yields no entry on lookup. That is tolerated for object 0,
        // but any other number sends the table to the collecting way, which records it as
        // disputed.
        if (flag == 'n' && offset == 0) return number == 0 ? Step::Continue : Step::Unsuitable;
        section.max_object_number = std::max(section.max_object_number, number);
        section.has_usable_entries = true;
        return Step::Continue;
    }
    Step subsection_done(std::uint64_t start, std::uint64_t count, bool renumbered) override {
        section.read_from_zero |= renumbered;
        // Empty subsections are left out, so they neither take part in the order check nor reach
        // the binary search.
        if (count == 0) return Step::Continue;
        if (!section.subsections.empty()) {
            const auto& last = section.subsections.back();
            // After a subsection covering objects 0 to 4 the next may start at 5 or later. A start
            // of 3 would overlap and break the binary search in the lookup.
            if (start < static_cast<std::uint64_t>(last.first_object) + last.count) out_of_order_ = true;
        }
        // A single line has no measured stride. Any value works there, since the only row index is
        // 0.
        section.subsections.push_back({first_start_, count == 1 ? 1 : stride_, static_cast<std::uint32_t>(start),
                                       static_cast<std::uint32_t>(count)});
        return Step::Continue;
    }
    // Spacing and order faults are held back until here, so a syntax error further on in the table
    // takes precedence over the refusal.
    Step finished() override { return uneven_ || out_of_order_ ? Step::Unsuitable : Step::Continue; }

private:
    std::uint64_t line_index_ = 0;
    std::uint64_t first_start_ = 0;
    std::uint64_t previous_start_ = 0;
    std::uint64_t stride_ = 0;
    bool uneven_ = false;
    bool out_of_order_ = false;
};

// The first entry for a number stays in the map. A later one that differs only marks the number as
// disputed, and an identical repeat is ignored.
void add_entry(XrefEntryMap& map, std::vector<std::uint32_t>& disputed, std::uint32_t number, const XrefEntry& entry) {
    const auto [it, inserted] = map.emplace(number, entry);
    if (!inserted && !(it->second == entry)) disputed.push_back(number);
}

// Writes through references to the caller's containers, which must outlive the visitor. It never
// answers Unsuitable, and collect_xref_section depends on that.
class CollectTable final : public TableVisitor {
public:
    CollectTable(std::uint64_t offset, XrefEntryMap& map, std::vector<std::uint32_t>& disputed, std::uint64_t& counter,
                 std::vector<std::string>& warnings)
        : offset_(offset), map_(map), disputed_(disputed), counter_(counter), warnings_(warnings) {}

    Step subsection_declared(std::uint64_t) override { return Step::Continue; }
    Step line(std::uint32_t number, const TableLine& line, char flag, std::uint64_t offset) override {
        // Counts each line, including those that add no entry, and stops at the maximum instead of
        // wrapping to 0.
        if (counter_ < std::numeric_limits<std::uint64_t>::max()) ++counter_;
        const std::uint16_t generation = table_generation(line.generation_token);
        if (flag == 'f') {
            add_entry(map_, disputed_, number, XrefEntry::free(generation));
        } else if (offset != 0) {
            add_entry(map_, disputed_, number, XrefEntry::in_use(offset, generation));
        } else if (number != 0) {
            // An in-use line at offset 0 adds no entry; the number is only noted as disputed. For
            // object 0 such a line is ignored.
            disputed_.push_back(number);
        }
        return Step::Continue;
    }
    Step subsection_done(std::uint64_t, std::uint64_t, bool renumbered) override {
        if (renumbered) warnings_.push_back(read_from_zero_warning(offset_));
        return Step::Continue;
    }
    Step finished() override { return Step::Continue; }

private:
    std::uint64_t offset_;
    XrefEntryMap& map_;
    std::vector<std::uint32_t>& disputed_;
    std::uint64_t& counter_;
    std::vector<std::string>& warnings_;
};

// ---- cross-reference streams ----

struct StreamLayout {
    PdfStream stream;
    std::uint64_t widths[3] = {0, 0, 0};
    // Sum of the three widths. stream_layout refuses 0, so later code can divide by it.
    std::uint64_t row_width = 0;
    std::vector<std::int64_t> index;  // start, count, start, count, ...
};

// Gives 0 for a value that is no integer or is negative, and 8 for anything larger. Eight bytes is
// the most read_stream_row can gather in 64 bits without losing the high ones.
std::uint64_t clamp_width(const PdfObject& element) {
    const auto value = integer_value(element).value_or(0);
    return static_cast<std::uint64_t>(std::clamp<std::int64_t>(value, 0, 8));
}

PdfResult<StreamLayout> stream_layout(PdfStream stream, std::uint64_t offset) {
    StreamLayout layout;
    const auto* type = stream.dict.get("Type");
    if (!type || !type->as<PdfName>() || as_text(type->as<PdfName>()->bytes) != "XRef")
        return pdf_fail(syntax("stream at startxref is not /Type /XRef", offset));
    const auto* w = stream.dict.get("W");
    const auto* widths = w ? w->as<PdfArray>() : nullptr;
    if (!widths || widths->size() < 3) return pdf_fail(syntax("xref stream /W invalid", offset));
    for (int k = 0; k < 3; ++k) layout.widths[k] = clamp_width((*widths)[k]);
    layout.row_width = layout.widths[0] + layout.widths[1] + layout.widths[2];
    if (layout.row_width == 0) return pdf_fail(syntax("xref stream row width 0", offset));
    // A missing or negative Size counts as 0, so without an Index array the stream then describes
    // no rows.
    const std::int64_t size = std::max<std::int64_t>(integer_entry(stream.dict, "Size").value_or(0), 0);
    const auto* index = stream.dict.get("Index");
    if (index && index->as<PdfArray>()) {
        for (const auto& element : *index->as<PdfArray>())
            if (const auto value = integer_value(element)) layout.index.push_back(*value);
    } else {
        layout.index = {0, size};
    }
    // Both readers step through the list in twos and read element i + 1, so an unpaired last
    // number must go: 0, 5, 9 becomes 0, 5.
    if (layout.index.size() % 2 == 1) layout.index.pop_back();
    layout.stream = std::move(stream);
    return layout;
}

// Subtracting from 2^32 avoids an overflowing sum. Start 4294967290 allows a count of at most 6.
bool pair_in_range(std::int64_t start, std::int64_t count) {
    return start >= 0 && static_cast<std::uint64_t>(start) < kTwoTo32 && count >= 0 &&
           static_cast<std::uint64_t>(count) <= kTwoTo32 - static_cast<std::uint64_t>(start);
}

std::variant<XrefSectionRead, Unsuitable, PdfError> quick_stream(const PdfDocument& doc, StreamLayout layout,
                                                                 std::uint64_t offset) {
    // The declared ranges are checked for validity, total size and order before anything is
    // decoded, so an unsuitable stream is turned away cheaply.
    std::uint64_t declared = 0;
    std::int64_t previous_end = -1;
    for (std::size_t i = 0; i < layout.index.size(); i += 2) {
        const std::int64_t start = layout.index[i];
        const std::int64_t count = layout.index[i + 1];
        if (!pair_in_range(start, count)) return syntax("invalid xref object range", offset);
        declared += static_cast<std::uint64_t>(count);
        if (declared > kMaxQuickEntries) return Unsuitable{};
        if (count >= 1) {
            // Ranges must ascend without overlap for the binary search in the lookup. Empty ranges
            // are exempt, as they produce no subsection.
            if (start < previous_end) return Unsuitable{};
            previous_end = start + count;
        }
    }
    std::uint64_t declared_bytes = 0;
    if (__builtin_mul_overflow(declared, layout.row_width, &declared_bytes) || declared_bytes > kMaxStreamRowBytes)
        return Unsuitable{};
    const std::uint64_t limit =
        std::min({doc.decode_limit, saturating_mul(layout.row_width, kMaxChainEntries), kMaxStreamRowBytes});
    auto decoded = decode_stream_data(layout.stream, limit);
    if (!decoded) return decoded.error();
    if (decoded->size() > kMaxStreamRowBytes) return Unsuitable{};

    XrefSectionRead read;
    XrefSection& section = read.section;
    // Only whole rows count; leftover bytes at the end are ignored.
    const std::uint64_t rows = decoded->size() / layout.row_width;
    std::uint64_t handed = 0;
    for (std::size_t i = 0; i < layout.index.size(); i += 2) {
        const auto start = static_cast<std::uint64_t>(layout.index[i]);
        // Rows are handed to the ranges in order until they run out. With 4 rows and the index 0 3
        // 10 5, the first range takes 3 rows and the second takes the 1 left, for object 10.
        const std::uint64_t take = std::min<std::uint64_t>(static_cast<std::uint64_t>(layout.index[i + 1]), rows - handed);
        if (take == 0) continue;
        for (std::uint64_t j = 0; j < take; ++j) {
            const StreamRow row = read_stream_row(*decoded, (handed + j) * layout.row_width, layout.widths);
            // Each row is checked now, because a lookup would return nothing for such a row and
            // fall through to another section. Only object 0 may be in use at offset 0, and then
            // it does not count as usable.
            if (row.type > 2 || (row.type == 1 && row.field2 == 0 && start + j != 0)) return Unsuitable{};
            if (row.type != 1 || row.field2 != 0) section.has_usable_entries = true;
        }
        // The row offset points into the decoded data, not into the file as it does for tables.
        section.subsections.push_back({handed * layout.row_width, layout.row_width, static_cast<std::uint32_t>(start),
                                       static_cast<std::uint32_t>(take)});
        // Ranges that take no rows were skipped above, so subtracting 1 cannot wrap.
        section.max_object_number = std::max(section.max_object_number, static_cast<std::uint32_t>(start + take - 1));
        section.entry_count += take;
        handed += take;
    }
    std::copy(std::begin(layout.widths), std::end(layout.widths), section.widths);
    // Lookups decode rows on demand, so the section keeps the data and the widths. The buffer is
    // moved only after the loop has finished reading it.
    section.stream_data = std::make_shared<const Bytes>(std::move(*decoded));
    read.trailer = std::move(layout.stream.dict);
    read.is_stream = true;
    return read;
}

PdfResult<CollectedSection> collect_stream(const PdfDocument& doc, StreamLayout layout, std::uint64_t offset,
                                           XrefEntryMap& map, std::vector<std::uint32_t>& disputed, std::uint64_t& counter) {
    // Unlike the quick way, there is no fixed byte cap, since the decoded rows are dropped once
    // their entries are in the map.
    const std::uint64_t limit = std::min(doc.decode_limit, saturating_mul(layout.row_width, kMaxChainEntries));
    const auto decoded = decode_stream_data(layout.stream, limit);
    if (!decoded) return pdf_fail(decoded.error());
    const std::uint64_t rows = decoded->size() / layout.row_width;
    std::uint64_t handed = 0;
    for (std::size_t i = 0; i < layout.index.size(); i += 2) {
        // Ranges are checked one at a time while entries are added, so on this error the map may
        // already hold entries from earlier ranges.
        if (!pair_in_range(layout.index[i], layout.index[i + 1])) return pdf_fail(syntax("invalid xref object range", offset));
        const auto start = static_cast<std::uint64_t>(layout.index[i]);
        const std::uint64_t take = std::min<std::uint64_t>(static_cast<std::uint64_t>(layout.index[i + 1]), rows - handed);
        for (std::uint64_t j = 0; j < take; ++j, ++handed) {
            if (counter < std::numeric_limits<std::uint64_t>::max()) ++counter;
            const auto number = static_cast<std::uint32_t>(start + j);
            const StreamRow row = read_stream_row(*decoded, handed * layout.row_width, layout.widths);
            if (const auto entry = stream_row_entry(row)) {
                add_entry(map, disputed, number, *entry);
            } else if (row.type > 2 || number != 0) {
                // A row with a type above 2 is disputed for any number, whereas an in-use row at
                // offset 0 is ignored for object 0.
                disputed.push_back(number);
            }
        }
    }
    return CollectedSection{std::move(layout.stream.dict), true};
}

// The section at `offset`: a lexer after "xref" for a table, or the stream object.
std::variant<Lexer, PdfStream, PdfError> find_section(const PdfDocument& doc, std::uint64_t offset) {
    const ByteSpan file = doc.bytes();
    // Clamped so that the lexer never starts past the end of the file. If "xref" does not stand
    // there, the original offset is tried as an indirect object, which must be a stream.
    Lexer lx{file, std::min<std::uint64_t>(offset, file.size()), 0};
    if (expect_keyword(lx, "xref")) return lx;
    auto parsed = parse_indirect_object(file, nullptr, offset, {}, nullptr);
    if (!parsed) return parsed.error();
    auto* stream = parsed->object.as<PdfStream>();
    if (!stream) return syntax("expected xref table or stream", offset);
    return std::move(*stream);
}

}  // namespace

std::string read_from_zero_warning(std::uint64_t offset) {
    return fmt::format("xref subsection at {} is numbered from 1 but begins with object 0's entry; read from 0", offset);
}

XrefIndex map_index(XrefEntryMap map, std::vector<std::string> notes) {
    return XrefMapIndex{std::make_shared<const XrefEntryMap>(std::move(map)),
                        std::make_shared<const std::vector<std::string>>(std::move(notes))};
}

// An error means the section cannot be read, while Unsuitable asks the caller to use
// collect_xref_section instead. A table result holds positions into the file bytes; a stream
// result carries its own decoded data.
std::variant<XrefSectionRead, Unsuitable, PdfError> read_xref_section(const PdfDocument& doc, std::uint64_t offset) {
    auto found = find_section(doc, offset);
    if (auto* error = std::get_if<PdfError>(&found)) return std::move(*error);
    if (auto* lx = std::get_if<Lexer>(&found)) {
        QuickTable visitor;
        auto walked = walk_table(doc, *lx, visitor);
        if (auto* trailer = std::get_if<PdfDictionary>(&walked))
            return XrefSectionRead{std::move(visitor.section), std::move(*trailer), false};
        if (auto* error = std::get_if<PdfError>(&walked)) return std::move(*error);
        return Unsuitable{};
    }
    auto layout = stream_layout(std::move(std::get<PdfStream>(found)), offset);
    if (!layout) return layout.error();
    return quick_stream(doc, std::move(*layout), offset);
}

// Adds to whatever the caller's map, disputed list and counter already hold; nothing is cleared
// here. The renumbering warning arises only for tables.
PdfResult<CollectedSection> collect_xref_section(const PdfDocument& doc, std::uint64_t offset, XrefEntryMap& section_map,
                                                 std::vector<std::uint32_t>& disputed_numbers,
                                                 std::uint64_t& entry_counter, std::vector<std::string>& warnings) {
    auto found = find_section(doc, offset);
    if (auto* error = std::get_if<PdfError>(&found)) return pdf_fail(std::move(*error));
    if (auto* lx = std::get_if<Lexer>(&found)) {
        CollectTable visitor(offset, section_map, disputed_numbers, entry_counter, warnings);
        auto walked = walk_table(doc, *lx, visitor);
        if (auto* error = std::get_if<PdfError>(&walked)) return pdf_fail(std::move(*error));
        // The variant holds the dictionary here: errors were returned above, and CollectTable
        // never stops a walk as Unsuitable.
        return CollectedSection{std::move(std::get<PdfDictionary>(walked)), false};
    }
    auto layout = stream_layout(std::move(std::get<PdfStream>(found)), offset);
    if (!layout) return pdf_fail(layout.error());
    return collect_stream(doc, std::move(*layout), offset, section_map, disputed_numbers, entry_counter);
}

}  // namespace weft
