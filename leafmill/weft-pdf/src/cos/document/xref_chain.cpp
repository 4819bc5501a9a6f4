/*
 * Follows the cross-reference chain from the last startxref through each /Prev to older sections
 * and builds the index used to find objects. A quick pass keeps sections in raw form and gives up
 * on anything it cannot represent; a full pass then starts over and merges entries into one map.
 * Both use ChainWalk for loop detection, the /Prev step and the trailer, which comes from the
 * newest section. Sections are visited newest first, and the merging rules depend on that order,
 * but the section list is returned oldest first.
 */
#include "cos/document/xref_chain.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "cos/document/document.hpp"
#include "cos/document/repair.hpp"
#include "cos/parser/indirect.hpp"
#include "cos/parser/lexer.hpp"

namespace weft {
namespace {

// Bounds the distinct offsets one walk may visit; the 10,000th is still read.
constexpr std::size_t kMaxSections = 10'000;
constexpr std::uint64_t kStartxrefWindow = 4096;

// Searches backwards so that the last startxref, written by the newest revision, is the one used.
PdfResult<std::uint64_t> locate_newest_section(ByteSpan file) {
    const std::uint64_t length = file.size();
    if (length < 9) return pdf_fail(PdfError::syntax("no startxref", length));
    const std::uint64_t lowest = length > kStartxrefWindow ? length - kStartxrefWindow : 0;
    // The decrement in the condition makes the first p length - 9, the last place the keyword
    // fits. For 10,000 bytes p runs from 9991 down to 5904, both included.
    for (std::uint64_t p = length - 9 + 1; p-- > lowest;) {
        if (std::memcmp(file.data() + p, "startxref", 9) != 0) continue;
        Lexer lx{file, std::min<std::uint64_t>(length, p + 9), 0};
        const auto value = parse_object(lx, 0);
        // A bad value ends the search with an error; an earlier startxref is not tried in its
        // place.
        if (!value || !value->as<std::int64_t>() || *value->as<std::int64_t>() < 0)
            return pdf_fail(PdfError::syntax("bad startxref value", p));
        return static_cast<std::uint64_t>(*value->as<std::int64_t>());
    }
    return pdf_fail(PdfError::syntax("no startxref", length));
}

// /XRefStm read as an offset; nothing when absent, not a whole number, or negative.
std::optional<std::uint64_t> hybrid_offset(const PdfDictionary& trailer) {
    const auto value = integer_entry(trailer, "XRefStm");
    if (!value || *value < 0) return std::nullopt;
    return static_cast<std::uint64_t>(*value);
}

std::string unreadable_retry_warning(std::uint64_t offset, const PdfError& error) {
    return fmt::format("xref at {} unreadable ({}); retrying relative to the header", offset, pdf_error_message(error));
}
std::string hybrid_unreadable_warning(std::uint64_t offset, const PdfError& error) {
    return fmt::format("hybrid /XRefStm at {} unreadable: {}", offset, pdf_error_message(error));
}

// Walk state shared by both passes: loop detection and the /Prev step.
class ChainWalk {
public:
    ChainWalk(const PdfDocument& doc, std::vector<std::string>& warnings) : doc_(doc), warnings_(warnings) {}

    // False when `offset` closes a loop or passes the section limit; the chain then ends.
    bool visit(std::uint64_t offset) {
        // The offset is inserted even when refused, and the set's size doubles as the section
        // count.
        const bool fresh = visited_.insert(offset).second;
        if (fresh && visited_.size() <= kMaxSections) return true;
        warnings_.push_back(fmt::format("cross-reference chain loops at offset {}; stopped", offset));
        return false;
    }

