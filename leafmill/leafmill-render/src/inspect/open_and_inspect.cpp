/*
 * Opens a PDF from memory in two stages and returns its report. The renderer's parser must succeed
 * first, since it supplies the version, the page boxes and the page count; a failure there is an
 * OpenError. The structure phase then reads the same bytes again, through the toolkit's reader
 * and, if that gives no report, through the compatibility reader. A failure in this second stage
 * costs only structure: the basic page report is kept and a warning is added. Both stages run
 * inside guarded(), which turns exceptions into text.
 */
#include "leafmill/inspect/open.hpp"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <variant>

#include <fmt/format.h>

#include "cos/document/open.hpp"
#include "document/load.hpp"
#include "inspect/compat_source.hpp"
#include "inspect/inspect_document.hpp"
#include "inspect/page_geometry.hpp"
#include "inspect/reader_source.hpp"
#include "leafmill/panic_text.hpp"

namespace leafmill::inspect {
namespace {

constexpr const char* kMissingPrevWarning =
    "This file's last update has no link (/Prev) to its earlier revisions; its pages were found by rebuilding the "
    "cross-reference data.";

// Runs `work`; a crash becomes its text. Running out of memory is not survivable here.
template <class Work>
std::optional<std::string> guarded(Work&& work) {
    // The bad_alloc handler has to stand before the catch-all, or running out of memory would be
    // reported as an ordinary crash text and work would go on.
    try {
        work();
        return std::nullopt;
    } catch (const std::bad_alloc&) {
        std::fputs("memory allocation failed\n", stderr);
        std::abort();
    } catch (...) {
        return panic_payload_text(std::current_exception());
    }
}

OpenError unreadable(std::string message) { return {OpenError::Kind::Unreadable, std::move(message)}; }

OpenError parse_failure(weft::LoadFailure failure, bool has_password) {
    switch (failure) {
        case weft::LoadFailure::Invalid: return unreadable("no readable page tree or cross-reference data was found");
        // One parser failure has two meanings: if the caller gave a password it was wrong,
        // otherwise one is required.
        case weft::LoadFailure::PasswordProtected:
            return {has_password ? OpenError::Kind::WrongPassword : OpenError::Kind::PasswordRequired, std::nullopt};
        default:
            return {OpenError::Kind::UnsupportedEncryption,
                    fmt::format("encryption not supported: {}", weft::load_failure_name(failure))};
    }
}

PageBoxes page_boxes(const weft::PageInfo& page) {
    // The cast keeps a negative quarter turn usable, because make_page_record() takes the count
    // modulo 4: -1 becomes 4294967295, which leaves 3.
    return PageBoxes{{page.media_box.x0, page.media_box.y0, page.media_box.x1, page.media_box.y1},
                     {page.crop_box.x0, page.crop_box.y0, page.crop_box.x1, page.crop_box.y1},
                     page.user_unit,
                     static_cast<std::uint32_t>(page.rotate)};
}

InspectionReport report_with_pages(const std::vector<PageRecord>& pages) {
    InspectionReport report;
    report.pages = pages;
    return report;
}

// The own-reader attempt: a filled report, or nothing when the reader fails or looks unreliable.
std::optional<InspectionReport> reader_attempt(const weft::SharedBuffer& bytes, const std::optional<std::string>& password,
                                               const std::vector<PageRecord>& pages, const InspectOptions& options) {
    const auto document = weft::open_document(bytes, password);
    if (!document) return std::nullopt;
    const auto& opened = *document;
    // Warnings make the reader's result count as unreliable and hand the file to the compatibility
    // reader. A rebuild caused by a missing /Prev is the exception and is accepted with its
    // warnings.
    if (opened->warnings && !opened->warnings->empty() && !opened->rebuilt_without_prev) return std::nullopt;
    const auto source = ReaderSource::create(opened);
    if (!source) return std::nullopt;
    InspectionReport report = report_with_pages(pages);
    PageLookup lookup = build_page_lookup(**source);
    // The report's pages come from the renderer while the lookup's come from this source. If the
    // counts differ, page indexes would not refer to the same pages.
    if (lookup.page_index_map.size() != pages.size()) return std::nullopt;
    if (options.in_reader_attempt) options.in_reader_attempt();
    inspect_document(lookup, report);
    // Asked after the inspection, so a conversion failure during it also discards the whole report
    // instead of returning one with gaps.
    if ((*source)->conversion_failed()) return std::nullopt;
    return report;
}

struct Filled {
    InspectionReport report;
    StructureSource source;
};
struct FailureText {
    std::string text;
};
using StructureOutcome = std::variant<std::monostate, Filled, FailureText>;

StructureOutcome structure_phase(const weft::SharedBuffer& bytes, const std::optional<std::string>& password,
                                 const std::vector<PageRecord>& pages, const InspectOptions& options) {
    // Separate from the report the reader attempt fills, so nothing half-read by a failed attempt
    // can reach the compatibility result.
    InspectionReport compat_report = report_with_pages(pages);
    if (options.sources != SourceChoice::CompatOnly) {
        // Assigned only when the attempt returns, so it is still empty after a crash and the code
        // below falls through to the next reader.
        std::optional<InspectionReport> filled;
        // A crash of the own reader only sends the phase on to the compatibility reader.
        (void)guarded([&] { filled = reader_attempt(bytes, password, pages, options); });
        if (filled) return Filled{std::move(*filled), StructureSource::Reader};
    }
    // This outcome holds neither a report nor a failure text, so the caller keeps the basic report
    // and adds no warning.
    if (options.sources == SourceChoice::ReaderOnly) return std::monostate{};
    if (options.before_compat_attempt) options.before_compat_attempt();
    auto source = load_compat_source(bytes, password ? std::optional(*password) : std::nullopt);
    if (!source) return FailureText{std::move(source.error())};
    PageLookup lookup = build_page_lookup(**source);
    inspect_document(lookup, compat_report);
    return Filled{std::move(compat_report), StructureSource::Compat};
}

}  // namespace

std::string_view open_error_kind_name(OpenError::Kind kind) {
    switch (kind) {
        case OpenError::Kind::Unreadable: return "Unreadable";
        case OpenError::Kind::PasswordRequired: return "PasswordRequired";
        case OpenError::Kind::WrongPassword: return "WrongPassword";
        case OpenError::Kind::UnsupportedEncryption: return "UnsupportedEncryption";
    }
    return "Unreadable";
}

std::expected<OpenedDocument, OpenError> open_and_inspect(weft::SharedBuffer bytes, const std::optional<std::string>& password,
                                                          const InspectOptions& options) {
    const weft::SharedBuffer held = bytes;

    std::optional<std::expected<weft::SharedParser, weft::LoadFailure>> parsed;
    if (auto crash = guarded([&] { parsed = weft::parse_with_renderer(held, password.value_or(std::string())); }))
        return std::unexpected(unreadable(fmt::format("the parser crashed: {}", *crash)));
    if (!*parsed) return std::unexpected(parse_failure(parsed->error(), password.has_value()));
    const weft::ParsedDocument& parse = ***parsed;
    // A version in the catalog takes precedence over the one in the file header.
    const std::string version =
        version_text(weft::version_name(parse.catalog_version.value_or(parse.header_version)));

    std::vector<PageRecord> pages;
    std::vector<PagePoints> raster_pages;
    // Page records and raster sizes are pushed in step, so the same index means the same page in
    // both. Labels start as plain numbers counted from 1.
    if (auto crash = guarded([&] {
            for (std::size_t i = 0; i < parse.pages.size(); ++i) {
                pages.push_back(make_page_record(page_boxes(parse.pages.at(i)), std::to_string(i + 1)));
                raster_pages.push_back(raster_page_points(parse.pages.at(i)));
            }
        }))
        return std::unexpected(unreadable(fmt::format("the page tree could not be read: {}", *crash)));

    OpenedDocument result;
    result.raster_pages = std::move(raster_pages);
    InspectionReport& report = result.report;
    report.version = version;
    report.pages = pages;
    report.file_size = held ? held->size() : 0;
    // Copied out because the next line drops the parser, and parse is a reference into it that
    // must not be used afterwards.
    const bool rebuilt_without_prev = parse.rebuilt_without_prev;
    parsed.reset();

    StructureOutcome outcome;
    if (auto crash = guarded([&] { outcome = structure_phase(held, password, pages, options); })) {
        report.warnings.push_back(fmt::format("Document structure inspection crashed and was skipped: {}", *crash));
    } else if (auto* filled = std::get_if<Filled>(&outcome)) {
        // The structure phase starts from a report that has pages only, so version and file size
        // must be carried over before that report replaces this one.
        filled->report.version = std::move(report.version);
        filled->report.file_size = report.file_size;
        report = std::move(filled->report);
        result.source = filled->source;
    } else if (const auto* failure = std::get_if<FailureText>(&outcome)) {
        report.warnings.push_back(
            fmt::format("Some document structure (bookmarks, comments, fields) could not be read: {}", failure->text));
    }
    if (report.pages.empty()) return std::unexpected(unreadable("the document has no pages"));
    // Added after the report may have been replaced; pushed any earlier, the warning would be lost
    // with the old report.
    if (rebuilt_without_prev) report.warnings.push_back(kMissingPrevWarning);
    return result;
}

}  // namespace leafmill::inspect
