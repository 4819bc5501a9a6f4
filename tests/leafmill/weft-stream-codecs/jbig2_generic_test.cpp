// Generic regions, page composition and page forms, encoded here and decoded bit for bit.
#include "jbig2_test_support.hpp"

namespace weft::test {
namespace {

struct GenericCase {
    const char* name;
    int template_id;
    // Four x, y pairs for the adaptive pixels, of which generic_template reads just the first
    // unless the template is 0.
    std::array<int, 8> at;
    bool typical;
    bool mmr;
};

TEST(Jbig2Generic, EachCodingDecodesToTheEncodedBitmap) {
    const GenericCase cases[] = {
        {"template 0", 0, kDefaultAt0, false, false},
        {"template 0 custom adaptive pixels", 0, {-5, -2, 4, -1, -1, -3, 1, -2}, false, false},
        {"template 0 adaptive pixels in the row being coded", 0, {3, -1, -7, 0, 2, -2, -2, 0}, false, false},
        {"template 0 typical prediction", 0, kDefaultAt0, true, false},
        {"template 1", 1, kDefaultAt1, false, false},
        {"template 1 typical prediction", 1, {-2, -2, 0, 0, 0, 0, 0, 0}, true, false},
        {"template 2", 2, kDefaultAt2, false, false},
        {"template 2 typical prediction", 2, kDefaultAt2, true, false},
        {"template 3", 3, kDefaultAt2, false, false},
        {"template 3 typical prediction", 3, {-3, -1, 0, 0, 0, 0, 0, 0}, true, false},
        {"template 1 adaptive pixel just left in the row being coded", 1, {-1, 0, 0, 0, 0, 0, 0, 0}, false, false},
        {"template 0 adaptive pixels at the farthest reach", 0, {127, -1, -128, -2, -128, 0, 5, -128}, false, false},
        {"template 2 adaptive pixel far right in a row above", 2, {100, -1, 0, 0, 0, 0, 0, 0}, true, false},
        {"MMR", 0, {}, false, true},
    };
    // A width of 301 leaves five pixels in the last byte of a row, so comparing with packed() also
    // checks that the three padding bits are zero.
    const Picture p = picture_with_repeats(301, 37, 7);
    for (const auto& c : cases) {
        const Decoded d = decode_jbig2(one_region_stream(p, c.template_id, c.at, c.typical, c.mmr));
        EXPECT_EQ(d.page.outcome, Jbig2Outcome::Complete) << c.name << ": " << d.page.message;
        EXPECT_EQ(d.page.width, p.width) << c.name;
        EXPECT_EQ(d.page.height, p.height) << c.name;
        EXPECT_EQ(d.page.data, p.packed()) << c.name;
        EXPECT_TRUE(d.warnings.empty()) << c.name;
    }
}

TEST(Jbig2Generic, EmptyRegionsDecodeToEmptyPages) {
    // Either dimension being zero makes packed() empty, yet decoding must complete and report the
    // width.
    for (const auto& p : {Picture::blank(0, 3), Picture::blank(5, 0)})
        for (const bool mmr : {false, true}) {
            const Decoded d = decode_jbig2(one_region_stream(p, 0, kDefaultAt0, true, mmr));
            EXPECT_EQ(d.page.outcome, Jbig2Outcome::Complete) << d.page.message;
            EXPECT_EQ(d.page.width, p.width);
            EXPECT_TRUE(d.page.data.empty());
        }
}

TEST(Jbig2Generic, MmrRowsWiderThanTheLongestRunCode) {
    Picture p = Picture::blank(6000, 3);
    // The white run of 2600 before this splits into 2560 + 40 and the black run of 3300 into 2560
    // + 704 + 36, so both need the longest code plus others.
    for (std::uint32_t x = 2600; x < 5900; ++x) p.put(x, 1, 1);
    // Below the long run, encode_g4 passes over the changes at 2600 and 5900 and places 5999 one
    // column left of the row's end.
    p.put(5999, 2, 1);
    const Decoded d = decode_jbig2(one_region_stream(p, 0, {}, false, true));
    EXPECT_EQ(d.page.outcome, Jbig2Outcome::Complete);
    EXPECT_EQ(d.page.data, p.packed());
}

// Models the page operators for one pixel: or, and, exclusive or, its complement, and replace. It
// is kept apart from the decoder so that the expected page is computed independently.
int apply(int old, int value, int op) {
    switch (op) {
        case 0: return old | value;
        case 1: return old & value;
        case 2: return old ^ value;
        case 3: return 1 - (old ^ value);
        default: return value;
    }
}

TEST(Jbig2Generic, RegionsComposeOntoThePageWithTheirOperators) {
    const Picture first = sample_picture(30, 20, 3);
    const Picture second = sample_picture(25, 18, 4);
    // Both page colours are needed, because on a white page some operators give the same result
    // wherever the first region left no black.
    for (const int default_pixel : {0, 1})
        for (int op = 0; op <= 4; ++op) {
            Bytes stream;
            append_segment(stream, {0, kPageInfo, {}, 1, page_info(45, 33, default_pixel)});
            append_segment(stream, {1, kGeneric, {}, 1, generic_region_data(first, 2, 3, 0, 0, kDefaultAt0, false, false)});
            // Placed at (20, 9), this region overlaps the first in columns 20 to 31 and rows 9 to
            // 22, and its right edge meets the page's at column 45. Pixels are thus combined with
            // the first region as well as with the bare page.
            append_segment(stream, {2, kGeneric, {}, 1, generic_region_data(second, 20, 9, op, 1, kDefaultAt1, false, false)});
            Picture expected = Picture::blank(45, 33);
            for (std::uint32_t y = 0; y < 33; ++y)
                for (std::uint32_t x = 0; x < 45; ++x) expected.put(x, y, default_pixel);
            for (std::uint32_t y = 0; y < first.height; ++y)
                for (std::uint32_t x = 0; x < first.width; ++x)
                    expected.put(x + 2, y + 3, expected.at(x + 2, y + 3) | first.at(x, y));
            for (std::uint32_t y = 0; y < second.height; ++y)
                for (std::uint32_t x = 0; x < second.width; ++x)
                    expected.put(x + 20, y + 9, apply(expected.at(x + 20, y + 9), second.at(x, y), op));
            const Decoded d = decode_jbig2(stream);
            EXPECT_EQ(d.page.outcome, Jbig2Outcome::Complete);
            EXPECT_EQ(d.page.data, expected.packed()) << "operator " << op << " default pixel " << default_pixel;
        }
}

TEST(Jbig2Generic, UnknownLengthRegionsAndStripedPagesOfUnknownHeight) {
    const Picture top = sample_picture(40, 12, 5);
    const Picture bottom = sample_picture(40, 9, 6);
    for (const bool mmr : {false, true}) {
        Bytes stream;
        // The height is declared unknown, and the top bit of the striping field marks a striped
        // page with stripes of up to 16 rows.
        append_segment(stream, {0, kPageInfo, {}, 1, page_info(40, 0xFFFFFFFF, 0, 0x8000 | 16)});
        // The region declares an unknown height; the row count after the end marker gives it.
        Bytes data = generic_region_data(top, 0, 0, 0, 0, kDefaultAt0, false, mmr);
        // Overwrites the height field of the region header, bytes 4 to 7.
        data[4] = data[5] = data[6] = data[7] = 0xFF;
        // Without a length the decoder has to find the end by its marker. Arithmetic data already
        // closes with 0xFF 0xAC from MqEncoder::finish, while MMR data needs two zero bytes added.
        // The row count must follow directly after the marker.
        if (mmr) data.insert(data.end(), {0x00, 0x00});
        put32(data, top.height);
        // The final true makes append_segment write 0xFFFFFFFF as the length.
        SegmentSpec unknown{1, kGeneric, {}, 1, data, true};
        append_segment(stream, unknown);
        Bytes stripe;
        // An end-of-stripe segment holds the number of the stripe's last row, counted from 0: 11
        // closes the twelve rows of top.
        put32(stripe, 11);
        append_segment(stream, {2, kEndOfStripe, {}, 1, stripe});
        append_segment(stream, {3, kGeneric, {}, 1, generic_region_data(bottom, 0, 12, 0, 2, kDefaultAt2, false, false)});
        stripe.clear();
        // The last stripe ends at row 24, which makes the page 25 rows high. The second region
        // covers rows 12 to 20, so rows 21 to 24 must appear with the default pixel.
        put32(stripe, 24);
        append_segment(stream, {4, kEndOfStripe, {}, 1, stripe});
        append_segment(stream, {5, kEndOfPage, {}, 1, {}});
        Picture expected = Picture::blank(40, 25);
        for (std::uint32_t y = 0; y < 12; ++y)
            for (std::uint32_t x = 0; x < 40; ++x) expected.put(x, y, top.at(x, y));
        for (std::uint32_t y = 0; y < 9; ++y)
            for (std::uint32_t x = 0; x < 40; ++x) expected.put(x, y + 12, bottom.at(x, y));
        const Decoded d = decode_jbig2(stream);
        EXPECT_EQ(d.page.outcome, Jbig2Outcome::Complete) << d.page.message;
        EXPECT_EQ(d.page.height, 25U);
        EXPECT_EQ(d.page.data, expected.packed()) << (mmr ? "MMR" : "arithmetic");
    }
}

TEST(Jbig2Generic, AStandAloneFileHeaderIsAccepted) {
    const Picture p = sample_picture(20, 10, 8);
    // The file signature and a flags byte, followed by a page count of one. The segments behind
    // them are the same as in a stream without a header.
    Bytes stream{0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A, 0x01};
    put32(stream, 1);
    const Bytes body = one_region_stream(p, 0, kDefaultAt0, false, false);
    stream.insert(stream.end(), body.begin(), body.end());
    const Decoded d = decode_jbig2(stream);
    EXPECT_EQ(d.page.outcome, Jbig2Outcome::Complete);
    EXPECT_EQ(d.page.data, p.packed());
}

}  // namespace
}  // namespace weft::test
