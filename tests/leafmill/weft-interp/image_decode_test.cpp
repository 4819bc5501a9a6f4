// The image decoders against files written by python3-pil: JPEG samples equal what the same
// library reads back, lossless JPEG 2000 samples equal the source.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "image/dct_decode.hpp"
#include "image/image_decode.hpp"
#include "image/jpx_decode.hpp"
#include "image_fixtures.hpp"
#include "objects/memory_objects.hpp"
#include "weft-stream-codecs/ccitt.hpp"

namespace {

using namespace weft;
using namespace weft::test;

// A view, not a copy: the string must outlive the span. A temporary string is fine inside the call
// that reads it, as in the tests that cut a file short, but not for a span kept in a variable.
ByteSpan bytes_of(const std::string& data) { return ByteSpan(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()); }

std::string samples_text(const Bytes& data) { return std::string(data.begin(), data.end()); }

// The file without its Adobe (APP14) segment.
std::string without_adobe_marker(const std::string& jpeg) {
    // Starts after the two bytes of the start-of-image marker. The bound keeps a segment's marker
    // and its length, four bytes together, within the data.
    for (std::size_t at = 2; at + 4 <= jpeg.size();) {
        if (static_cast<std::uint8_t>(jpeg[at]) != 0xFF) break;
        // The length is big-endian and counts its own two bytes but not the marker's two, hence
        // the 2 + length to pass a segment: with length 14 the next one starts 16 bytes on. The
        // casts keep bytes above 127 from turning negative where char is signed.
        const auto length = static_cast<std::size_t>(static_cast<std::uint8_t>(jpeg[at + 2]) << 8 | static_cast<std::uint8_t>(jpeg[at + 3]));
        if (static_cast<std::uint8_t>(jpeg[at + 1]) == 0xEE) return jpeg.substr(0, at) + jpeg.substr(at + 2 + length);
        at += 2 + length;
    }
    // With no such segment found, the file comes back unchanged.
    return jpeg;
}

std::string inverted(std::string data) {
    for (auto& c : data) c = static_cast<char>(255 - static_cast<std::uint8_t>(c));
    return data;
}

// 1-bit rows with every pixel turned, the bits past the row's end left 0.
Bytes inverted_bits(const std::string& rows, std::uint32_t width) {
    // Whole bytes per row: 67 pixels take (67 + 7) / 8 = 9.
    const std::size_t stride = (width + 7) / 8;
    Bytes out(rows.begin(), rows.end());
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<std::uint8_t>(~out[i]);
        // The last byte of each row keeps only its leading width % 8 bits. For 67 pixels that is
        // 3: 0xFF00 >> 3 is 0x1FE0, whose low byte 0xE0 keeps the top three bits. A width that is
        // a multiple of 8 has no spare bits and must skip this, as the mask would be 0.
        if ((i + 1) % stride == 0 && width % 8 != 0) out[i] &= static_cast<std::uint8_t>(0xFF00U >> (width % 8));
    }
    return out;
}

struct DctCase {
    const char* file;
    int components;
    bool strip_marker;
};

// Two tests share these cases: the whole decode against the reference samples, and the decode by
// rows against the whole one.
class DctDecode : public ::testing::TestWithParam<DctCase> {};

TEST_P(DctDecode, SamplesEqualTheLibrarysOwnDecode) {
    const auto dir = image_fixtures();
    if (!dir) GTEST_SKIP() << "no python3 with PIL";
    const auto& c = GetParam();
    std::string jpeg = read_file(*dir / c.file);
    if (c.strip_marker) jpeg = without_adobe_marker(jpeg);
    DctRequest request;
    // 1 MiB, far above the 37 x 23 x 4 = 3404 bytes of the largest file here, so the limit plays
    // no part in this test.
    request.limit = 1 << 20;
    const auto samples = dct_decode(bytes_of(jpeg), request);
    ASSERT_TRUE(samples) << samples.error().text;
    EXPECT_EQ(samples->width, 37u);
    EXPECT_EQ(samples->height, 23u);
    EXPECT_EQ(samples->components, c.components);
    EXPECT_FALSE(samples->damaged);
    std::string expected = read_file(*dir / (std::string(c.file) + ".raw"));
    // PIL turns the inverted CMYK of an Adobe file back; the filter hands on the stored values.
    if (c.components == 4) expected = inverted(expected);
    // The CMYK file is compared with the same samples whether or not its marker was stripped, so
    // the marker must not change what the decoder hands on.
    EXPECT_EQ(samples_text(samples->data), expected);
}

