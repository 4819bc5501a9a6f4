/*
 * Turns the bytes of a PDF text string into UTF-8, choosing the encoding from the bytes alone.
 * decode_text_string looks for a byte-order mark first, then for valid UTF-8 with high bytes, and
 * otherwise maps byte by byte through two tables. The Unicode branches feed each decoded character
 * to a TextSink, which builds the result; take() moves that text out, so it has to come last.
 */
#include "cos/text_string.hpp"

#include <algorithm>
#include <array>

#include "text/utf8.hpp"

namespace weft {
namespace {

constexpr char32_t kByteOrderMark = 0xFEFF;

// PDFDocEncoding where it differs from Latin-1: 0x18-0x1F and 0x80-0xA0.
constexpr std::array<char32_t, 8> kLowAccents{0x02D8, 0x02C7, 0x02C6, 0x02D9, 0x02DD, 0x02DB, 0x02DA, 0x02DC};
constexpr std::array<char32_t, 33> kHighPunctuation{
    0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044, 0x2039, 0x203A, 0x2212,
    0x2030, 0x201E, 0x201C, 0x201D, 0x2018, 0x2019, 0x201A, 0x2122, 0xFB01, 0xFB02, 0x0141,
    0x0152, 0x0160, 0x0178, 0x017D, 0x0131, 0x0142, 0x0153, 0x0161, 0x017E, kReplacement, 0x20AC};

char32_t pdf_doc_char(std::uint8_t b) {
    // Both ranges are inclusive and fill their tables: 0x1F gives index 7 of 8, and 0xA0 gives
    // index 32 of 33.
    if (b >= 0x18 && b <= 0x1F) return kLowAccents[b - 0x18];
    if (b >= 0x80 && b <= 0xA0) return kHighPunctuation[b - 0x80];
    return b;
}

// Collects characters, dropping byte-order marks until the first other character.
class TextSink {
public:
    void add(char32_t c) {
        if (c == kByteOrderMark && out_.empty()) return;
        append_utf8(out_, c);
    }
    std::string take() { return std::move(out_); }

private:
    std::string out_;
};

std::string decode_utf16be(ByteSpan units) {
    TextSink sink;
    decode_utf16(units, true, [&](char32_t c) { sink.add(c); });
    return sink.take();
}

std::string decode_utf8_text(ByteSpan bytes) {
    TextSink sink;
    decode_utf8(bytes, [&](char32_t c) { sink.add(c); });
    return sink.take();
}

}  // namespace

std::string decode_text_string(ByteSpan bytes) {
    if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) return decode_utf16be(bytes.subspan(2));
    if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF)
        return decode_utf8_text(bytes.subspan(3));
    // Bytes below 0x80 alone do not select UTF-8, because 0x18 to 0x1F are control characters
    // there but accents in PDFDocEncoding.
    const bool has_high = std::any_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b >= 0x80; });
    if (has_high && is_valid_utf8(bytes)) return decode_utf8_text(bytes);
    std::string out;
    out.reserve(bytes.size());
    for (const auto b : bytes) append_utf8(out, pdf_doc_char(b));
    return out;
}

}  // namespace weft
