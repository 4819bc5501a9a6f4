// An image whose colour space is a name of the resources takes its colours from the resources
// where it is drawn, whichever context drew it first on the page or on a page before; so does a
// colour space object that names a space of the resources.
#include <gtest/gtest.h>

#include <array>

#include "leafmill/weft-interp/named_space_pages.hpp"
#include "raster_test_support.hpp"

namespace {

using namespace weft::test;

using Colour = std::array<std::uint8_t, 3>;

Colour colour_at(const RgbImage& image, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* at = image.at(x, y);
    return {at[0], at[1], at[2]};
}

constexpr Colour kRedPixel{255, 0, 0}, kBluePixel{0, 0, 255};

TEST(NamedImageSpaces, AnImageTakesTheColoursOfTheResourcesItIsDrawnFrom) {
    // Drawn by the page at the lower left and by the form at the upper right, either first.
    for (const std::string& content : {kOnPage + kInForm, kInForm + kOnPage}) {
        const auto document = parse_bytes(two_context_file(content, kOnPage));
        ASSERT_TRUE(document);
        const RgbImage drawn = image_of(render_job(*document, 1.0f));
        EXPECT_EQ(colour_at(drawn, 50, 150), kRedPixel) << content;
        EXPECT_EQ(colour_at(drawn, 150, 50), kBluePixel) << content;
    }
}

TEST(NamedImageSpaces, APageDrawsAsAloneAfterAnotherNamingTheSpaceOtherwise) {
    const auto document = parse_bytes(two_context_file(kOnPage, kOnPage));
    ASSERT_TRUE(document);
    weft::InterpreterCache worker;
    const RgbImage first = image_of(render_job_with(*document, worker, 1.0f)), after = image_of(render_job_with(*document, worker, 1.0f, std::nullopt, 1));
    const RgbImage alone = image_of(render_job(*document, 1.0f, std::nullopt, 1));
    EXPECT_EQ(colour_at(first, 50, 150), kRedPixel);
    EXPECT_EQ(colour_at(alone, 50, 150), kBluePixel);
    EXPECT_TRUE(after.rgb == alone.rgb);
}

// Two pages filling with one colour space object, `[/Indexed /CS1 1 <FF0000FF0000>]`, whose base
// /CS1 is RGB on the first page (index 0 red) and grey on the second (index 0 white).
std::string shared_indexed_space_file() {
    const auto page = [](const std::string& base) {
        return "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 5 0 R /Resources << /ColorSpace << /X 6 0 R /CS1 " + base +
               " >> >> >>";
    };
    return leafmill_test::pdf_from_objects({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
                                            page("/DeviceRGB"), page("/DeviceGray"), named_space_stream("/X cs 0 sc 0 0 100 100 re f", ""),
                                            "[/Indexed /CS1 1 <FF0000FF0000>]"});
}

TEST(NamedImageSpaces, ASpaceObjectNamingAResourceSpaceTakesItFromThePageDrawn) {
    const auto document = parse_bytes(shared_indexed_space_file());
    ASSERT_TRUE(document);
    weft::InterpreterCache worker;
    const RgbImage first = image_of(render_job_with(*document, worker, 1.0f)), after = image_of(render_job_with(*document, worker, 1.0f, std::nullopt, 1));
    EXPECT_EQ(colour_at(first, 50, 50), kRedPixel);
    EXPECT_EQ(colour_at(after, 50, 50), (Colour{255, 255, 255}));
    EXPECT_TRUE(after.rgb == image_of(render_job(*document, 1.0f, std::nullopt, 1)).rgb);
}

}  // namespace
