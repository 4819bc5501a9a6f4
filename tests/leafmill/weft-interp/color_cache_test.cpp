// The colour cache's ICC transforms: one per profile, the 8-bit transform for images made when
// first used, and profiles that cannot serve refused alike every time.
#include <gtest/gtest.h>

#include <lcms2.h>

#include "color/color_space.hpp"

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