INSTANTIATE_TEST_SUITE_P(Files, DctDecode,
                         ::testing::Values(DctCase{"L.jpg", 1, false}, DctCase{"RGB.jpg", 3, false}, DctCase{"progressive.jpg", 3, false},
                                           DctCase{"CMYK.jpg", 4, false}, DctCase{"CMYK.jpg", 4, true}));

TEST(DctDecode, TruncatedDataKeepsItsFirstRows) {
    const auto dir = image_fixtures();
    if (!dir) GTEST_SKIP() << "no python3 with PIL";
    const std::string jpeg = read_file(*dir / "RGB.jpg");
    DctRequest request;
    request.limit = 1 << 20;
    // Cut three quarters into the scan data.
    const std::size_t scan = jpeg.find("\xFF\xDA");
    // FF DA is the start-of-scan marker. Cutting at a share of what follows it leaves the headers
    // whole, so the damage falls in the coded samples.
    ASSERT_NE(scan, std::string::npos);
    const auto samples = dct_decode(bytes_of(jpeg.substr(0, scan + (jpeg.size() - scan) * 3 / 4)), request);
    // Damage in the scan is no error: the samples come back in full size with the damaged flag
    // set.
    ASSERT_TRUE(samples) << samples.error().text;
    EXPECT_TRUE(samples->damaged);
    ASSERT_EQ(samples->data.size(), 37u * 23 * 3);
    // Only the first 16 pixels of each of the top eight rows are compared; nothing is claimed
    // about the samples further on.
    const std::string expected = read_file(*dir / "RGB.jpg.raw");
    // The start of the first rows came well before the cut.
    for (std::size_t row = 0; row < 8; ++row)
        EXPECT_EQ(samples_text(samples->data).substr(row * 37 * 3, 16 * 3), expected.substr(row * 37 * 3, 16 * 3)) << row;
}

TEST(DctDecode, ScalesDownAndRefusesWhatPassesTheLimit) {
    const auto dir = image_fixtures();
    if (!dir) GTEST_SKIP() << "no python3 with PIL";
    const std::string jpeg = read_file(*dir / "RGB.jpg");
    DctRequest request;
    request.limit = 1 << 20;
    request.scale_denominator = 4;
    const auto quarter = dct_decode(bytes_of(jpeg), request);
    ASSERT_TRUE(quarter);
    EXPECT_EQ(quarter->width, 10u);  // ceil(37 / 4)
    // ceil(23 / 4): partial blocks at the edge round up, as for the width.
    EXPECT_EQ(quarter->height, 6u);
    request.scale_denominator = 1;
    // One byte less than the 37 x 23 x 3 = 2553 the full-size samples need, so this tests the very
    // edge of the limit.
    request.limit = 37 * 23 * 3 - 1;
    EXPECT_FALSE(dct_decode(bytes_of(jpeg), request));
    request.limit = 1 << 20;
    EXPECT_FALSE(dct_decode(bytes_of("\xFF\xD8 not a jpeg"), request));
    EXPECT_FALSE(dct_decode(ByteSpan{}, request));
}

