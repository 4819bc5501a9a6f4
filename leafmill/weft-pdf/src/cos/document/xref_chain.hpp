#pragma once
// The chain of cross-reference sections from "startxref" through /Prev and /XRefStm.
#include <cstdint>
#include <string>
#include <vector>

#include "cos/document/xref.hpp"

namespace weft {

struct PdfDocument;

struct XrefSectionInfo {
    std::uint64_t offset = 0;
    bool is_stream = false;
    bool from_header = false;
};

struct DisputedEntry {
    std::uint64_t section_offset = 0;
    std::uint32_t object_number = 0;
};

struct XrefChain {
    PdfDictionary trailer;
    std::vector<XrefSectionInfo> sections;  // oldest first
    XrefIndex xref_index;
    std::vector<DisputedEntry> disputed;
};

// Reads the file's chain; warnings go to `warnings`. A quick pass keeps sections raw; when it is
// refused a full pass reads every entry into one map.
PdfResult<XrefChain> read_xref_chain(const PdfDocument& doc, std::vector<std::string>& warnings);

// Removes the keys that only describe a cross-reference section from a trailer.
void strip_section_keys(PdfDictionary& trailer);

}  // namespace weft
