// The colour cache: a colour space object, or an ICC profile stream, loaded once per document
// whatever names it, ICC transforms one per profile, the 8-bit transform for images made when first used, and profiles
// that cannot serve refused alike every time.
#include <gtest/gtest.h>

#include <lcms2.h>

#include "color/color_space.hpp"
#include "color/shading.hpp"
#include "objects/memory_objects.hpp"

namespace {

// A profile as a file would embed it.
weft::Bytes saved_profile(cmsHPROFILE profile) {
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    weft::Bytes bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

// Its tint table is sampled from a calculator function when the space is made: shadings, images
// and resource names that refer to one space object share what was made the first time.
TEST(ColorCache, OneSpacePerObjectWhateverRefersToIt) {
    weft::MemoryObjects source;
    source.add(10, "[/Separation /Spot /DeviceCMYK 11 0 R]");
    const std::string_view tint = "{ dup dup dup }";
    source.add_stream(11, "<< /FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1 0 1] >>",
                      weft::ByteSpan(reinterpret_cast<const std::uint8_t*>(tint.data()), tint.size()));
    source.add(12, "<< /FunctionType 2 /Domain [0 1] /N 1 >>");
    source.add(20, "<< /ColorSpace << /CS0 10 0 R >> >>");
    source.add(30, "<< /ShadingType 2 /ColorSpace 10 0 R /Coords [0 0 1 0] /Function 12 0 R >>");
    source.add(31, "<< /ShadingType 3 /ColorSpace 10 0 R /Coords [0 0 0 0 0 1] /Function 12 0 R >>");
    weft::ColorCache cache;
    const auto resources = source.load({20, 0});
    const auto shading = [&](std::uint32_t number) {
        return weft::load_shading(source, cache, source.load({number, 0}), resources, 1 << 20);
    };
    const auto first = shading(30);
    ASSERT_TRUE(first && first->space);
    EXPECT_EQ(first->space->tint_table.size(), 256U * 4);
    EXPECT_EQ(shading(30)->space, first->space);
    EXPECT_EQ(shading(31)->space, first->space);
    const auto name = std::make_shared<const weft::PdfObject>(weft::parse_object_text("/CS0"));
    EXPECT_EQ(weft::load_color_space(source, cache, name, resources, 1 << 20), first->space);
}

// Images often spell out [/ICCBased n 0 R] each: the profile stream is read and its space made once.
TEST(ColorCache, OneSpacePerProfileStreamWhateverArrayNamesIt) {
    weft::MemoryObjects source;
    source.add_stream(13, "<< /N 3 >>", saved_profile(cmsCreate_sRGBProfile()));
    source.add(30, "<< /ColorSpace [/ICCBased 13 0 R] >>");
    source.add(31, "<< /ColorSpace [/ICCBased 13 0 R] >>");
    weft::ColorCache cache;
    const auto space_of = [&](std::uint32_t number) {
        return weft::load_color_space(source, cache, weft::unresolved_entry(source.load({number, 0}), "ColorSpace"), nullptr, 1 << 20);
    };
    const auto first = space_of(30);
    ASSERT_TRUE(first && first->icc);
    EXPECT_EQ(first->family, weft::ColorFamily::Icc);
    EXPECT_EQ(space_of(30), first);
    EXPECT_EQ(space_of(31), first);
}

TEST(ColorCache, OneTransformPerProfileAndComponentCount) {
    weft::ColorCache cache;
    const auto srgb = saved_profile(cmsCreate_sRGBProfile());
    const auto copy = srgb;  // the same profile from another stream
    const auto first = cache.icc_transform(srgb, 3);
    ASSERT_TRUE(first);
    EXPECT_EQ(cache.icc_transform(copy, 3), first);

    const double red[3] = {1, 0, 0};
    const auto rgb = first->convert(red);
    EXPECT_NEAR(rgb.r, 1, 0.01);
    EXPECT_NEAR(rgb.g, 0, 0.01);
    EXPECT_NEAR(rgb.b, 0, 0.01);
    const std::uint8_t pixels[6] = {255, 0, 0, 0, 0, 255};
    std::uint8_t out[6] = {};
    ASSERT_TRUE(first->convert_bytes(pixels, out, 2));
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 6), (std::vector<std::uint8_t>{255, 0, 0, 0, 0, 255}));

    // Refused: a component count the profile's space does not have, and bytes that are no profile.
    EXPECT_FALSE(cache.icc_transform(srgb, 4));
    EXPECT_FALSE(cache.icc_transform(srgb, 4));
    const weft::Bytes junk(200, 7);
    EXPECT_FALSE(cache.icc_transform(junk, 3));
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    const auto gray = saved_profile(cmsCreateGrayProfile(cmsD50_xyY(), gamma));
    cmsFreeToneCurve(gamma);
    const auto gray_transform = cache.icc_transform(gray, 1);
    ASSERT_TRUE(gray_transform);
    const double white[1] = {1};
    EXPECT_NEAR(gray_transform->convert(white).g, 1, 0.01);
}

}  // namespace