// Rows decoded on demand, read as an image drawn smaller reads them (some skipped, some twice),
// equal the samples decoded whole: of each file, cut short and scaled down.
TEST_P(DctDecode, RowsOnDemandEqualTheWholeDecode) {
    const auto dir = image_fixtures();
    if (!dir) GTEST_SKIP() << "no python3 with PIL";
    const auto& c = GetParam();
    std::string jpeg = read_file(*dir / c.file);
    if (c.strip_marker) jpeg = without_adobe_marker(jpeg);
    const std::size_t scan = jpeg.find("\xFF\xDA");
    ASSERT_NE(scan, std::string::npos);
    // The whole file, then the file cut halfway through what follows its scan marker, each at full
    // and at half size.
    for (const std::string& data : {jpeg, jpeg.substr(0, scan + (jpeg.size() - scan) / 2)})
        for (const int scale : {1, 2}) {
            DctRequest request;
            request.limit = 1 << 20;
            request.scale_denominator = scale;
            const auto whole = dct_decode(bytes_of(data), request);
            // Gets its own copy of the file, as the rows are decoded later, when asked for.
            const auto rows = dct_decode_rows(Bytes(data.begin(), data.end()), request);
            // A progressive file cut short may give no row at all: then both refuse it.
            ASSERT_EQ(rows.has_value(), whole.has_value()) << data.size() << " bytes at 1/" << scale;
            if (!whole) continue;
            // Nothing is decoded into data up front; the samples come through row() alone.
            ASSERT_TRUE(rows->rows);
            EXPECT_TRUE(rows->data.empty());
            ASSERT_EQ(rows->width, whole->width);
            ASSERT_EQ(rows->height, whole->height);
            ASSERT_EQ(rows->components, whole->components);
            const std::size_t row_bytes = whole->row_bytes();
            // The rows are asked for in rising order, with 0 and 4 repeated and others passed
            // over. The last row stays beyond 9 at both scales: 22 at full size, and 11 at half
            // size, where the height is ceil(23 / 2) = 12.
            for (const std::uint32_t y : {0u, 0u, 3u, 4u, 4u, 9u, whole->height - 1}) {
                const std::uint8_t* row = rows->row(y);
                EXPECT_TRUE(std::equal(row, row + row_bytes, whole->data.begin() + static_cast<std::ptrdiff_t>(y * row_bytes)))
                    << "row " << y << " of " << data.size() << " bytes at 1/" << scale;
            }
        }
}

TEST(DctDecode, RowsOnDemandRefuseWhatTheWholeDecodeRefuses) {
    const auto dir = image_fixtures();
    if (!dir) GTEST_SKIP() << "no python3 with PIL";
    const std::string jpeg = read_file(*dir / "RGB.jpg");
    DctRequest request;
    request.limit = 37 * 23 * 3 - 1;
    EXPECT_FALSE(dct_decode_rows(Bytes(jpeg.begin(), jpeg.end()), request));
    request.limit = 1 << 20;
    const std::string junk = "\xFF\xD8 not a jpeg";
    EXPECT_FALSE(dct_decode_rows(Bytes(junk.begin(), junk.end()), request));
    EXPECT_FALSE(dct_decode_rows(Bytes{}, request));
    // Cut before the scan: no row can be had.
    const std::size_t scan = jpeg.find("\xFF\xDA");
    // Unlike a cut inside the scan, which gives damaged samples, a file that ends before its scan
    // is refused by both decoders.
    EXPECT_FALSE(dct_decode(bytes_of(jpeg.substr(0, scan)), request));
    EXPECT_FALSE(dct_decode_rows(Bytes(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(scan)), request));
}

// The components leave out alpha: the RGBA file counts 3 and sets the flag.
struct JpxCase {
    const char* file;
    int components;
    bool alpha;
};

class JpxDecode : public ::testing::TestWithParam<JpxCase> {};

