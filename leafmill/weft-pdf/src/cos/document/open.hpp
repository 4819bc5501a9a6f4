#pragma once
// Opening a document: header, cross-reference chain, verification, security, catalog, repair.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "cos/document/document.hpp"

namespace weft {

// Opens the whole file held in `bytes` (kept, not copied). `password` is passed on to the security
// handler; absent when none was given.
PdfResult<std::shared_ptr<PdfDocument>> open_document(SharedBuffer bytes, const std::optional<std::string>& password);

struct CatalogRank {
    int rank = 2;  // 0: leads to a dictionary, 1: to a catalog, 2: unusable
    std::uint64_t position = 0;
};
CatalogRank check_catalog(const PdfDocument& doc, std::uint64_t position, const PdfDictionary& candidate);

}  // namespace weft
