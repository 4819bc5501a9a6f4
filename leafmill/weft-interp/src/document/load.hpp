#pragma once
// The load operation: a document's bytes and a password into the shared, read-only parse that
// every page job of the document runs on.
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "document/page_tree.hpp"
#include "interp/optional_content.hpp"

namespace weft {

enum class PdfVersion { Pdf10, Pdf11, Pdf12, Pdf13, Pdf14, Pdf15, Pdf16, Pdf17, Pdf20 };
std::string_view version_name(PdfVersion version);
// "1.0" to "1.7" and "2.0" (and longer texts that start with them, "1.10" giving 1.1); "1.8"
// and "1.9" count as 1.7, other "2.x" as 2.0; anything else gives nothing.
std::optional<PdfVersion> parse_version(std::string_view text);

enum class LoadFailure { Invalid, MissingIDEntry, PasswordProtected, InvalidEncryption, UnsupportedAlgorithm };
std::string_view load_failure_name(LoadFailure failure);

struct ParsedDocument {
    SharedBuffer bytes;
    std::shared_ptr<const ObjectSource> objects;
    ObjectRef catalog;
    std::vector<PageInfo> pages;
    PdfVersion header_version = PdfVersion::Pdf14;
    std::optional<PdfVersion> catalog_version;
    bool rebuilt_without_prev = false;
    OptionalContentConfig optional_content;
};

using SharedParser = std::shared_ptr<const ParsedDocument>;

// Builds the parse; never throws. A missing password is the empty one.
std::expected<SharedParser, LoadFailure> parse_with_renderer(SharedBuffer bytes, std::string_view password);
// The same, with the failure reduced to none: what the render pool keeps.
std::optional<SharedParser> parse_shared_document(SharedBuffer bytes, std::optional<std::string_view> password);

}  // namespace weft