TEST_P(JpxDecode, LosslessSamplesEqualTheSource) {
    const auto dir = image_fixtures();
    if (!dir) GTEST_SKIP() << "no python3 with PIL";
    const auto& c = GetParam();
    JpxRequest request;
    request.limit = 1 << 20;
    // Asked for on files without alpha too; for those the alpha samples must come back empty.
    request.keep_alpha = true;
    const auto samples = jpx_decode(bytes_of(read_file(*dir / c.file)), request);
    ASSERT_TRUE(samples) << samples.error().text;
    EXPECT_EQ(samples->width, 29u);
    EXPECT_EQ(samples->height, 17u);
    ASSERT_EQ(samples->components, c.components);
    const std::string source = read_file(*dir / (std::string(c.file) + ".raw"));
    // The source interleaves alpha after the colours, and the flag adds 1 when set: 3 + 1 = 4
    // bytes a pixel for RGBA. The decoder returns colour and alpha apart, so the loop below splits
    // the source the same way.
    const std::size_t stride = static_cast<std::size_t>(c.components + c.alpha);
    std::string colour, alpha;
    for (std::size_t i = 0; i < source.size(); i += stride) {
        colour += source.substr(i, static_cast<std::size_t>(c.components));
        if (c.alpha) alpha += source[i + stride - 1];
    }
    EXPECT_EQ(samples_text(samples->data), colour);
    EXPECT_EQ(samples_text(samples->alpha), alpha);
}

INSTANTIATE_TEST_SUITE_P(Files, JpxDecode,
                         ::testing::Values(JpxCase{"RGB.jp2", 3, false}, JpxCase{"L.j2k", 1, false}, JpxCase{"RGBA.jp2", 3, true}));

TEST(JpxDecode, ReducesByLevelsAndRefusesWhatPassesTheLimit) {
    const auto dir = image_fixtures();
    if (!dir) GTEST_SKIP() << "no python3 with PIL";
    const std::string jp2 = read_file(*dir / "RGB.jp2");
    JpxRequest request;
    request.limit = 1 << 20;
    request.reduce = 1;
    const auto half = jpx_decode(bytes_of(jp2), request);
    ASSERT_TRUE(half);
    // One level halves each side, rounded up: ceil(29 / 2) = 15 and ceil(17 / 2) = 9.
    EXPECT_EQ(half->width, 15u);
    EXPECT_EQ(half->height, 9u);
    request.reduce = 0;
    // One byte less than the 29 x 17 x 3 = 1479 the samples need.
    request.limit = 29 * 17 * 3 - 1;
    EXPECT_FALSE(jpx_decode(bytes_of(jp2), request));
    request.limit = 1 << 20;
    // The signature and file type boxes take at least 32 bytes, so 40 bytes end before any coded
    // data.
    EXPECT_FALSE(jpx_decode(bytes_of(jp2.substr(0, 40)), request));
}


// A JPEG 2000 main header (SOC, SIZ, COD, QCD) and EOC, with no tile data.
std::string jpx_main_header(std::uint32_t width, std::uint32_t height, std::uint32_t tile_side, std::uint16_t components) {
    std::string out;
    // Appends the low bytes of the value, the highest first, as the format stores its numbers:
    // put(0xFF4F, 2) gives FF 4F.
    const auto put = [&](std::uint64_t value, int bytes) {
        for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
    };
    put(0xFF4F, 2);
    put(0xFF51, 2);
    // The length of the size segment counts itself and three bytes for each component: 47 for 3
    // components, and 49190 for 16384, which still fits in its 16 bits.
    put(38 + 3 * components, 2);
    put(0, 2);
    // In order: the image's far edges, its offset, the tile size and the tile offset. With both
    // offsets 0 the edges are the width and height themselves.
    for (const std::uint32_t size : {width, height, 0u, 0u, tile_side, tile_side, 0u, 0u}) put(size, 4);
    put(components, 2);
    // Each component is 8 bits unsigned (stored as 7) and sampled at every pixel in both
    // directions.
    for (std::uint16_t i = 0; i < components; ++i) put(0x070101, 3);
    put(0xFF52, 2);
    put(12, 2);
    put(0x00000100, 4);  // order, one layer, no transform
    put(0x05040400, 4);  // five levels, 64x64 blocks, style, 9-7 wavelet
    put(0xFF5C, 2);
    put(3, 2);
    put(0x40, 1);
    put(0xFFD9, 2);
    return out;
}

