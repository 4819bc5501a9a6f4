#pragma once
// Hostile pages, each small to store and each once enough to exhaust memory or time: built by the
// limit tests and timed, under the default limits, by the interpreter benchmark.
#include <zlib.h>

#include <fmt/format.h>
#include <string>
#include <string_view>
#include <vector>

#include "interp_test_support.hpp"

namespace weft::test {

inline std::string flate(const std::string& data) {
    uLongf size = compressBound(data.size());
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()), data.size(), 9);
    out.resize(size);
    return out;
}

inline std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// A one-page document whose page dictionary holds `page_entries` (its content included).
inline MemorySource page(const std::string& page_entries) {
    MemorySource source;
    source.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    source.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 200 100] >>");
    source.add(3, "<< /Type /Page /Parent 2 0 R " + page_entries + " >>");
    return source;
}

inline std::string kids(std::string_view name, std::size_t count) { return repeat(fmt::format("/{} Do ", name), count); }

// The hostile pages: each small to store, each once enough to exhaust memory or time.
struct HostileCase {
    const char* name;
    MemorySource source;
    std::uint8_t warning;  // the kind each must report; 0 for none
};

inline std::vector<HostileCase> hostile_cases() {
    std::vector<HostileCase> cases;
    {
        // 1 MiB of comment per stream, the one stream listed 4096 times: 4 GiB of content.
        std::string text = "%";
        text.append(1 << 20, 'x').push_back('\n');
        const std::string comment = flate(text);
        auto source = page("/Contents [" + repeat("4 0 R ", 4096) + "]");
        source.add_stream(4, "<< /Filter /FlateDecode >>", comment);
        cases.push_back({"content streams past the decoded budget", std::move(source), 2});
    }
    {
        // 30 forms, each drawing the next four times: 4^30 form runs.
        auto source = one_page("/F1 Do", "/Resources << /XObject << /F1 5 0 R >> >>");
        for (std::uint32_t i = 1; i <= 30; ++i)
            source.add_stream(4 + i, "<< /Subtype /Form /BBox [0 0 10 10] /Resources << /XObject << /F1 " + std::to_string(5 + i) + " 0 R >> >> >>",
                              i < 30 ? kids("F1", 4) : "0 0 1 1 re f");
        cases.push_back({"forms fanning out", std::move(source), 2});
    }
    {
        // A 100-byte form drawn through a million nested references: the operator budget ends it.
        auto source = page("/Contents 4 0 R /Resources << /XObject << /F 5 0 R >> >>");
        source.add_stream(4, "<< /Filter /FlateDecode >>", flate(repeat("/F Do ", 1 << 18)));
        source.add_stream(5, "<< /Subtype /Form /BBox [0 0 10 10] /Resources << /XObject << /F 6 0 R >> >> >>", kids("F", 64));
        source.add_stream(6, "<< /Subtype /Form /BBox [0 0 10 10] >>", "0 0 1 1 re f");
        cases.push_back({"one form drawn too often", std::move(source), 2});
    }
    {
        auto source = one_page(repeat("q 1 0 0 1 1 1 cm ", 200000) + "0 0 1 1 re f" + repeat(" Q", 200000));
        cases.push_back({"q nested 200000 deep", std::move(source), 5});
    }
    {
        // 30000 ranges of 65536 codes each: two thousand million mappings if expanded.
        auto source = one_page("BT /F1 10 Tf <0041> Tj ET", "/Resources << /Font << /F1 5 0 R >> >>");
        source.add(5, "<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H /ToUnicode 6 0 R "
                      "/DescendantFonts [<< /Type /Font /Subtype /CIDFontType2 /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) >> >>] >>");
        source.add_stream(6, "<< >>", "1 begincodespacerange <0000> <FFFF> endcodespacerange 30000 beginbfrange " +
                                          repeat("<0000> <FFFF> <0000> ", 30000) + "endbfrange");
        cases.push_back({"ToUnicode ranges", std::move(source), 0});
    }
    {
        // An inline image that never ends, opened by the first of 1001 streams; the other 1000 are
        // one stream of 11 KB of fills. Read again with every later stream: 5.5 GB of reading.
        auto source = page("/Contents [4 0 R " + repeat("5 0 R ", 1000) + "]");
        source.add_stream(4, "<< >>", "BI /H 1 ID ");
        source.add_stream(5, "<< /Filter /FlateDecode >>", flate(repeat("0 0 10 10 re f\n", 750)));
        cases.push_back({"an inline image cut by the first of many streams", std::move(source), 2});
    }
    {
        // The same with a dictionary and 400 streams of 2.6 KB.
        auto source = page("/Contents [4 0 R " + repeat("5 0 R ", 400) + "]");
        source.add_stream(4, "<< >>", "<<");
        source.add_stream(5, "<< /Filter /FlateDecode >>", flate(repeat("0 0 10 10 re f\n", 175)));
        cases.push_back({"a dictionary cut by the first of many streams", std::move(source), 2});
    }
    return cases;
}

}  // namespace weft::test
