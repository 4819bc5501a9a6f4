// The tables that stand in for lcms2's 8-bit transform of matrix-shaper RGB profiles give its
// pixels, within a level, over a grid of every third sample value of each channel (and the
// brightest), for profiles of parametric and tabulated curves and gamuts wider than sRGB's;
// profiles of other kinds get none.
#include <gtest/gtest.h>

#include <lcms2.h>

#include <cstdlib>
#include <functional>
#include <vector>

#include "color/icc_matrix_shaper.hpp"

namespace {

// Each case carries a maker instead of an open profile, so a profile exists only while its own
// turn of the loop runs and that turn closes it.
struct ProfileCase {
    const char* name;
    std::function<cmsHPROFILE()> make;
};

// Takes over the curve: one curve serves all three channels and is freed here once the profile is
// built. Pass a freshly built curve and don't use or free it afterwards. The white point is that
// of 6504 K.
cmsHPROFILE rgb_profile(cmsCIExyYTRIPLE primaries, cmsToneCurve* curve) {
    cmsCIExyY white;
    cmsWhitePointFromTemp(&white, 6504);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    return profile;
}

constexpr cmsCIExyYTRIPLE kAdobePrimaries{{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}};
constexpr cmsCIExyYTRIPLE kWidePrimaries{{0.7347, 0.2653, 1}, {0.1596, 0.8404, 1}, {0.0366, 0.0001, 1}};

// Gives 88 values, so the three nested loops over them make 88 x 88 x 88 = 681472 pixels.
std::vector<int> grid() {
    std::vector<int> values;
    for (int v = 0; v < 256; v += 3) values.push_back(v);
    values.push_back(254);
    values.push_back(255);
    return values;
}

TEST(MatrixShaperTables, GiveTheTransformsPixelsWithinALevel) {
    const ProfileCase cases[] = {
        {"sRGB", [] { return cmsCreate_sRGBProfile(); }},
        {"gamma 2.2, wider primaries", [] { return rgb_profile(kAdobePrimaries, cmsBuildGamma(nullptr, 2.2)); }},
        {"gamma 1.8, primaries far past sRGB's", [] { return rgb_profile(kWidePrimaries, cmsBuildGamma(nullptr, 1.8)); }},
        {"tabulated curve", [] {
             std::vector<cmsUInt16Number> table(1024);
             // A square curve from 0 to 65535: entry 512 is 65535 x 512² / 1023², cut to 16415.
             // The leading 65535.0 makes the whole product floating point, so no integer product
             // can overflow.
             for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<cmsUInt16Number>(65535.0 * i * i / (1023.0 * 1023.0));
             return rgb_profile(kAdobePrimaries, cmsBuildTabulatedToneCurve16(nullptr, static_cast<cmsUInt32Number>(table.size()), table.data()));
         }},
    };
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    const std::vector<int> values = grid();
    std::vector<std::uint8_t> samples;
    for (const int r : values)
        for (const int g : values)
            for (const int b : values) samples.insert(samples.end(), {static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b)});
    // Both conversions take a count of pixels, not of bytes.
    const std::size_t count = samples.size() / 3;
    for (const auto& c : cases) {
        cmsHPROFILE profile = c.make();
        const auto tables = weft::MatrixShaperTables::make(profile, srgb);
        ASSERT_TRUE(tables) << c.name;
        // The reference is lcms2 itself, from and to the same pair of profiles the tables were
        // made for.
        cmsHTRANSFORM transform = cmsCreateTransform(profile, TYPE_RGB_8, srgb, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
        ASSERT_TRUE(transform) << c.name;
        std::vector<std::uint8_t> expected(samples.size()), got(samples.size());
        cmsDoTransform(transform, samples.data(), expected.data(), static_cast<cmsUInt32Number>(count));
        tables->convert(samples.data(), got.data(), count);
        // Both count single channel samples, so one pixel can add up to three to each.
        std::size_t apart = 0, off = 0;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            // The bytes are promoted to int before the subtraction, so 3 - 5 gives -2 and not 254.
            const int d = std::abs(expected[i] - got[i]);
            apart += d > 1;
            off += d != 0;
        }
        EXPECT_EQ(apart, 0u) << c.name;
        // A twentieth of the 2044416 samples is 102220, so fewer than that many may differ at all,
        // even by the one level allowed above.
        EXPECT_LT(off, samples.size() / 20) << c.name;  // mostly the very level
        cmsDeleteTransform(transform);
        cmsCloseProfile(profile);
    }
    cmsCloseProfile(srgb);
}

// The destination is a valid sRGB profile in both calls, so a refusal can only come from the
// source: a gray profile, then a Lab one.
TEST(MatrixShaperTables, OnlyMatrixShaperRgbProfilesHaveThem) {
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    cmsHPROFILE gray = cmsCreateGrayProfile(cmsD50_xyY(), gamma);
    cmsFreeToneCurve(gamma);
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    EXPECT_FALSE(weft::MatrixShaperTables::make(gray, srgb));
    EXPECT_FALSE(weft::MatrixShaperTables::make(lab, srgb));
    cmsCloseProfile(gray);
    cmsCloseProfile(lab);
    cmsCloseProfile(srgb);
}

}  // namespace
