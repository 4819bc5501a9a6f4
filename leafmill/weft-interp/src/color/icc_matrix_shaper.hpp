#pragma once
// An RGB profile made of three tone curves and a matrix (most embedded RGB profiles are) turned
// into tables for 8-bit samples: a sample's linear value per channel, one matrix into sRGB's
// linear values, and sRGB's curve as a table of levels fine enough to be read without
// interpolating. This stands in for
// lcms2's 8-bit transform, which costs milliseconds to make and several times as long per pixel.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace weft {

class MatrixShaperTables {
public:
    // From an open input profile and the sRGB profile (cmsHPROFILE both); nothing when the
    // profile is not matrix-shaper RGB, or has a lookup table the relative colorimetric intent
    // would use instead.
    static std::optional<MatrixShaperTables> make(void* profile, void* srgb);

    // `count` pixels of 8-bit RGB samples to 8-bit sRGB.
    void convert(const std::uint8_t* in, std::uint8_t* rgb, std::size_t count) const;

    // Linear values 0 to 1 the encoding table holds a level for, evenly spaced: the steepest part
    // of sRGB's curve (12.92 levels for each 1/255) then moves a fifth of a level between them.
    static constexpr std::size_t kEncodePoints = 16384;
    // The points at which sRGB's curve itself is evaluated, the table filled between them.
    static constexpr std::size_t kCurvePoints = 1024;

private:
    std::array<std::array<float, 256>, 3> linear_{};  // per channel, from the profile's curves
    std::array<float, 9> matrix_{};                   // profile's linear RGB to sRGB's, row by row
    std::vector<std::uint8_t> encode_;                // sRGB level at each point
};

}  // namespace weft
