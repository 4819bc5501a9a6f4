#pragma once
// Builds small PDF files for tests, keeping the byte offset of every object it writes.
#include <cstdint>
#include <map>
#include <string>

#include <fmt/format.h>

#include "cos/object.hpp"

namespace weft::test {

struct PdfBuilder {
    std::string text = "%PDF-1.7\n";
    std::map<std::uint32_t, std::uint64_t> offsets;

    std::uint64_t object(std::uint32_t number, const std::string& body, std::uint16_t generation = 0) {
        offsets[number] = text.size();
        text += fmt::format("{} {} obj\n{}\nendobj\n", number, generation, body);
        return offsets[number];
    }
    std::uint64_t stream(std::uint32_t number, const std::string& dict_entries, const std::string& data) {
        return object(number, fmt::format("<< {} /Length {} >>\nstream\n{}\nendstream", dict_entries, data.size(), data));
    }
    // A classic table for objects 0..max written so far, then the trailer and startxref.
    std::uint64_t table(const std::string& trailer_entries) {
        const std::uint32_t size = offsets.empty() ? 1 : offsets.rbegin()->first + 1;
        const std::uint64_t at = text.size();
        text += fmt::format("xref\n0 {}\n0000000000 65535 f \n", size);
        for (std::uint32_t n = 1; n < size; ++n) {
            const auto found = offsets.find(n);
            text += found == offsets.end() ? "0000000000 00000 f \n" : fmt::format("{:010} 00000 n \n", found->second);
        }
        text += fmt::format("trailer\n<< /Size {} {} >>\n", size, trailer_entries);
        return at;
    }
    void startxref(std::uint64_t offset) { text += fmt::format("startxref\n{}\n%%EOF\n", offset); }
    // The usual one-revision file: catalog 1, pages 2, page 3, then the table.
    static PdfBuilder simple() {
        PdfBuilder b;
        b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
        return b;
    }
    SharedBuffer buffer() const { return std::make_shared<const Bytes>(text.begin(), text.end()); }
};

}  // namespace weft::test
