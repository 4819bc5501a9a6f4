/*
 * Turns a document's bytes and password into the shared, immutable parse that page jobs read.
 * parse_document opens the file, finds the catalog and collects the versions, pages and optional
 * content. Each wrapper around it reports less: parse_with_renderer turns running out of memory
 * into Invalid, and parse_shared_document reduces every failure or exception to an empty result.
 */
#include "document/load.hpp"

#include <cstring>
#include <new>

#include "cos/document/open.hpp"
#include "document/document_objects.hpp"

namespace weft {
namespace {

// A missing and a wrong password give the same value, so callers can't tell them apart. Kinds
// without a case of their own become Invalid.
LoadFailure failure_of(const PdfError& error) {
    switch (error.kind) {
        case PdfError::Kind::PasswordRequired:
        case PdfError::Kind::WrongPassword: return LoadFailure::PasswordProtected;
        case PdfError::Kind::UnsupportedSecurity: return LoadFailure::UnsupportedAlgorithm;
        default: return LoadFailure::Invalid;
    }
}

std::expected<SharedParser, LoadFailure> parse_document(SharedBuffer bytes, std::string_view password) {
    if (!bytes) return std::unexpected(LoadFailure::Invalid);
    auto document = open_document(bytes, std::string(password));
    if (!document) return std::unexpected(failure_of(document.error()));
    auto objects = std::make_shared<DocumentObjects>(std::move(*document));
    const auto* root = objects->document().trailer.get("Root");
    // The trailer's Root may be a reference or a direct value, so it is wrapped in an object of
    // its own and resolved either way. Anything but a dictionary fails the load, since the page
    // tree hangs from it.
    const auto catalog = root ? resolve(*objects, std::make_shared<const PdfObject>(*root)) : nullptr;
    if (!dictionary_of(catalog.get())) return std::unexpected(LoadFailure::Invalid);
    auto parsed = std::make_shared<ParsedDocument>();
    parsed->bytes = bytes;
    parsed->header_version = parse_version(objects->document().version).value_or(PdfVersion::Pdf14);
    // Kept apart from the header version, not merged with it; it stays empty when the entry is no
    // name or does not parse.
    if (const auto* name = name_value(entry(*objects, catalog, "Version").get())) parsed->catalog_version = parse_version(as_text(name->bytes));
    parsed->rebuilt_without_prev = objects->document().rebuilt_without_prev;
    parsed->pages = collect_pages(*objects, catalog);
    parsed->optional_content = read_optional_content(*objects, catalog);
    parsed->catalog = catalog;
    // Moved last, because the collecting calls above still read through it.
    parsed->objects = std::move(objects);
    return SharedParser(std::move(parsed));
}

}  // namespace

std::string_view version_name(PdfVersion version) {
    static constexpr std::string_view kNames[] = {"Pdf10", "Pdf11", "Pdf12", "Pdf13", "Pdf14", "Pdf15", "Pdf16", "Pdf17", "Pdf20"};
    // Indexed by the enumerator's value, so the names must keep the order of PdfVersion; Pdf20 is
    // index 8.
    return kNames[static_cast<int>(version)];
}

std::optional<PdfVersion> parse_version(std::string_view text) {
    if (text.size() < 3 || text[1] != '.' || text[2] < '0' || text[2] > '9') return std::nullopt;
    if (text[0] == '2') return PdfVersion::Pdf20;
    if (text[0] != '1') return std::nullopt;
    const int minor = text[2] - '0';
    // Works because Pdf10 to Pdf17 have the values 0 to 7: "1.4" gives 4, and "1.9" is capped from
    // 9 to 7, not cast to Pdf20 or beyond.
    return static_cast<PdfVersion>(std::min(minor, 7));
}

std::string_view load_failure_name(LoadFailure failure) {
    switch (failure) {
        case LoadFailure::Invalid: return "Invalid";
        case LoadFailure::MissingIDEntry: return "MissingIDEntry";
        case LoadFailure::PasswordProtected: return "PasswordProtected";
        case LoadFailure::InvalidEncryption: return "InvalidEncryption";
        case LoadFailure::UnsupportedAlgorithm: return "UnsupportedAlgorithm";
    }
    return "Invalid";
}

std::expected<SharedParser, LoadFailure> parse_with_renderer(SharedBuffer bytes, std::string_view password) {
    try {
        return parse_document(std::move(bytes), password);
    } catch (const std::bad_alloc&) {
        // A document too large for memory is one that cannot be read, not the end of the program.
        return std::unexpected(LoadFailure::Invalid);
    }
}

std::optional<SharedParser> parse_shared_document(SharedBuffer bytes, std::optional<std::string_view> password) {
    try {
        auto parsed = parse_with_renderer(std::move(bytes), password.value_or(""));
        if (!parsed) return std::nullopt;
        return std::move(*parsed);
    } catch (...) {
        // A failure inside the parser is a failed parse; its payload is of no use to the caller.
        return std::nullopt;
    }
}

}  // namespace weft