// The codestream in a JP2 file: signature, file type and codestream boxes.
std::string jp2_file_of(const std::string& codestream) {
    // The length is given because the literal starts with zero bytes, which would otherwise end
    // the string at once.
    const std::string signature("\0\0\0\x0CjP  \r\n\x87\n", 12);
    // The literal is split after \x14 because the f of ftyp is a hex digit and would be read as
    // part of the escape.
    const std::string file_type("\0\0\0\x14" "ftypjp2 \0\0\0\0jp2 ", 20);
    // A box's length counts its own four bytes and the four of its type, so an empty codestream
    // still gives 8.
    const std::uint32_t length = static_cast<std::uint32_t>(codestream.size() + 8);
    const std::string box_length{static_cast<char>(length >> 24), static_cast<char>(length >> 16 & 0xFF), static_cast<char>(length >> 8 & 0xFF),
                                 static_cast<char>(length & 0xFF)};
    return signature + file_type + box_length + "jp2c" + codestream;
}

// The error is a piece of text the message must contain, not the whole message.
struct JpxHeaderCase {
    const char* name;
    std::string data;
    const char* error;
};

// Prints the name in place of the data, which runs to some 49 KB for the case of 16384 components.
void PrintTo(const JpxHeaderCase& c, std::ostream* out) { *out << c.name; }

class JpxDeclaredSizes : public ::testing::TestWithParam<JpxHeaderCase> {};

// A few header bytes must not make the decoder build its tile bookkeeping (hundreds of MiB for
// 1x1 tiles) or anything else past the limit: the declared sizes are refused first.
TEST_P(JpxDeclaredSizes, AreRefusedBeforeTheDecoderReadsThem) {
    const auto& c = GetParam();
    JpxRequest request;
    request.limit = 1 << 20;
    const auto decoded = jpx_decode(bytes_of(c.data), request);
    ASSERT_FALSE(decoded);
    // The wording is checked too, so that a file refused for another reason, such as a failed
    // decode, doesn't pass for one refused by its declared size.
    EXPECT_NE(decoded.error().text.find(c.error), std::string::npos) << decoded.error().text;
}

// The samples of the one-pixel-tile cases would fit the 1 MiB limit (255 x 255 x 3 = 195075), so
// it is their 65025 tiles that must be refused. The tall image declares 16 x 458768 = 7340288
// samples and the many components 64 x 64 x 16384 = 67108864. Cutting the JP2 file to 32 bytes
// leaves just its first two boxes, 12 and 20 bytes long.
INSTANTIATE_TEST_SUITE_P(
    Headers, JpxDeclaredSizes,
    ::testing::Values(JpxHeaderCase{"one_pixel_tiles", jpx_main_header(255, 255, 1, 3), "exceeds the decode limit"},
                      JpxHeaderCase{"one_pixel_tiles_in_jp2", jp2_file_of(jpx_main_header(255, 255, 1, 3)), "exceeds the decode limit"},
                      JpxHeaderCase{"tall_image", jpx_main_header(16, 458768, 16, 1), "exceeds the decode limit"},
                      JpxHeaderCase{"many_components", jpx_main_header(64, 64, 64, 16384), "exceeds the decode limit"},
                      JpxHeaderCase{"jp2_without_codestream", jp2_file_of("").substr(0, 32), "could not be decoded: header"},
                      JpxHeaderCase{"empty_image", jpx_main_header(0, 0, 16, 1), "could not be decoded: header"}),
    [](const auto& info) { return std::string(info.param.name); });

// The flag must agree with /BlackIs1 in the parameters: it selects the expected bitmap and isn't
// passed to the decoder.
struct FaxCase {
    const char* name;
    const char* file;
    const char* parameters;  // besides /Columns 67
    bool black_is_1;
};

void PrintTo(const FaxCase& c, std::ostream* out) { *out << c.name; }

class FaxImage : public ::testing::TestWithParam<FaxCase> {};

