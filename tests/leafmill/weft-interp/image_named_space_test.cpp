// An image whose colour space is a name of the resources takes its colours from the resources
// where it is drawn, whichever context drew it first on the page or on a page before.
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

}  // namespace
