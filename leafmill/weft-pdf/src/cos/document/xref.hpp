#pragma once
// Cross-reference data: entries, raw sections, the two forms of the index, and the section readers.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cos/object.hpp"

namespace weft {

struct PdfDocument;

struct XrefEntry {
    enum class Kind { Free, InUse, Compressed };
    Kind kind = Kind::Free;
    std::uint64_t offset = 0;          // InUse: byte offset; Compressed: object stream number
    std::uint32_t generation = 0;      // Free, InUse: generation; Compressed: index in the stream

    static XrefEntry free(std::uint16_t generation) { return {Kind::Free, 0, generation}; }
    static XrefEntry in_use(std::uint64_t offset, std::uint16_t generation) { return {Kind::InUse, offset, generation}; }
    static XrefEntry compressed(std::uint32_t stream, std::uint32_t index) { return {Kind::Compressed, stream, index}; }

    bool is_free() const { return kind == Kind::Free; }
    bool is_in_use() const { return kind == Kind::InUse; }
    bool is_compressed() const { return kind == Kind::Compressed; }
    std::uint32_t stream_object() const { return static_cast<std::uint32_t>(offset); }
    std::uint32_t index_in_stream() const { return generation; }
    std::uint16_t gen16() const { return static_cast<std::uint16_t>(generation); }
    friend bool operator==(const XrefEntry&, const XrefEntry&) = default;
};

using XrefEntryMap = std::map<std::uint32_t, XrefEntry>;

struct XrefSubsection {
    std::uint64_t row_offset = 0;
    std::uint64_t row_stride = 0;
    std::uint32_t first_object = 0;
    std::uint32_t count = 0;
};

struct XrefSection {
    std::vector<XrefSubsection> subsections;
    SharedBuffer stream_data;  // decoded rows of a cross-reference stream; null for a classic table
    std::uint64_t widths[3] = {0, 0, 0};
    std::uint64_t entry_count = 0;
    std::uint32_t max_object_number = 0;
    bool has_usable_entries = false;
    bool read_from_zero = false;

    std::uint64_t stream_bytes() const { return stream_data ? stream_data->size() : 0; }
};

struct XrefSectionRead {
    XrefSection section;
    PdfDictionary trailer;
    bool is_stream = false;
};

// A well-formed section that cannot be kept in raw form; the map form reads it instead.
struct Unsuitable {};

struct XrefSectionPair {
    XrefSection main;
    std::optional<XrefSection> hybrid;
};

struct XrefQuickIndex {
    std::vector<XrefSectionPair> pairs;  // newest revision first
    std::uint32_t max_object_number = 0;
    bool has_usable_entries = false;
};

struct XrefMapIndex {
    std::shared_ptr<const XrefEntryMap> entry_map = std::make_shared<const XrefEntryMap>();
    std::shared_ptr<const std::vector<std::string>> generation_notes = std::make_shared<const std::vector<std::string>>();
};

using XrefIndex = std::variant<XrefQuickIndex, XrefMapIndex>;

XrefIndex map_index(XrefEntryMap map, std::vector<std::string> notes = {});

// The two readers of one section at a byte offset.
std::variant<XrefSectionRead, Unsuitable, PdfError> read_xref_section(const PdfDocument& doc, std::uint64_t offset);

struct CollectedSection {
    PdfDictionary trailer;
    bool is_stream = false;
};
PdfResult<CollectedSection> collect_xref_section(const PdfDocument& doc, std::uint64_t offset, XrefEntryMap& section_map,
                                                 std::vector<std::uint32_t>& disputed_numbers,
                                                 std::uint64_t& entry_counter, std::vector<std::string>& warnings);

std::optional<XrefEntry> xref_section_entry(const XrefSection& section, std::uint32_t number, ByteSpan file);
void xref_section_object_numbers(const XrefSection& section, std::vector<std::uint32_t>& out);
std::optional<XrefEntry> xref_lookup(const XrefIndex& index, std::uint32_t number, ByteSpan file);
// The quick-form rule over revisions, newest first: the first that lists the number decides, its
// table entry standing unless free or missing, when the hybrid stream's entry is taken.
std::optional<XrefEntry> xref_pairs_lookup(const std::vector<XrefSectionPair>& pairs, std::uint32_t number, ByteSpan file);
std::vector<std::uint32_t> xref_object_numbers(const XrefIndex& index, ByteSpan file);

std::string read_from_zero_warning(std::uint64_t offset);

inline constexpr std::uint64_t kMaxQuickEntries = 2'000'000;
inline constexpr std::uint64_t kMaxQuickStreamBytes = 67'108'864;
inline constexpr std::uint64_t kMaxChainEntries = 8'388'607;

}  // namespace weft