    // The next offset after the section at `offset` with trailer `trailer`, or nothing at the end.
    template <class Lookup>
    std::optional<std::uint64_t> next_offset(std::uint64_t offset, const PdfDictionary& trailer, Lookup&& lookup) {
        // The first call comes from the newest section, so its trailer is the one kept, even if it
        // has no /Prev. Later trailers serve only to continue the chain.
        if (!retained_) retained_ = trailer;
        const PdfObject* prev = trailer.get("Prev");
        if (!prev) return std::nullopt;
        // A negative integer falls through and, not being a reference either, ends the chain with
        // a warning.
        if (const auto* value = prev->as<std::int64_t>(); value && *value >= 0) return static_cast<std::uint64_t>(*value);
        const auto* ref = prev->as<ObjectId>();
        if (!ref) {
            warnings_.push_back(fmt::format(
                "the trailer at {} has a /Prev that is not an offset; the sections before it are unreachable", offset));
            return std::nullopt;
        }
        // The lookup covers the sections read so far, including the current one, so callers must
        // add a section's entries before asking for the next offset.
        const std::optional<XrefEntry> entry = lookup(ref->number);
        if (entry && entry->is_in_use() && entry->generation == ref->generation) {
            const auto parsed = parse_indirect_object(doc_.bytes(), nullptr, entry->offset, {}, nullptr);
            const auto* value = parsed ? parsed->object.as<std::int64_t>() : nullptr;
            // The object found must carry the referenced number and generation; otherwise a stale
            // entry could send the walk to an unrelated integer.
            if (value && *value >= 0 && parsed->number == ref->number && parsed->generation == ref->generation) {
                warnings_.push_back(fmt::format("the trailer at {} gives /Prev as the reference {} {} R; reading the offset {} it holds",
                                                offset, ref->number, ref->generation, *value));
                return static_cast<std::uint64_t>(*value);
            }
        }
        // Last resort: the object number itself is taken as the offset, so "/Prev 1234 0 R" leads
        // to 1234.
        warnings_.push_back(fmt::format("the trailer at {} gives /Prev as the reference {} {} R; reading it as offset {}",
                                        offset, ref->number, ref->generation, ref->number));
        return ref->number;
    }

