#pragma once
// Opening a PDF for viewing: the renderer's parse decides whether it can be shown, then the
// structure inspection fills the report through the own reader or the compatibility reader.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "cos/object.hpp"
#include "leafmill/inspect/report.hpp"
#include "leafmill/raster/raster_geometry.hpp"

namespace leafmill::inspect {

struct OpenError {
    enum class Kind : std::uint8_t { Unreadable = 0, PasswordRequired = 1, WrongPassword = 2, UnsupportedEncryption = 3 };
    Kind kind = Kind::Unreadable;
    std::optional<std::string> message;  // absent for the two password kinds
};
std::string_view open_error_kind_name(OpenError::Kind kind);

// Which reader filled the structure report.
enum class StructureSource : std::uint8_t { None, Reader, Compat };
// Auto tries the own reader, then the compatibility reader; the others run only that attempt.
enum class SourceChoice : std::uint8_t { Auto, ReaderOnly, CompatOnly };

struct InspectOptions {
    SourceChoice sources = SourceChoice::Auto;
    // Seams for tests: run inside the own-reader attempt, and inside the structure phase just
    // before the compatibility attempt.
    std::function<void()> in_reader_attempt;
    std::function<void()> before_compat_attempt;
};

struct OpenedDocument {
    InspectionReport report;
    StructureSource source = StructureSource::None;
    std::vector<PagePoints> raster_pages;  // each page's size as raster jobs draw it, in page order
};

// An absent password is reported as PasswordRequired, an empty one as WrongPassword. A crash
// inside is caught and reported; running out of memory ends the process.
std::expected<OpenedDocument, OpenError> open_and_inspect(weft::SharedBuffer bytes, const std::optional<std::string>& password,
                                                          const InspectOptions& options = {});

}  // namespace leafmill::inspect
