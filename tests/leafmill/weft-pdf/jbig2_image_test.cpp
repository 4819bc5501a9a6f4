// /JBIG2Decode image data: earlier filters, the globals stream, the inverted output and failures.
#include <gtest/gtest.h>

#include "../weft-stream-codecs/jbig2_encoder.hpp"
#include "filters/filter_chain.hpp"
#include "filters/jbig2_image.hpp"
#include "pdf_test_support.hpp"
#include "zlib_support.hpp"

namespace weft::test {
namespace {

// EXPECT_TRUE reports a dictionary text that does not parse, together with that text.
PdfStream stream_with(std::string_view dict_text, const Bytes& raw) {
    auto dict = parse_text(dict_text);
    EXPECT_TRUE(dict) << dict_text;
    return PdfStream{*dict->as<PdfDictionary>(), std::make_shared<const Bytes>(raw), 0, raw.size()};
}

// A page of one MMR-coded region, with the page information in a globals stream when asked.
std::pair<Bytes, Bytes> page_streams(const Picture& p, bool page_in_globals) {
    Bytes region = region_info(p.width, p.height, 0, 0);
    // The flag byte after the region information; its lowest bit says that the data are MMR coded,
    // so encode_g4's output can follow directly.
    region.push_back(1);
    const Bytes coded = encode_g4(p);
    region.insert(region.end(), coded.begin(), coded.end());
    Bytes globals, stream;
    // The page information has to reach the decoder before the region that is drawn on it. With
    // page_in_globals false the first returned buffer stays empty.
    append_segment(page_in_globals ? globals : stream, {0, 48, {}, 1, page_info(p.width, p.height)});
    append_segment(stream, {1, 38, {}, 1, region});
    return {globals, stream};
}

Jbig2Options options(std::uint64_t limit = 1 << 20) { return {limit, nullptr, {}}; }

TEST(Jbig2Image, DecodesAfterEarlierFiltersWithGlobalsAndInverts) {
    const Picture p = sample_picture(21, 9, 2);
    const auto [globals, stream] = page_streams(p, true);
    // The globals reference is in the second parameter entry, matching JBIG2Decode, while
    // FlateDecode gets null.
    const PdfStream image = stream_with("<< /Subtype /Image /Width 21 /Height 9 /Filter [/FlateDecode /JBIG2Decode] "
                                        "/DecodeParms [null << /JBIG2Globals 7 0 R >>] >>",
                                        zlib_compress(stream));
    // The entry comes back as an unresolved reference. Looking it up is the caller's task, so the
    // test passes the globals stream in by hand.
    const PdfObject* entry = jbig2_globals_entry(image.dict);
    ASSERT_TRUE(entry);
    EXPECT_TRUE(entry->as<ObjectId>());
    const PdfStream global_stream = stream_with("<< >>", globals);
    const auto decoded = decode_jbig2_image(image, &global_stream, options());
    ASSERT_TRUE(decoded) << pdf_error_message(decoded.error());
    EXPECT_EQ(decoded->width, 21U);
    EXPECT_EQ(decoded->height, 9U);
    EXPECT_FALSE(decoded->damaged);
    Bytes expected = p.packed();
    // JBIG2 stores black as 1 and PDF image data as 0, hence the inversion. A row of 21 pixels
    // takes 3 bytes, and the third holds only 5 pixels; the mask F8 keeps the 3 padding bits at
    // zero.
    for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<std::uint8_t>(~expected[i] & (i % 3 == 2 ? 0xF8 : 0xFF));
    EXPECT_EQ(decoded->data, expected);
}

TEST(Jbig2Image, FailuresCarryTheirTexts) {
    const Picture p = sample_picture(16, 4, 3);
    const auto [globals, stream] = page_streams(p, false);
    const auto text = [](const PdfResult<Jbig2Image>& r) { return r ? std::string("ok") : pdf_error_message(r.error()); };
    // With the page information in the stream itself no globals are needed.
    EXPECT_EQ(text(decode_jbig2_image(stream_with("<< /Filter /JBIG2Decode >>", stream), nullptr, options())), "ok");
    EXPECT_EQ(jbig2_globals_entry(stream_with("<< /Filter /JBIG2Decode >>", stream).dict), nullptr);
    // Image decoding insists that JBIG2Decode is the last filter, even if the others could be run.
    EXPECT_EQ(text(decode_jbig2_image(stream_with("<< /Filter /FlateDecode >>", stream), nullptr, options())),
              "stream data could not be decoded: unsupported filter: a chain that does not end with JBIG2Decode");
    EXPECT_EQ(text(decode_jbig2_image(stream_with("<< /Filter [/DCTDecode /JBIG2Decode] >>", stream), nullptr, options())),
              "stream data could not be decoded: unsupported filter: DCTDecode");
    // 16 by 4 pixels pack into 2 * 4 = 8 bytes, twice the limit.
    EXPECT_EQ(text(decode_jbig2_image(stream_with("<< /Filter /JBIG2Decode >>", stream), nullptr, options(4))),
              "stream data could not be decoded: decoded output exceeds the limit of 4 bytes");
    // The first 30 bytes are the page information segment, 11 of header and 19 of content. Without
    // them the region comes first.
    EXPECT_EQ(text(decode_jbig2_image(stream_with("<< /Filter /JBIG2Decode >>", Bytes(stream.begin() + 30, stream.end())),
                                      nullptr, options())),
              "stream data could not be decoded: JBIG2 data could not be decoded: a region comes before the page information");
    // Outside images (content streams, as in the corpus's giant-page file) the data stays refused.
    const auto content = decode_stream_data(stream_with("<< /Filter /JBIG2Decode >>", stream), 1 << 20);
    EXPECT_EQ(content ? std::string("ok") : pdf_error_message(content.error()),
              "stream data could not be decoded: unsupported filter: JBIG2Decode");
    // The flag is set before the call, so the decoder has to notice it on its own and return an
    // error instead of an image.
    std::atomic<bool> cancel{true};
    EXPECT_EQ(text(decode_jbig2_image(stream_with("<< /Filter /JBIG2Decode >>", stream), nullptr, {1 << 20, &cancel, {}})),
              "stream data could not be decoded: JBIG2 decoding was cancelled");
}

}  // namespace
}  // namespace weft::test
