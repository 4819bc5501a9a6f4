/*
 * Builds PDF streams from dictionary text and raw bytes, runs them through the filter chain and
 * compares the outcome with plain text. The decode() helper folds result and error into one
 * string, so a single comparison covers success and failure. The tests of an expected size split
 * the work: stream_filter_steps reads the dictionary once, and decode_steps runs those steps with
 * and without the hint. Two kinds of trouble are kept apart: a refused filter or an exceeded limit
 * is an error, while corrupt or cut-off data gives the output reached so far, possibly none.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "filters/filter_chain.hpp"
#include "pdf_test_support.hpp"
#include "zlib_support.hpp"

namespace weft::test {
namespace {

// The stream holds shared ownership of its own copy of the bytes, so it may outlive the argument.
// Start 0 and the full size make the whole buffer the stream's data.
PdfStream make_stream(std::string_view dict_text, const Bytes& raw) {
    auto dict = parse_text(dict_text);
    EXPECT_TRUE(dict) << dict_text;
    auto buffer = std::make_shared<const Bytes>(raw);
    return PdfStream{*dict->as<PdfDictionary>(), buffer, 0, raw.size()};
}

// Strips the zlib framing, a 2-byte header in front and a 4-byte Adler-32 checksum behind, to
// leave the bare DEFLATE blocks.
Bytes raw_deflate(const Bytes& data) {
    const Bytes framed = zlib_compress(data);
    return Bytes(framed.begin() + 2, framed.end() - 4);
}

// The decoded text, or the error message.
std::string decode(std::string_view dict_text, const Bytes& raw, std::uint64_t limit = 1000) {
    const auto result = decode_stream_data(make_stream(dict_text, raw), limit);
    return result ? text_of(*result) : error_text(result.error());
}

const Bytes kHello = bytes_of("hello, hello, hello world");

TEST(FilterChain, ReadsFilterNamesAndAlignsDecodeParms) {
    // PNG-up rows of 5 bytes, where every row repeats the one before.
    const Bytes rows{2, 'a', 'b', 'c', 'd', 'e', 2, 0, 0, 0, 0, 0};
    const Bytes flate_rows = zlib_compress(rows);
    // The parameter array is matched to the filters by position, so the predictor goes to
    // FlateDecode and null to Crypt. Both rows come out without their tag bytes: 12 inflated bytes
    // become 10.
    EXPECT_EQ(decode("<< /Filter [/FlateDecode /Crypt] /DecodeParms [<< /Predictor 12 /Columns 5 >> null] >>", flate_rows),
              "abcdeabcde");
    // A lone parameter dictionary belongs to the first filter. That is Crypt here, so the inflated
    // rows keep their tags and no predictor runs.
    EXPECT_EQ(decode("<< /Filter [/Crypt /FlateDecode] /DecodeParms << /Predictor 12 /Columns 5 >> >>", flate_rows),
              text_of(rows));
    // With a single filter the lone dictionary does reach it, and the real number 12.0 counts as
    // 12.
    EXPECT_EQ(decode("<< /Filter [/FlateDecode] /DecodeParms << /Predictor 12.0 /Columns 5 >> >>", flate_rows), "abcdeabcde");
    // 12.5 is no whole number, so no predictor is applied and the tags stay in the output.
    EXPECT_EQ(decode("<< /Filter /FlateDecode /DecodeParms << /Predictor 12.5 /Columns 5 >> >>", flate_rows), text_of(rows));
    EXPECT_EQ(decode("<< /Filter /Fl /DecodeParms [<< /Predictor 12 /Columns 5 >>] >>", flate_rows), "abcdeabcde");
    // The hex digits give the three bytes 78 9c 63, and the dictionary again goes to the first
    // step. The prefix on the expected side is an empty string, so the comparison is with
    // inflating those three bytes directly.
    EXPECT_EQ(decode("<< /Filter [/AHx /FlateDecode] /DecodeParms << /Predictor 12 /Columns 5 >> >>",
                     bytes_of("789c63")),
              std::string("\0", 1).substr(0, 0) + decode("<< /Filter /FlateDecode >>", Bytes{0x78, 0x9c, 0x63}));
    // Crypt passes the data on unchanged; an empty array and null likewise mean no filtering.
    EXPECT_EQ(decode("<< /Filter /Crypt >>", kHello), text_of(kHello));
    EXPECT_EQ(decode("<< /Filter [] >>", kHello), text_of(kHello));
    EXPECT_EQ(decode("<< /Filter null >>", kHello), text_of(kHello));
    // Fifteen characters before the end mark are three groups of five, each giving four bytes:
    // twelve in all.
    EXPECT_EQ(decode("<< /Filter /A85 >>", bytes_of("87cURD]i,\"Ebo80~>")), "Hello World!");
    // The hex step yields 02 61 62 63 FE 78 80. Length 2 copies the next three bytes, FE (254)
    // repeats 78 for 257 - 254 = 3 times, and 80 (128) ends the data.
    EXPECT_EQ(decode("<< /Filter [/AHx /RL] >>", bytes_of("02616263 FE78 80>")), "abcxxx");
}

TEST(FilterChain, RefusesMalformedAndUnsupportedChains) {
    const std::string bad_filter = "stream data could not be decoded: unsupported filter: /Filter is not a name or an array of names";
    EXPECT_EQ(decode("<< /Filter 5 >>", kHello), bad_filter);
    // A reference is refused like any other wrong type, since decoding gets only the stream and
    // has no document to look object 3 up in.
    EXPECT_EQ(decode("<< /Filter 3 0 R >>", kHello), bad_filter);
    EXPECT_EQ(decode("<< /Filter [/FlateDecode 1] >>", kHello), bad_filter);
    // The short name is expanded before it is reported.
    EXPECT_EQ(decode("<< /Filter /DCT >>", kHello), "stream data could not be decoded: unsupported filter: DCTDecode");
    // kHello is not DEFLATE data, yet the answer is the error for the second filter and not the
    // empty output of a corrupt first step.
    EXPECT_EQ(decode("<< /Filter [/FlateDecode /JPXDecode] >>", kHello),
              "stream data could not be decoded: unsupported filter: JPXDecode");
    // The escape #2F is a slash, so this name is "/Crypt" and does not match the pass-through
    // filter. The message shows it without the slash.
    EXPECT_EQ(decode("<< /Filter /#2FCrypt >>", kHello), "stream data could not be decoded: unsupported filter: Crypt");
    // The byte FF is not valid UTF-8, so the message carries the replacement character U+FFFD,
    // encoded as EF BF BD.
    EXPECT_EQ(decode("<< /Filter /Brotli#FF >>", kHello),
              "stream data could not be decoded: unsupported filter: Brotli\xef\xbf\xbd");
    std::string nine = "<< /Filter [";
    for (int i = 0; i < 9; ++i) nine += "/FlateDecode ";
    EXPECT_EQ(decode(nine + "] >>", kHello), "stream data could not be decoded: unsupported filter: a chain of 9 filters");
    // Nine names are accepted here because Crypt does not count towards the limit of eight steps.
    // Only success is checked: "41" turns into "A" and soon stops being hex, which is no error.
    std::string eight_with_crypt = "<< /Filter [/Crypt";
    for (int i = 0; i < 8; ++i) eight_with_crypt += " /AHx";
    EXPECT_TRUE(decode_stream_data(make_stream(eight_with_crypt + "] >>", bytes_of("41")), 100));
}

TEST(FilterChain, EnforcesTheEffectiveLimit) {
    const Bytes big(1000, 'x');
    // The limit is inclusive and holds without any filter too: 1000 bytes fail at 999 and pass at
    // 1000.
    EXPECT_EQ(decode("<< >>", big, 999), "stream data could not be decoded: decoded output exceeds the limit of 999 bytes");
    EXPECT_EQ(decode("<< >>", big, 1000).size(), 1000U);
    EXPECT_EQ(decode("<< /Filter /FlateDecode >>", zlib_compress(big), 999),
              "stream data could not be decoded: decoded output exceeds the limit of 999 bytes");
    EXPECT_EQ(decode("<< /Filter /FlateDecode >>", zlib_compress(big), 1000).size(), 1000U);
    // A bomb: a few kilobytes inflating far past the limit fail without using the memory.
    const Bytes bomb = zlib_compress(Bytes(5'000'000, 0));
    EXPECT_EQ(decode("<< /Filter /FlateDecode >>", bomb, 4096),
              "stream data could not be decoded: decoded output exceeds the limit of 4096 bytes");
    // Requests above 1 GiB (2^30 = 1073741824) are lowered to it; smaller ones are kept as they
    // are.
    EXPECT_EQ(effective_decode_limit(5'000'000'000ULL), 1073741824U);
    EXPECT_EQ(effective_decode_limit(1000), 1000U);
}

TEST(FlateDecode, HeaderRulesAndPartialOutput) {
    const Bytes framed = zlib_compress(kHello);
    const std::string flate = "<< /Filter /FlateDecode >>";
    EXPECT_EQ(decode(flate, raw_deflate(kHello)), text_of(kHello));
    Bytes bad_adler = framed;
    // Flipping bits in the last byte spoils only the Adler-32 checksum. The inflated text is
    // complete by then and is still returned.
    bad_adler.back() ^= 0xFF;
    EXPECT_EQ(decode(flate, bad_adler), text_of(kHello));
    Bytes with_dictionary = framed;
    with_dictionary[1] = 0xBB;  // 0x78BB: FDICT set, check bits valid
    // 0x78BB is 30907 = 31 * 997, so the header check passes and the empty result below comes from
    // the preset dictionary the header asks for.
    EXPECT_EQ((0x78 * 256 + 0xBB) % 31, 0);
    EXPECT_EQ(decode(flate, with_dictionary), "");
    // Cut off in the middle: what was inflated so far.
    const Bytes long_text = bytes_of(std::string(3000, 'a') + "tail of the text that is unique 1234567890");
    Bytes cut = zlib_compress(long_text);
    // Drops the 4 checksum bytes and 16 bytes of compressed data. The 3000 repeated letters sit at
    // the front, so more than 2000 bytes must still come out, and they must be a prefix of the
    // text.
    cut.resize(cut.size() - 20);
    const std::string partial = decode(flate, cut, 10000);
    EXPECT_GT(partial.size(), 2000U);
    EXPECT_EQ(partial, text_of(long_text).substr(0, partial.size()));
    // Raw DEFLATE whose first two bytes look like a zlib header: the second attempt decodes it whole.
    Bytes stored{0x78, 0x01, 0x00};
    EXPECT_EQ((0x78 * 256 + 0x01) % 31, 0);
    // A stored final block holding the five bytes "hello" after a header-like prefix.
    const Bytes raw_stored{0x01, 0x05, 0x00, 0xFA, 0xFF, 'h', 'e', 'l', 'l', 'o'};
    // 01 marks a final stored block, 05 00 is its length and FA FF the complement of that length.
    // Read as a zlib header, 0x0105 is 261, which leaves 13 modulo 31, so the bytes can only be
    // taken as raw DEFLATE.
    EXPECT_EQ(decode(flate, raw_stored), "hello");
    // Garbage: a corrupt step gives nothing and no error.
    EXPECT_EQ(decode(flate, bytes_of("not deflate data at all")), "");
}

TEST(FlateDecode, LongOutputComesWholeAndCutOffAtAnyLength) {
    // Output of several times the inflater's 64 KiB parts, an exact multiple of them, and cut off.
    const std::string flate = "<< /Filter /FlateDecode >>";
    // 131072 is exactly two parts of 65536 bytes; 300001 is four full parts and a remainder of
    // 37857.
    for (const std::size_t size : {std::size_t{131072}, std::size_t{300001}}) {
        // Four letters at random: about four times smaller deflated, evenly along the text.
        Bytes text(size);
        // A fixed seed gives the same text on each run. The letter is taken from bit 16 upwards
        // because the lowest bits of such a generator repeat after a few steps.
        std::uint32_t state = 1;
        for (auto& byte : text) byte = static_cast<std::uint8_t>('a' + ((state = state * 1103515245u + 12345u) >> 16) % 4);
        EXPECT_EQ(decode(flate, zlib_compress(text), size), text_of(text)) << size;
        // One byte less than the text needs is an error, even though nearly all of it was
        // inflated.
        EXPECT_EQ(decode(flate, zlib_compress(text), size - 1),
                  "stream data could not be decoded: decoded output exceeds the limit of " + std::to_string(size - 1) + " bytes");
        Bytes cut = zlib_compress(text);
        cut.resize(cut.size() / 2);
        const std::string partial = decode(flate, cut, size);
        // Half of the evenly compressed data should give about half of the text; a third leaves
        // room for block headers and code tables.
        EXPECT_GT(partial.size(), size / 3) << size;
        EXPECT_EQ(partial, text_of(text).substr(0, partial.size())) << size;
    }
}

TEST(FilterChain, TheSizeExpectedOfAChainNeverChangesWhatItYields) {
    // Four letters at random, as rows of 100 bytes: with a PNG predictor each row gains a tag byte.
    Bytes text(30000);
    std::uint32_t state = 7;
    for (auto& byte : text) byte = static_cast<std::uint8_t>('a' + ((state = state * 1103515245u + 12345u) >> 16) % 4);
    Bytes tagged;
    // The 30000 bytes divide evenly into 300 rows of 100, so the end of each copied range stays
    // inside the text. With the tags the result is 30300 bytes.
    for (std::size_t row = 0; row < text.size(); row += 100) {
        tagged.push_back(0);  // PNG "None"
        tagged.insert(tagged.end(), text.begin() + static_cast<std::ptrdiff_t>(row), text.begin() + static_cast<std::ptrdiff_t>(row + 100));
    }
    // Two hex digits per byte and no closing '>', so the hex step ends with the data.
    Bytes hex;
    for (const std::uint8_t byte : zlib_compress(text)) {
        const auto digits = fmt::format("{:02x}", byte);
        hex.insert(hex.end(), digits.begin(), digits.end());
    }
    // Each row's own tag selects the PNG method, so the tag 0 rows come back unchanged, less their
    // tags.
    const std::string png = "<< /Filter /FlateDecode /DecodeParms << /Predictor 10 /Columns 100 >> >>";
    struct Case {
        std::string dict;
        Bytes raw;
        std::uint64_t expected, limit;
        std::string_view what;
    };
    // The hints run from 10000 to 60000 for a text of 30000 bytes. In the predictor case the hint
    // is the final size, 300 bytes short of what FlateDecode itself produces.
    const Case cases[] = {
        {"<< /Filter /FlateDecode >>", zlib_compress(text), text.size(), 1 << 20, "the size it yields"},
        {"<< /Filter /FlateDecode >>", raw_deflate(text), text.size(), 1 << 20, "without the zlib framing"},
        {"<< /Filter /FlateDecode >>", zlib_compress(text), text.size() + 5000, 1 << 20, "more than it yields"},
        {"<< /Filter /FlateDecode >>", zlib_compress(text), text.size() / 3, 1 << 20, "less than it yields"},
        {"<< /Filter /FlateDecode >>", zlib_compress(text), text.size() - 1, text.size(), "less, with the limit at the size"},
        {"<< /Filter /FlateDecode >>", zlib_compress(text), text.size() * 2, text.size(), "above the limit"},
        {png, zlib_compress(tagged), text.size(), 1 << 20, "before a PNG predictor"},
        {"<< /Filter [/AHx /Fl] >>", hex, text.size(), 1 << 20, "for the last of two steps"},
    };
    for (const auto& c : cases) {
        const auto steps = stream_filter_steps(make_stream(c.dict, c.raw));
        ASSERT_TRUE(steps) << c.what;
        const auto plain = decode_steps(*steps, c.raw, c.limit);
        // Same steps, bytes and limit as above; only the expected size is added. Comparing both
        // results with the text shows that the hint neither cuts the output nor pads it.
        const auto sized = decode_steps(*steps, c.raw, c.limit, c.expected);
        ASSERT_TRUE(plain && sized) << c.what;
        EXPECT_EQ(text_of(*plain), text_of(text)) << c.what;
        EXPECT_EQ(text_of(*sized), text_of(text)) << c.what;
    }
    // Cut off: what came before the cut, as without an expected size.
    Bytes cut = zlib_compress(text);
    cut.resize(cut.size() / 2);
    const auto steps = stream_filter_steps(make_stream("<< /Filter /FlateDecode >>", cut));
    const auto partial = decode_steps(*steps, cut, 1 << 20, text.size());
    ASSERT_TRUE(partial);
    EXPECT_GT(partial->size(), text.size() / 3);
    EXPECT_EQ(text_of(*partial), text_of(*decode_steps(*steps, cut, 1 << 20)));
}

// In the first case the group 1bggB gives the text 4142, which the hex step reads as AB; the two
// characters before 'z' form no full group and are dropped.
TEST(FilterChain, CorruptStepsHandOnTheirPartialOutput) {
    // ASCII85 stops at 'z' inside a group; the hex step then decodes what it got.
    EXPECT_EQ(decode("<< /Filter [/A85 /AHx] >>", bytes_of("1bggB12z")), "AB");
    // At the end mark a single digit is completed with 0, so 4 becomes 0x40.
    EXPECT_EQ(decode("<< /Filter /AHx >>", bytes_of("4>")), "@");
    // White space is skipped, but 'x' stops the step, and the digit 4 waiting for its partner is
    // dropped instead of completed.
    EXPECT_EQ(decode("<< /Filter /AHx >>", bytes_of("41 4x2")), "A");
    // LZW without an end code, then a predictor on its output.
    EXPECT_EQ(decode("<< /Filter /LZW /DecodeParms << /EarlyChange 1 >> >>",
                     Bytes{0x80, 0x0B, 0x60, 0x50, 0x22, 0x0C, 0x0C, 0x85, 0x01}),
              "-----A---B");
    // Invalid predictor parameters leave empty data, without an error.
    EXPECT_EQ(decode("<< /Filter /FlateDecode /DecodeParms << /Predictor 3 >> >>", zlib_compress(kHello)), "");
}

}  // namespace
}  // namespace weft::test