// Through an image's filter chain: the parameters are read from its /DecodeParms.
TEST_P(FaxImage, DecodesToTheBitmapLibtiffCoded) {
    const auto dir = image_fixtures();
    if (!dir) GTEST_SKIP() << "no python3 with PIL";
    const auto& c = GetParam();
    MemoryObjects objects;
    const std::string data = read_file(*dir / c.file);
    // The width must be stated, since a fax stream without /Columns is taken to be 1728 pixels
    // wide.
    objects.add_stream(1, std::string("<< /Filter /CCITTFaxDecode /DecodeParms << /Columns 67 ") + c.parameters + " >> >>", bytes_of(data));
    const auto stream = objects.load(ObjectId{1, 0});
    ASSERT_TRUE(stream);
    ImageDecodeRequest request;
    request.width = 67;
    request.height = 23;
    request.bits = 1;
    request.limit = 1 << 20;
    const auto samples = decode_image_samples(objects, {stream, stream->as<PdfStream>()->raw_data()}, request);
    ASSERT_TRUE(samples) << samples.error().text;
    EXPECT_EQ(samples->width, 67u);
    EXPECT_EQ(samples->height, 23u);
    EXPECT_FALSE(samples->damaged);
    const std::string black = read_file(*dir / (std::string(c.file) + ".raw"));
    // The reference bitmap holds black as 1. Without /BlackIs1 the decoder gives black as 0, so
    // the reference is turned first, with the five spare bits of each 9-byte row left 0 as the
    // decoder leaves them.
    EXPECT_EQ(samples_text(samples->data), c.black_is_1 ? black : samples_text(inverted_bits(black, 67)));
}

// /K selects the coding by its sign: negative for G4, 0 for one-dimensional rows, positive for
// mixed ones. The size of a positive value makes no difference, so the same file is read with 4
// and with 1. Two cases leave out /Rows.
INSTANTIATE_TEST_SUITE_P(
    Files, FaxImage,
    ::testing::Values(FaxCase{"G3 one-dimensional", "g3-1d.fax", "/K 0 /Rows 23 /BlackIs1 true", true},
                      FaxCase{"G3 two-dimensional", "g3-2d.fax", "/K 4 /Rows 23 /BlackIs1 true", true},
                      FaxCase{"G3 byte-aligned end-of-line codes", "g3-aligned.fax", "/K 0 /EncodedByteAlign true /EndOfLine true /BlackIs1 true", true},
                      FaxCase{"G4", "g4.fax", "/K -1 /Rows 23 /BlackIs1 true", true},
                      FaxCase{"black coded as 0", "g4.fax", "/K -1 /Rows 23", false},
                      FaxCase{"G3 without Rows", "g3-2d.fax", "/K 1 /BlackIs1 true", true}),
    [](const auto& info) {
        std::string name = info.param.name;
        // Test names may hold only letters, digits and underscores, so "G3 without Rows" becomes
        // G3_without_Rows. Two names that differ only in other characters would clash.
        for (auto& ch : name) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return name;
    });

TEST(FaxData, EndingEarlyKeepsTheRowsBeforeTheDamage) {
    const auto dir = image_fixtures();
    if (!dir) GTEST_SKIP() << "no python3 with PIL";
    for (const auto* file : {"g3-1d.fax", "g3-2d.fax", "g4.fax"}) {
        const std::string data = read_file(*dir / file);
        CcittParams params;
        // These must match how each file was coded: -1 for G4, 4 for the two-dimensional file and
        // 0 for the other.
        params.k = std::string(file) == "g4.fax" ? -1 : std::string(file) == "g3-2d.fax" ? 4 : 0;
        params.columns = 67;
        params.black_is_1 = true;
        const CcittResult result = ccitt_decode(bytes_of(data.substr(0, data.size() / 2)), params, 1 << 20);
        // The failure is reported along with the rows decoded before it, not in place of them.
        EXPECT_TRUE(result.step.failure) << file;
        // More than three rows must survive half the data, and fewer than all 23, which shows that
        // the cut was noticed.
        ASSERT_GT(result.rows, 3u) << file;
        EXPECT_LT(result.rows, 23u) << file;
        const std::string black = read_file(*dir / (std::string(file) + ".raw"));
        // Each row is 9 bytes for 67 pixels, so equality also means the data ends with the last
        // counted row, with no part of a broken one after it.
        EXPECT_EQ(samples_text(result.step.data), black.substr(0, result.rows * 9)) << file;
    }
}

}  // namespace
