#pragma once
// Opens test files through either object back end.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <fmt/format.h>

#include "cos/document/open.hpp"
#include "inspect/compat_source.hpp"
#include "inspect/reader_source.hpp"
#include "pdf_builder.hpp"

namespace leafmill::inspect::test {

using weft::test::PdfBuilder;

enum class Backend { Reader, Compat };

inline std::string backend_name(const testing::TestParamInfo<Backend>& info) {
    return info.param == Backend::Reader ? "Reader" : "Compat";
}

inline weft::SharedBuffer finished(PdfBuilder b, const std::string& trailer = "/Root 1 0 R") {
    b.startxref(b.table(trailer));
    return b.buffer();
}

inline std::unique_ptr<ObjectSource> open_source(Backend backend, const weft::SharedBuffer& bytes,
                                                 const std::optional<std::string>& password = std::nullopt) {
    if (backend == Backend::Compat) {
        auto source = CompatSource::load(bytes, password);
        if (!source) ADD_FAILURE() << "qpdf refused the file: " << source.error();
        return source ? std::move(*source) : nullptr;
    }
    auto document = weft::open_document(bytes, password);
    if (!document) {
        ADD_FAILURE() << "the reader refused the file: " << weft::pdf_error_message(document.error());
        return nullptr;
    }
    auto source = ReaderSource::create(*document);
    if (!source) ADD_FAILURE() << "the trailer did not convert";
    return source ? std::move(*source) : nullptr;
}

// A chain of `length` references starting with a reference to object 10 and ending at 42.
inline PdfBuilder reference_chain(std::uint32_t length) {
    auto b = PdfBuilder::simple();
    for (std::uint32_t k = 0; k + 1 < length; ++k) b.object(10 + k, fmt::format("{} 0 R", 11 + k));
    b.object(10 + length - 1, "<< /End 42 >>");
    return b;
}

}  // namespace leafmill::inspect::test
