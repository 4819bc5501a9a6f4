/*
 * Opens a document: finds the header, reads the cross-reference chain, checks that it leads to a
 * catalog, and otherwise rebuilds the index from the object headers in the file. PdfDocument is
 * filled step by step, and order matters because the checks themselves load objects through the
 * index, the trailer and the security handler set so far. Whenever a rebuild replaces the index,
 * the object cache is emptied, since its results came from the previous one. Problems that can be
 * worked around become warnings; a missing header and objects, an index that cannot be rebuilt, or
 * failed security setup end the opening with an error.
 */
#include "cos/document/open.hpp"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include <fmt/format.h>

#include "cos/document/object_stream.hpp"
#include "cos/document/objects.hpp"
#include "cos/document/repair.hpp"
#include "cos/document/xref_chain.hpp"
#include "cos/parser/lexer.hpp"
#include "crypt/security_handler.hpp"
#include "text/utf8.hpp"

namespace weft {
namespace {

// The largest 32-bit value: an object with this number would leave no number after it for a new
// object.
constexpr std::uint32_t kExhaustedNumber = 4'294'967'295U;

// The code points with the Unicode White_Space property, not just the PDF white-space bytes.
bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Takes the three bytes after the five of "%PDF-", so "%PDF-1.7" gives "1.7". Both ends are
// clamped to the file size, and a header cut short by the end of the file gives a shorter or empty
// version.
std::string header_version(ByteSpan file, std::uint64_t header) {
    const std::uint64_t start = std::min<std::uint64_t>(header + 5, file.size());
    const std::uint64_t end = std::min<std::uint64_t>(header + 8, file.size());
    std::vector<char32_t> chars;
    decode_utf8(file.subspan(start, end - start), [&](char32_t c) { chars.push_back(c); });
    auto first = std::find_if_not(chars.begin(), chars.end(), is_unicode_space);
    // The backward search stops at first, so text made up of spaces alone gives an empty range and
    // not a reversed one.
    auto last = std::find_if_not(chars.rbegin(), std::make_reverse_iterator(first), is_unicode_space).base();
    std::string version;
    for (auto it = first; it != last; ++it) append_utf8(version, *it);
    return version;
}

// A null object or one that is not a name simply does not match, so results of get can be passed
// in directly.
bool name_is(const PdfObject* object, std::string_view name) {
    return object && object->as<PdfName>() && as_text(object->as<PdfName>()->bytes) == name;
}

// /Pages alone is enough, which accepts a catalog whose /Type is missing or wrong.
bool is_catalog_like(const PdfDictionary& dict) { return name_is(dict.get("Type"), "Catalog") || dict.get("Pages"); }

// The dictionary /Root leads to, when it is a reference that loads into one.
std::optional<SharedObject> root_dictionary(const PdfDocument& doc, const PdfDictionary& trailer) {
    const PdfObject* root = trailer.get("Root");
    const auto* ref = root ? root->as<ObjectId>() : nullptr;
    // A dictionary written directly under /Root is not accepted; it has to be a reference.
    if (!ref) return std::nullopt;
    const auto loaded = load_object_checked(doc, ref->number, ref->generation);
    if (!loaded || !(*loaded)->as<PdfDictionary>()) return std::nullopt;
    return *loaded;
}

bool index_has_entries(const XrefIndex& index) {
    if (const auto* map = std::get_if<XrefMapIndex>(&index)) return !map->entry_map->empty();
    return std::get<XrefQuickIndex>(index).has_usable_entries;
}

// The weight is reset together with the entries because store counts new objects against this
// total.
PdfResult<void> clear_object_cache(const PdfDocument& doc) {
    auto guard = doc.object_cache->mutex.lock();
    if (!guard) return pdf_fail(PdfError::of(PdfError::Kind::LockPoisoned));
    doc.object_cache->entries.clear();
    doc.object_cache->total_weight = 0;
    return {};
}

// Everything the index knows, as a map.
XrefEntryMap index_entries(const XrefIndex& index, ByteSpan file) {
    if (const auto* map = std::get_if<XrefMapIndex>(&index)) return *map->entry_map;
    XrefEntryMap entries;
    for (const auto& pair : std::get<XrefQuickIndex>(index).pairs) {
        std::vector<std::uint32_t> numbers;
        xref_section_object_numbers(pair.main, numbers);
        if (pair.hybrid) xref_section_object_numbers(*pair.hybrid, numbers);
        // Each number is looked up in the whole index, not in the section that listed it, so a
        // number listed several times gets the same entry each time and the order of pairs does
        // not matter.
        for (const auto n : numbers)
            if (const auto entry = xref_lookup(index, n, file)) entries.insert_or_assign(n, *entry);
    }
    return entries;
}

// A classic table numbered from 0 whose first line is an object: object N then has no line.
std::optional<std::uint32_t> shifted_table_number(const PdfDocument& doc, const XrefSectionInfo& section) {
    const ByteSpan file = doc.bytes();
    std::uint64_t pos = section.offset;
    // Some section offsets count from the %PDF- header and are moved to file positions first. An
    // overflow ends up at the end of the file, where no xref keyword can be read.
    if (section.from_header && __builtin_add_overflow(pos, doc.header_offset, &pos)) pos = std::numeric_limits<std::uint64_t>::max();
    Lexer lx{file, std::min<std::uint64_t>(pos, file.size()), 0};
    if (!expect_keyword(lx, "xref")) return std::nullopt;
    lx.object_count = 0;
    const auto start = parse_object(lx, 0);
    lx.object_count = 0;
    const auto count = start ? parse_object(lx, 0) : start;
    if (!start || !count || !start->as<std::int64_t>() || !count->as<std::int64_t>() || *start->as<std::int64_t>() != 0)
        return std::nullopt;
    // Reads the first line of the table as offset, generation and type; the generation is passed
    // over.
    skip_whitespace_and_comments(lx);
    const auto offset = parse_unsigned_decimal(read_token(lx));
    skip_whitespace_and_comments(lx);
    read_token(lx);
    skip_whitespace_and_comments(lx);
    // Object 0 normally heads the free list with type f. A nonzero offset with type n means the
    // line really belongs to object 1.
    if (!offset || *offset == 0 || as_text(read_token(lx)) != "n") return std::nullopt;
    // With "0 5" and lines that in fact describe objects 1 to 5, the lines are read as 0 to 4, so
    // object 5 is the one left out and 5 is returned. The range check keeps the cast to 32 bits
    // exact.
    const std::int64_t n = *count->as<std::int64_t>();
    if (n < 1 || n > 4'294'967'295LL) return std::nullopt;
    return static_cast<std::uint32_t>(n);
}

// Fills gaps in the index from the object headers, but only for numbers there is reason to doubt:
// those a shifted table leaves out and those in disputed. Other headers without an entry are left
// alone, as they may belong to deleted objects.
void verify_index(PdfDocument& doc, const std::vector<XrefSectionInfo>& sections,
                  const std::unordered_set<std::uint32_t>& disputed) {
    const ByteSpan file = doc.bytes();
    const auto object_zero = xref_lookup(*doc.xref_index, 0, file);
    const bool zero_in_use = object_zero && object_zero->is_in_use();
    const bool disputed_missing = std::any_of(disputed.begin(), disputed.end(),
                                              [&](std::uint32_t n) { return !xref_lookup(*doc.xref_index, n, file); });
    // The file is scanned only on one of these two signs, which spares a sound file the cost.
    if (!zero_in_use && !disputed_missing) return;
    ScannedHeaderMap scanned;
    // A later header in the scan replaces an earlier one with the same number.
    for (const auto& header : scan_object_headers(file)) scanned[header.number] = {header.offset, header.generation};
    XrefEntryMap known = index_entries(*doc.xref_index, file);
    std::unordered_set<std::uint32_t> shifted;
    if (zero_in_use) {
        for (const auto& section : sections)
            if (!section.is_stream)
                if (const auto n = shifted_table_number(doc, section)) shifted.insert(*n);
    }
    std::size_t added = 0;
    for (const auto& [n, place] : scanned) {
        // Entries the index already has are never replaced.
        if (n == 0 || known.contains(n) || (!shifted.contains(n) && !disputed.contains(n))) continue;
        known[n] = XrefEntry::in_use(place.offset, place.generation);
        ++added;
    }
    if (added > 0) {
        doc.warnings->push_back(fmt::format(
            "the cross-reference data leaves out {} objects the file contains; located them by their object headers", added));
        doc.xref_index = std::make_shared<const XrefIndex>(map_index(std::move(known)));
    }
    // Kept even if nothing was added: find_in_use_object falls back on these places when an
    // indexed offset misses.
    doc.scanned_header_map = std::make_shared<const ScannedHeaderMap>(std::move(scanned));
}

PdfResult<void> install_security(PdfDocument& doc, const std::optional<std::string>& password) {
    const PdfObject* encrypt = doc.trailer.get("Encrypt");
    if (!encrypt) return {};
    // Copied, so the value stays valid whatever the call changes in the document's trailer.
    const PdfObject value = *encrypt;
    return load_security_handler(doc, value, password);
}

enum class CatalogOutcome { Keep, Rebuild };

CatalogOutcome check_trailer_catalog(PdfDocument& doc, std::size_t section_count) {
    const auto root = root_dictionary(doc, doc.trailer);
    // The root may load and still be some other dictionary, a sign that the index points to the
    // wrong places.
    if (!root || !is_catalog_like(*(*root)->as<PdfDictionary>())) {
        if (index_has_entries(*doc.xref_index))
            doc.warnings->push_back("cross-reference data does not lead to a valid catalog; rebuilding from object headers");
        return CatalogOutcome::Rebuild;
    }
    // The remaining test is for a chain of a single section. With more sections the links to
    // earlier revisions were followed.
    if (section_count != 1) return CatalogOutcome::Keep;
    const auto again = root_dictionary(doc, doc.trailer);
    if (!again) return CatalogOutcome::Keep;
    const PdfObject* pages = (*again)->as<PdfDictionary>()->get("Pages");
    if (pages && resolve_reference(doc, *pages)->as<PdfDictionary>()) return CatalogOutcome::Keep;
    const ByteSpan file = doc.bytes();
    // The page tree is missing. A second startxref shows that the file was updated after it was
    // first written, so one section cannot be its whole history and a rebuild may find the rest.
    // With just one startxref there is no such sign, and the index is kept.
    const auto first = find_bytes(file, "startxref", 0, file.size());
    if (!first || !find_bytes(file, "startxref", *first + 9, file.size())) return CatalogOutcome::Keep;
    doc.warnings->push_back(
        "the file's last update has no /Prev link to its earlier revisions, so their objects (the page tree among them) "
        "are unreachable through the cross-reference chain; rebuilding from object headers");
    doc.rebuilt_without_prev = true;
    return CatalogOutcome::Rebuild;
}

// Adds the members of every object stream found by its header, without replacing entries.
void add_object_stream_members(const PdfDocument& doc, const std::vector<std::uint32_t>& numbers, XrefEntryMap& rebuilt) {
    for (const auto n : numbers) {
        // Goes through the document's index, not through rebuilt, so the headers must already be
        // installed there.
        const auto loaded = load_object(doc, n);
        if (!loaded) continue;
        const auto* stream = (*loaded)->as<PdfStream>();
        if (!stream || !name_is(stream->dict.get("Type"), "ObjStm")) continue;
        const auto objects = load_object_stream(doc, n);
        if (!objects) continue;
        const auto& entries = (*objects)->entries;
        // k also counts invalid pairs, because the index stored in an entry is the position in the
        // stream's header; skipping them would shift the members that follow.
        for (std::size_t k = 0; k < entries.size(); ++k)
            if (entries[k].valid)
                rebuilt.try_emplace(entries[k].number, XrefEntry::compressed(n, static_cast<std::uint32_t>(k)));
    }
}

struct TrailerChoice {
    CatalogRank rank;
    PdfDictionary dict;
};

// Rank 1 beats rank 0, and between equal ranks the later position wins. A catalog-like root at 500
// thus beats a plain dictionary at 2000 but loses to another catalog-like root at 900.
void consider(std::optional<TrailerChoice>& best, const PdfDocument& doc, std::uint64_t position, const PdfDictionary& dict) {
    const CatalogRank rank = check_catalog(doc, position, dict);
    // Rank 2 is the worst, not the best: the root led to no dictionary. It has to go before the
    // comparison below, which would otherwise prefer it.
    if (rank.rank == 2) return;
    if (!best || rank.rank > best->rank.rank || (rank.rank == best->rank.rank && rank.position > best->rank.position))
        best = TrailerChoice{rank, dict};
}

// Looks in three places: dictionaries after the trailer keyword, then cross-reference stream
// dictionaries, which compete with them by rank and position, and last any object of type Catalog,
// for which a trailer with just /Root is made up.
PdfResult<PdfDictionary> choose_rebuilt_trailer(const PdfDocument& doc, const std::vector<std::uint64_t>& stream_candidates) {
    const ByteSpan file = doc.bytes();
    std::optional<TrailerChoice> best;
    for (auto hit = find_bytes(file, "trailer", 0, file.size()); hit; hit = find_bytes(file, "trailer", *hit + 7, file.size())) {
        Lexer lx{file, std::min<std::uint64_t>(*hit + 7, file.size()), 0};
        const auto value = parse_object(lx, 0);
        if (value && value->as<PdfDictionary>()) consider(best, doc, *hit, *value->as<PdfDictionary>());
    }
    for (const auto offset : stream_candidates) {
        // Nothing earlier in the file can beat a rank 1 choice, so the stream need not be parsed.
        if (best && best->rank.rank == 1 && best->rank.position > offset) continue;
        const auto parsed = parse_indirect_object(file, doc.buffer, offset, {}, doc.endstream_index.get());
        const auto* stream = parsed ? parsed->object.as<PdfStream>() : nullptr;
        if (stream && name_is(stream->dict.get("Type"), "XRef")) consider(best, doc, offset, stream->dict);
    }
    // A rank 0 choice also ends the search here; the objects are gone through only if no candidate
    // led to a dictionary.
    if (best) return std::move(best->dict);
    for (const auto n : xref_object_numbers(*doc.xref_index, file)) {
        const auto loaded = load_object(doc, n);
        const auto* dict = loaded ? (*loaded)->as<PdfDictionary>() : nullptr;
        if (!dict || !name_is(dict->get("Type"), "Catalog")) continue;
        PdfDictionary trailer;
        dictionary_insert(trailer, to_bytes("Root"), PdfObject(ObjectId{n, reference_generation(*doc.xref_index, file, n)}));
        return trailer;
    }
    return pdf_fail(PdfError::syntax("no document catalog found", 0));
}

// Works in two rounds, because object streams can be loaded only once their own headers are
// indexed. If it fails after the first round, the document keeps the partly rebuilt index, so the
// caller has to give up on it.
PdfResult<void> rebuild_from_headers(PdfDocument& doc) {
    const ByteSpan file = doc.bytes();
    const auto headers = scan_object_headers(file);
    std::vector<std::uint64_t> xref_marks;
    // Hits are collected in ascending order, which the binary search below depends on.
    for (auto hit = find_bytes(file, "/XRef", 0, file.size()); hit; hit = find_bytes(file, "/XRef", *hit + 1, file.size()))
        xref_marks.push_back(*hit);
    XrefEntryMap rebuilt;
    std::vector<std::uint32_t> numbers;
    std::vector<std::uint64_t> stream_candidates;
    for (const auto& header : headers) {
        rebuilt.insert_or_assign(header.number, XrefEntry::in_use(header.offset, header.generation));
        numbers.push_back(header.number);
        // A header is a candidate if a complete "/XRef" lies within the 1024 bytes after it. For a
        // header ending at 100, a mark at 1119 ends at 1124 and counts, while one at 1120 does
        // not. The mark may belong to a following object, so choose_rebuilt_trailer still checks
        // the type.
        const auto mark = std::lower_bound(xref_marks.begin(), xref_marks.end(), header.end);
        if (mark != xref_marks.end() && *mark + 5 <= std::min<std::uint64_t>(header.end + 1024, file.size()))
            stream_candidates.push_back(header.offset);
    }
    if (rebuilt.empty()) return pdf_fail(PdfError::syntax("no objects found", 0));
    // The first round's index holds the headers alone, copied because rebuilt is still to grow.
    doc.xref_index = std::make_shared<const XrefIndex>(map_index(rebuilt));
    if (auto cleared = clear_object_cache(doc); !cleared) return cleared;
    add_object_stream_members(doc, numbers, rebuilt);
    const std::size_t found = rebuilt.size();
    doc.xref_index = std::make_shared<const XrefIndex>(map_index(std::move(rebuilt)));
    // Loads made in the first round may have cached Null for numbers that exist only inside object
    // streams; those results must not survive the new index.
    if (auto cleared = clear_object_cache(doc); !cleared) return cleared;
    std::sort(stream_candidates.begin(), stream_candidates.end());
    auto trailer = choose_rebuilt_trailer(doc, stream_candidates);
    if (!trailer) return pdf_fail(trailer.error());
    strip_section_keys(*trailer);
    doc.trailer = std::move(*trailer);
    doc.warnings->push_back(fmt::format("rebuilt cross-reference index from {} object headers", found));
    return {};
}

void check_generations(PdfDocument& doc) {
    const ByteSpan file = doc.bytes();
    if (const auto* map = std::get_if<XrefMapIndex>(doc.xref_index.get())) {
        // A map index already carries its notes, so the file need not be read again.
        doc.warnings->insert(doc.warnings->end(), map->generation_notes->begin(), map->generation_notes->end());
        return;
    }
    std::unordered_set<std::uint32_t> reported;
    for (const auto& pair : std::get<XrefQuickIndex>(*doc.xref_index).pairs) {
        // Entries are taken from each section by itself, so one that another section overrides is
        // checked too. The set reported is shared by all sections.
        for (const XrefSection* section : {&pair.main, pair.hybrid ? &*pair.hybrid : nullptr}) {
            if (!section) continue;
            std::vector<std::uint32_t> numbers;
            xref_section_object_numbers(*section, numbers);
            for (const auto n : numbers) {
                // A false result from the check ends the whole pass, not just this section.
                const auto entry = xref_section_entry(*section, n, file);
                if (entry && !check_entry_generation(file, doc.header_offset, n, *entry, reported, *doc.warnings)) return;
            }
        }
    }
}

void drop_exhausted_number(PdfDocument& doc) {
    const auto* map = std::get_if<XrefMapIndex>(doc.xref_index.get());
    if (!map || !map->entry_map->contains(kExhaustedNumber)) return;
    // The index is shared and constant, so it is replaced by a changed copy that keeps its
    // generation notes.
    XrefEntryMap copy = *map->entry_map;
    copy.erase(kExhaustedNumber);
    doc.xref_index = std::make_shared<const XrefIndex>(XrefMapIndex{std::make_shared<const XrefEntryMap>(std::move(copy)),
                                                                    map->generation_notes});
    doc.warnings->push_back("skipped exhausted xref object number 4294967295");
}

void set_next_object_number(PdfDocument& doc) {
    std::uint64_t largest = 0;
    if (const auto* map = std::get_if<XrefMapIndex>(doc.xref_index.get())) {
        // The map is ordered by number, so its last key is the largest.
        if (!map->entry_map->empty()) largest = map->entry_map->rbegin()->first;
    } else {
        largest = std::get<XrefQuickIndex>(*doc.xref_index).max_object_number;
    }
    std::int64_t size = integer_entry(doc.trailer, "Size").value_or(0);
    if (size >= static_cast<std::int64_t>(kExhaustedNumber)) {
        doc.warnings->push_back("exhausted trailer /Size; new objects use unused object numbers");
        size = kExhaustedNumber;
    }
    // Takes the larger of the highest number plus one and /Size: 11 and /Size 15 give 15, while 20
    // and /Size 15 give 21. The sum is made in 64 bits and capped, so it cannot wrap to 0, and a
    // negative /Size counts as 0.
    const std::uint64_t after_largest = std::min<std::uint64_t>(largest + 1, kExhaustedNumber);
    doc.next_object_number = static_cast<std::uint32_t>(std::max<std::uint64_t>(after_largest, std::max<std::int64_t>(size, 0)));
}

}  // namespace

// Ranks a trailer by its root: 1 for a catalog-like dictionary, 0 for another dictionary, 2 for
// none. The numbers are labels, not a scale.
CatalogRank check_catalog(const PdfDocument& doc, std::uint64_t position, const PdfDictionary& candidate) {
    const auto root = root_dictionary(doc, candidate);
    if (!root) return {2, 0};
    return {is_catalog_like(*(*root)->as<PdfDictionary>()) ? 1 : 0, position};
}

PdfResult<std::shared_ptr<PdfDocument>> open_document(SharedBuffer bytes, const std::optional<std::string>& password) {
    auto doc = std::make_shared<PdfDocument>();
    // A null buffer is treated as an empty file, which then fails as NotPdf.
    doc->buffer = bytes ? std::move(bytes) : std::make_shared<const Bytes>();
    const ByteSpan file = doc->bytes();
    auto& warnings = *doc->warnings;

    // The header may follow other data, but it is sought only near the start; its position is kept
    // for offsets that count from it.
    if (const auto header = find_bytes(file, "%PDF-", 0, std::min<std::uint64_t>(file.size(), 1024))) {
        doc->header_offset = *header;
        doc->version = header_version(file, *header);
    } else if (find_bytes(file, " obj", 0, std::min<std::uint64_t>(file.size(), 4096))) {
        doc->version = "1.4";
        warnings.push_back("the %PDF- header is missing; reading the file as PDF 1.4");
    } else {
        return pdf_fail(PdfError::of(PdfError::Kind::NotPdf));
    }

    bool security_done = false;
    bool rebuild = false;
    std::vector<XrefSectionInfo> sections;
    auto chain = read_xref_chain(*doc, warnings);
    if (!chain) {
        warnings.push_back(fmt::format("cross-reference data unreadable ({}); rebuilding from object headers",
                                       pdf_error_message(chain.error())));
        rebuild = true;
    } else {
        doc->trailer = std::move(chain->trailer);
        doc->xref_index = std::make_shared<const XrefIndex>(std::move(chain->xref_index));
        sections = std::move(chain->sections);
        std::unordered_set<std::uint32_t> disputed;
        for (const auto& entry : chain->disputed) disputed.insert(entry.object_number);
        verify_index(*doc, sections, disputed);
        // Security comes before the catalog check, since that check loads objects which may need
        // decrypting. A failure here ends the opening and does not lead to a rebuild.
        if (doc->trailer.get("Encrypt")) {
            security_done = true;
            if (auto installed = install_security(*doc, password); !installed) return pdf_fail(installed.error());
        }
        rebuild = check_trailer_catalog(*doc, sections.size()) == CatalogOutcome::Rebuild;
    }
    if (rebuild) {
        if (auto rebuilt = rebuild_from_headers(*doc); !rebuilt) return pdf_fail(rebuilt.error());
        // The rebuild chose a new trailer, so /Encrypt has to be read again from that one.
        security_done = false;
    }
    check_generations(*doc);
    if (!security_done) {
        if (auto installed = install_security(*doc, password); !installed) return pdf_fail(installed.error());
    }
    // Has to run before the next number is set, or the dropped entry would count as the largest in
    // use.
    drop_exhausted_number(*doc);
    set_next_object_number(*doc);
    return doc;
}

}  // namespace weft
