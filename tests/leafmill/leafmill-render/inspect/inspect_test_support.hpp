/*
 * Turns PDFs built in memory into object sources for the inspect tests, through either the reader
 * or qpdf. A PdfBuilder gets its cross-reference table and trailer from finished, open_source
 * opens the bytes, and LookupFixture adds the page lookup on top. A failed open is recorded as a
 * test failure and gives a null source, so callers check it before use. The builders share one
 * numbering: 1 is the catalog, 2 the page tree, and pages start at 3.
 */
#pragma once
// Opens test files through either object back end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <unistd.h>
#include <string>

#include <fmt/format.h>

#include "cos/document/open.hpp"
#include "inspect/compat_source.hpp"
#include "inspect/page_lookup.hpp"
#include "inspect/reader_source.hpp"
#include "pdf_builder.hpp"

namespace leafmill::inspect::test {

using weft::test::PdfBuilder;

enum class Backend { Reader, Compat };

// Names the instances of a parameterised test; GoogleTest accepts only letters, digits and
// underscores there.
inline std::string backend_name(const testing::TestParamInfo<Backend>& info) {
    return info.param == Backend::Reader ? "Reader" : "Compat";
}

// The builder is taken by value, so the caller's copy stays open for more objects. The table must
// be written first, because its result is what startxref records.
inline weft::SharedBuffer finished(PdfBuilder b, const std::string& trailer = "/Root 1 0 R") {
    b.startxref(b.table(trailer));
    return b.buffer();
}

inline std::unique_ptr<ObjectSource> open_source(Backend backend, const weft::SharedBuffer& bytes,
                                                 const std::optional<std::string>& password = std::nullopt) {
    if (backend == Backend::Compat) {
        auto source = load_compat_source(bytes, password);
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
    // Length 3 makes 10 point to 11, 11 to 12, and 12 the dictionary; length 1 makes 10 the
    // dictionary itself. The length must be at least 1, or the end would land on object 9.
    auto b = PdfBuilder::simple();
    for (std::uint32_t k = 0; k + 1 < length; ++k) b.object(10 + k, fmt::format("{} 0 R", 11 + k));
    b.object(10 + length - 1, "<< /End 42 >>");
    return b;
}

}  // namespace leafmill::inspect::test

namespace leafmill::inspect::test {

// A source and its page lookup over a built file, with dictionaries fetched by object number.
struct LookupFixture {
    // The lookup is built from this source. Being on the heap, the source keeps its address when
    // the fixture is returned or moved, and as the first member it is destroyed last.
    std::unique_ptr<ObjectSource> source;
    PageLookup lookup;

    static LookupFixture of(PdfBuilder b, Backend backend = Backend::Reader, const std::string& trailer = "/Root 1 0 R") {
        LookupFixture f;
        f.source = open_source(backend, finished(std::move(b), trailer));
        // After a failed open the lookup stays empty and the source null; dict and object must not
        // be called then.
        if (f.source) f.lookup = build_page_lookup(*f.source);
        return f;
    }
    // Looks up generation 0 only and throws when the number is no dictionary, which ends the test
    // with a clear message.
    const CompatDictionary& dict(std::uint32_t number) const {
        const auto found = source->dictionary({number, 0});
        if (!found) throw std::runtime_error(fmt::format("object {} is no dictionary", number));
        return **found;
    }
    // Has no such check, so the object must exist.
    const CompatObject& object(std::uint32_t number) const { return **source->object({number, 0}); }
};

// A file encrypted by qpdf (AES-256) with user password "user" and owner password "owner".
inline weft::SharedBuffer encrypted(const PdfBuilder& plain) {
    // The process id keeps test programs running side by side from sharing these files.
    const auto dir = std::filesystem::temp_directory_path();
    const auto in = dir / fmt::format("inspect-plain-{}.pdf", ::getpid());
    const auto out = dir / fmt::format("inspect-encrypted-{}.pdf", ::getpid());
    {
        PdfBuilder b = plain;
        b.startxref(b.table("/Root 1 0 R"));
        // The temporary stream is closed at the end of this statement, so the whole file is on
        // disk before qpdf reads it.
        std::ofstream(in, std::ios::binary) << b.text;
    }
    // Needs the qpdf program on the path. It exits with 0 only when there were neither errors nor
    // warnings.
    const int status = std::system(fmt::format("qpdf --encrypt user owner 256 -- '{}' '{}'", in.string(), out.string()).c_str());
    EXPECT_EQ(status, 0);
    std::ifstream file(out, std::ios::binary);
    auto bytes = std::make_shared<const weft::Bytes>((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::filesystem::remove(in);
    std::filesystem::remove(out);
    return bytes;
}

// The usual catalog, one page tree node and `count` pages numbered 3, 4, ...
inline PdfBuilder pages_file(std::uint32_t count, const std::string& catalog_extra = "") {
    // With a count of 2 the kids are "3 0 R 4 0 R " and numbers from 5 up are free for the test.
    PdfBuilder b;
    b.object(1, fmt::format("<< /Type /Catalog /Pages 2 0 R {} >>", catalog_extra));
    std::string kids;
    for (std::uint32_t i = 0; i < count; ++i) kids += fmt::format("{} 0 R ", 3 + i);
    b.object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, count));
    for (std::uint32_t i = 0; i < count; ++i) b.object(3 + i, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
    return b;
}

}  // namespace leafmill::inspect::test
