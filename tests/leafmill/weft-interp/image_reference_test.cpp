// Images whose data or masks are framed unusually, drawn here and by the reference tools at the
// corpus tests' limit for pages with images: JPEG data after a stray line end, a JPEG 2000
// palette under the dictionary's own Indexed space, an explicit mask not marked as a stencil,
// and Type 3 glyphs of inline images whose data runs straight into "EI". An image that cannot
// be decoded is a page warning.
#include <gtest/gtest.h>
#include <zlib.h>

#include "raster/rasterize_page.hpp"
#include "reference_agreement.hpp"
#include "script_fixtures.hpp"

namespace {

using namespace weft::test;

constexpr double kImagePageLimit = 0.02;

const std::string kImageResources = "/Resources << /XObject << /Im 5 0 R >> >>";
const std::string kDrawImage = "q 180 0 0 180 10 10 cm /Im Do Q";

std::optional<std::filesystem::path> image_fixtures() {
    static const auto dir = script_fixtures("make_image_fixtures.py");
    return dir;
}

std::string jpeg_image(const std::string& data) {
    return stream_object(data, "/Type /XObject /Subtype /Image /Width 37 /Height 23 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode");
}

TEST(ImageReference, JpegDataAfterALineEnd) {
    const auto dir = image_fixtures();
    if (!dir) GTEST_SKIP() << "no python3 with PIL";
    const std::string jpeg = read_file(*dir / "RGB.jpg");
    expect_agreement("inline jpeg after CR LF",
                     one_page_file("q 180 0 0 180 10 10 cm BI /W 37 /H 23 /CS /RGB /BPC 8 /F /DCT ID\r\n" + jpeg + "\nEI Q", ""), kImagePageLimit);
    expect_agreement("jpeg XObject after LF", one_page_file(kDrawImage, kImageResources, {jpeg_image("\n" + jpeg)}), kImagePageLimit);
}

TEST(ImageReference, JpxPaletteUnderTheDictionaryIndexedSpace) {
    const auto dir = image_fixtures();
    if (!dir) GTEST_SKIP() << "no python3 with PIL";
    // Indices 3 and 12 are a blue and an orange here; the data's own palette makes them cyan.
    std::string lookup;
    for (int i = 0; i < 16; ++i) lookup += i == 3 ? "0082DE" : i == 12 ? "DE8200" : "808080";
    expect_agreement("jpx palette", one_page_file(kDrawImage, kImageResources, {stream_object(read_file(*dir / "palette.jp2"),
                     "/Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace [/Indexed /DeviceRGB 15 <" + lookup +
                     ">] /BitsPerComponent 4 /Filter /JPXDecode")}), kImagePageLimit);
}

// A green image under a 1-bit grey image given as its /Mask, with and without a Decode array:
// read as the mask itself, not as a stencil of the other polarity.
TEST(ImageReference, ExplicitMaskNotMarkedAsAStencil) {
    const std::string green(8 * 8 * 3, '\0');
    std::string base = green;
    for (std::size_t i = 1; i < base.size(); i += 3) base[i] = static_cast<char>(160);
    const std::string mask = "\xF0\xF0\xF0\xF0\x3C\x3C\x3C\x3C";
    const auto image = [&](const std::string& mask_ref) {
        return stream_object(base, "/Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Mask " + mask_ref);
    };
    expect_agreement("mask not a stencil",
                     one_page_file("q 90 0 0 180 10 10 cm /Im Do Q q 90 0 0 180 100 10 cm /Inv Do Q", "/Resources << /XObject << /Im 5 0 R /Inv 6 0 R >> >>",
                                   {image("7 0 R"), image("8 0 R"),
                                    stream_object(mask, "/Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 1"),
                                    stream_object(mask, "/Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 1 /Decode [1 0]")}),
                     kImagePageLimit);
}

// Glyphs of one 8 x 8 stencil each, its data ending right at "EI": plain, in ASCIIHex, ASCII85,
// RunLength and Flate. Each glyph covers more of the page than the limit allows to differ.
TEST(ImageReference, Type3GlyphsOfInlineImagesRunningIntoEi) {
    const std::string glyph = "1000 0 0 0 1000 1000 d1 q 1000 0 0 1000 0 0 cm BI /W 8 /H 8 /IM true ";
    const std::string rows = "\x0F\x0F\x0F\x0F\xF0\xF0\xF0\xF0";
    std::string deflated(64, '\0');
    uLongf deflated_size = deflated.size();
    ASSERT_EQ(compress(reinterpret_cast<Bytef*>(deflated.data()), &deflated_size, reinterpret_cast<const Bytef*>(rows.data()), rows.size()), Z_OK);
    deflated.resize(deflated_size);
    const std::vector<std::string> objects = {
        "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
        "/CharProcs << /a 6 0 R /b 7 0 R /c 8 0 R /d 9 0 R /e 10 0 R >> /Encoding << /Type /Encoding /Differences [97 /a /b /c /d /e] >> "
        "/FirstChar 97 /LastChar 101 /Widths [1000 1000 1000 1000 1000] >>",
        stream_object(glyph + "ID " + std::string("\x0F\x45\x49\x0A\xF0\x20\x45\x49", 8) + "EI Q"),
        stream_object(glyph + "/F /AHx ID 0F0F0F0F F0F0F0F0>EI Q"),
        stream_object(glyph + "/F /A85 ID %hB0]nF5r:~>EI Q"),
        stream_object(glyph + "/F /RL ID " + std::string("\xFD\x0F\xFD\xF0\x80", 5) + "EI Q"),
        stream_object(glyph + "/F /Fl ID " + deflated + "EI Q")};
    expect_agreement("type 3 inline images", one_page_file("BT /T3 60 Tf 0 0 1 rg 10 120 Td (abc) Tj 0 -90 Td (de) Tj ET", "/Resources << /Font << /T3 5 0 R >> >>", objects),
                     kImagePageLimit);
}

struct DrawnPage {
    std::size_t marked = 0;
    std::vector<std::uint8_t> warnings;
    std::vector<std::string> details;
};

DrawnPage draw_with_warnings(const std::string& bytes) {
    DrawnPage drawn;
    const auto document = parse_bytes(bytes);
    if (!document) return drawn;
    weft::InterpreterSettings settings;
    settings.warning_sink = std::make_shared<weft::WarningSink>([&drawn](std::uint8_t kind, std::string_view details) {
        drawn.warnings.push_back(kind);
        drawn.details.emplace_back(details);
    });
    weft::RenderSettings render;
    render.width = render.height = 200;
    render.background = {1, 1, 1, 1};
    weft::InterpreterCache cache;
    const auto pixels = weft::rasterize_page(*document, document->pages.at(0), cache, settings, render);
    drawn.marked = marked_pixels(image_from_rgba(reinterpret_cast<const std::uint8_t*>(pixels.data()), 200, 200));
    return drawn;
}

// A JPEG after a stray byte is drawn without a warning; data with no JPEG in it is not drawn, and
// says so.
TEST(ImageReference, UndecodableImageIsAPageWarning) {
    const auto dir = image_fixtures();
    if (!dir) GTEST_SKIP() << "no python3 with PIL";
    const std::string jpeg = read_file(*dir / "RGB.jpg");
    const auto drawn = draw_with_warnings(one_page_file(kDrawImage, kImageResources, {jpeg_image("\n" + jpeg)}));
    EXPECT_GT(drawn.marked, 20000u);
    EXPECT_TRUE(drawn.warnings.empty()) << (drawn.details.empty() ? "" : drawn.details[0]);

    const auto broken = draw_with_warnings(one_page_file(kDrawImage, kImageResources, {jpeg_image(jpeg.substr(2))}));
    EXPECT_EQ(broken.marked, 0u);
    ASSERT_EQ(broken.warnings, std::vector<std::uint8_t>{static_cast<std::uint8_t>(weft::WarningKind::ContentIncomplete)});
    EXPECT_NE(broken.details[0].find("JPEG data could not be decoded"), std::string::npos) << broken.details[0];
}

}  // namespace