    // Moves the kept trailer out, so call it once, after the walk. It is empty if next_offset()
    // never ran.
    PdfDictionary take_trailer() {
        PdfDictionary trailer = retained_ ? std::move(*retained_) : PdfDictionary{};
        strip_section_keys(trailer);
        return trailer;
    }

private:
    const PdfDocument& doc_;
    std::vector<std::string>& warnings_;
    std::unordered_set<std::uint64_t> visited_;
    std::optional<PdfDictionary> retained_;
};

// The quick pass: sections kept raw. Nothing when it is refused.
std::optional<XrefChain> quick_pass(const PdfDocument& doc, std::uint64_t newest, std::vector<std::string>& pending) {
    const ByteSpan file = doc.bytes();
    const std::uint64_t header = doc.header_offset;
    ChainWalk walk(doc, pending);
    XrefQuickIndex index;
    std::vector<XrefSectionInfo> sections;
    std::uint64_t entries = 0;
    std::uint64_t bytes = 0;
    // Totals run over the whole chain, hybrid streams included. Only decoded stream rows count
    // towards the bytes, as classic tables are read from the file itself.
    const auto add_totals = [&](const XrefSection& section) {
        entries += section.entry_count;
        bytes += section.stream_bytes();
        return entries <= kMaxQuickEntries && bytes <= kMaxQuickStreamBytes;
    };
    std::optional<std::uint64_t> next = newest;
    while (next && walk.visit(*next)) {
        const std::uint64_t offset = *next;
        auto read = read_xref_section(doc, offset);
        bool from_header = false;
        if (const auto* error = std::get_if<PdfError>(&read)) {
            // With the header at 0 a shifted retry would read the same place. Returning nothing
            // leaves the full pass to read the section its own way or report the error.
            if (header == 0) return std::nullopt;
            pending.push_back(unreadable_retry_warning(offset, *error));
            std::uint64_t shifted = 0;
            // A wrapped sum could land on a low offset inside the file; the maximum lies past the
            // end of the data.
            if (__builtin_add_overflow(offset, header, &shifted)) shifted = std::numeric_limits<std::uint64_t>::max();
            read = read_xref_section(doc, shifted);
            from_header = true;
        }
        auto* section_read = std::get_if<XrefSectionRead>(&read);
        // Covers both a failed retry and a well-formed section that is Unsuitable for raw form.
        if (!section_read) return std::nullopt;
        // Records the offset as the file gives it, not the shifted one; from_header tells that the
        // shift was needed.
        sections.push_back({offset, section_read->is_stream, from_header});
        if (section_read->section.read_from_zero) pending.push_back(read_from_zero_warning(offset));
        if (!add_totals(section_read->section)) return std::nullopt;

        // Only the section is moved out; the trailer in section_read is still needed below for
        // /XRefStm and /Prev.
        XrefSectionPair pair{std::move(section_read->section), std::nullopt};
        if (const auto stream_offset = hybrid_offset(section_read->trailer)) {
            auto hybrid = read_xref_section(doc, *stream_offset);
            if (const auto* error = std::get_if<PdfError>(&hybrid)) {
                // An unreadable hybrid stream costs only its own entries: the table stands and the
                // pass goes on.
                pending.push_back(hybrid_unreadable_warning(*stream_offset, *error));
            } else if (auto* stream = std::get_if<XrefSectionRead>(&hybrid)) {
                if (!add_totals(stream->section)) return std::nullopt;
                std::vector<std::uint32_t> numbers;
                xref_section_object_numbers(stream->section, numbers);
                for (const auto n : numbers) {
                    const auto from_stream = xref_section_entry(stream->section, n, file);
                    const auto from_table = xref_section_entry(pair.main, n, file);
                    // A number the table lacks or marks free is what the hybrid stream is there to
                    // supply, so it is no conflict.
                    if (!from_stream || !from_table || from_table->is_free()) continue;
                    // A real conflict refuses the pass, because only the full pass records
                    // disputed entries. That is why the result below has an empty disputed list.
                    if (*from_stream != *from_table) return std::nullopt;
                }
                pair.hybrid = std::move(stream->section);
            } else {
                return std::nullopt;
            }
        }
        // Must precede next_offset(), whose lookup reads index.pairs.
        index.pairs.push_back(std::move(pair));
        next = walk.next_offset(offset, section_read->trailer,
                                [&](std::uint32_t n) { return xref_pairs_lookup(index.pairs, n, file); });
    }
    // Only the section list is turned oldest first; index.pairs stays newest first, as
    // xref_pairs_lookup() needs.
    std::reverse(sections.begin(), sections.end());
    for (const auto& pair : index.pairs) {
        for (const XrefSection* section : {&pair.main, pair.hybrid ? &*pair.hybrid : nullptr}) {
            if (!section) continue;
            index.max_object_number = std::max(index.max_object_number, section->max_object_number);
            index.has_usable_entries |= section->has_usable_entries;
        }
    }
    PdfDictionary trailer = walk.take_trailer();
    const std::int64_t size = integer_entry(trailer, "Size").value_or(0);
    // /Size must exceed the highest object number: with /Size 10, number 9 passes and 10 refuses
    // the pass. A missing /Size reads as 0 and refuses it too.
    if (size < 1 || size > 4'294'967'295LL || index.max_object_number >= size) return std::nullopt;
    return XrefChain{std::move(trailer), std::move(sections), std::move(index), {}};
}

// A cached hybrid stream's entries; absent when it could not be read.
using StreamCache = std::unordered_map<std::uint64_t, std::optional<XrefEntryMap>>;

// Builds the merged map, newest section first. A main section that stays unreadable fails the
// whole read, even when newer ones were already merged; an unreadable hybrid stream only gives a
// warning.
PdfResult<XrefChain> full_pass(const PdfDocument& doc, std::uint64_t newest, std::vector<std::string>& warnings) {
    const ByteSpan file = doc.bytes();
    const std::uint64_t header = doc.header_offset;
    ChainWalk walk(doc, warnings);
    std::vector<XrefSectionInfo> sections;
    std::vector<DisputedEntry> disputed;
    XrefEntryMap accumulated;
    std::vector<std::string> notes;
    StreamCache stream_cache;
    std::uint64_t cached_entries = 0;
    std::unordered_set<std::uint64_t> warned_streams;
    std::unordered_set<std::uint32_t> reported;
    bool keep_checking = true;
    std::uint64_t counter = 0;
    // The reported set and the stop flag span the whole chain, so the report limit is per
    // document, not per section. These notes go into the index, not into warnings.
    const auto check_generations = [&](const XrefEntryMap& map) {
        for (const auto& [n, entry] : map) {
            if (!keep_checking) return;
            keep_checking = check_entry_generation(file, header, n, entry, reported, notes);
        }
    };

    std::optional<std::uint64_t> next = newest;
    while (next && walk.visit(*next)) {
        const std::uint64_t offset = *next;
        XrefEntryMap section_map;
        std::vector<std::uint32_t> disputed_numbers;
        // Saved so that entries counted by a failed read are not counted again by the retry.
        const std::uint64_t noted_counter = counter;
        auto collected = collect_xref_section(doc, offset, section_map, disputed_numbers, counter, warnings);
        bool from_header = false;
        if (!collected) {
            if (header == 0) {
                if (!sections.empty())
                    warnings.push_back(fmt::format("older cross-reference section at {} is unreadable: {}", offset,
                                                   pdf_error_message(collected.error())));
                return pdf_fail(collected.error());
            }
            warnings.push_back(unreadable_retry_warning(offset, collected.error()));
            // The failed read may have left partial results, which must not mix with those of the
            // retry.
            section_map.clear();
            disputed_numbers.clear();
            counter = noted_counter;
            std::uint64_t shifted = 0;
            if (__builtin_add_overflow(offset, header, &shifted)) shifted = std::numeric_limits<std::uint64_t>::max();
            collected = collect_xref_section(doc, shifted, section_map, disputed_numbers, counter, warnings);
            if (!collected) return pdf_fail(collected.error());
            from_header = true;
        }
        sections.push_back({offset, collected->is_stream, from_header});
        check_generations(section_map);

        if (const auto stream_offset = hybrid_offset(collected->trailer)) {
            const auto cached = stream_cache.find(*stream_offset);
            // Nothing is merged for a stream seen before: its numbers already reached accumulated
            // with the newer section that first named it. Only conflicts with this section's table
            // remain to be noted.
            if (cached != stream_cache.end()) {
                if (warned_streams.insert(*stream_offset).second)
                    warnings.push_back(fmt::format("hybrid /XRefStm at {} named again by the section at {}; read once",
                                                   *stream_offset, offset));
                if (cached->second) {
                    for (const auto& [n, entry] : section_map) {
                        if (entry.is_free()) continue;
                        const auto other = cached->second->find(n);
                        if (other != cached->second->end() && entry != other->second) disputed_numbers.push_back(n);
                    }
                }
            } else {
                XrefEntryMap stream_map;
                const auto stream = collect_xref_section(doc, *stream_offset, stream_map, disputed_numbers, counter, warnings);
                if (!stream) {
                    warnings.push_back(hybrid_unreadable_warning(*stream_offset, stream.error()));
                    // The failure is cached too, so a second section naming this stream does not
                    // read it again.
                    stream_cache.emplace(*stream_offset, std::nullopt);
                } else {
                    check_generations(stream_map);
                    for (const auto& [n, entry] : stream_map) {
                        const auto table = section_map.find(n);
                        // The stream fills gaps and replaces free entries; other table entries
                        // stand and a difference is only noted. If the table marks 7 free and the
                        // stream has it compressed, 7 becomes compressed. The quick form's lookup
                        // follows the same rule.
                        if (table == section_map.end() || table->second.is_free()) {
                            section_map[n] = entry;
                        } else if (table->second != entry) {
                            disputed_numbers.push_back(n);
                        }
                    }
                    // Caps the entries held by all cached streams together at kMaxChainEntries. A
                    // stream over the cap is still merged, but is read anew if named again.
                    if (cached_entries + stream_map.size() < kMaxChainEntries + 1) {
                        cached_entries += stream_map.size();
                        stream_cache.emplace(*stream_offset, std::move(stream_map));
                    }
                }
            }
        }
        // The counter spans all sections and hybrid streams, so many small sections cannot pass
        // the limit together; exactly 8,388,607 entries are still accepted.
        if (counter > kMaxChainEntries)
            return pdf_fail(PdfError::syntax(fmt::format("cross-reference chain lists more than {} entries", kMaxChainEntries), offset));
        for (const auto n : disputed_numbers) disputed.push_back({offset, n});
        // emplace() leaves an existing number alone, so the newest section listing it wins, even
        // with a free entry. Assigning instead would bring back older revisions.
        for (const auto& [n, entry] : section_map) accumulated.emplace(n, entry);
        next = walk.next_offset(offset, collected->trailer, [&](std::uint32_t n) -> std::optional<XrefEntry> {
            const auto found = accumulated.find(n);
            if (found == accumulated.end()) return std::nullopt;
            return found->second;
        });
    }
    std::reverse(sections.begin(), sections.end());
    return XrefChain{walk.take_trailer(), std::move(sections), map_index(std::move(accumulated), std::move(notes)),
                     std::move(disputed)};
}

}  // namespace

// These keys describe one section or its stream, not the document, so they would mislead if left
// in the trailer that stands for the whole chain.
void strip_section_keys(PdfDictionary& trailer) {
    for (const char* key : {"Prev", "XRefStm", "Type", "W", "Index", "Filter", "DecodeParms", "Length"})
        dictionary_remove(trailer, key);
}

PdfResult<XrefChain> read_xref_chain(const PdfDocument& doc, std::vector<std::string>& warnings) {
    const auto newest = locate_newest_section(doc.bytes());
    if (!newest) return pdf_fail(newest.error());
    // Held apart so that a refused quick pass leaves no warnings behind; the full pass walks the
    // same chain and raises its own.
    std::vector<std::string> pending;
    if (auto quick = quick_pass(doc, *newest, pending)) {
        warnings.insert(warnings.end(), pending.begin(), pending.end());
        return std::move(*quick);
    }
    return full_pass(doc, *newest, warnings);
}

}  // namespace weft
