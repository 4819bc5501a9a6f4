/*
 * Turns 8-bit RGB samples of a matrix-shaper profile into 8-bit sRGB through precomputed tables.
 * Building is the stage that calls lcms2: it checks both profiles, samples the input curves and
 * the inverse sRGB curve, and folds two colorant matrices into one. Conversion then sends each
 * sample through its channel's linear table, the matrix, a clamp and the encoding table. It reads
 * the finished object without changing it, so all it needs is a successful build first.
 */
#include "color/icc_matrix_shaper.hpp"

#include <lcms2.h>

#include <algorithm>
#include <cmath>

namespace weft {
namespace {

using Matrix3 = std::array<double, 9>;

// The columns are the profile's red, green and blue colorants: linear RGB to PCS XYZ.
std::optional<Matrix3> colorants(cmsHPROFILE profile) {
    const auto* r = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, cmsSigRedColorantTag));
    const auto* g = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, cmsSigGreenColorantTag));
    const auto* b = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, cmsSigBlueColorantTag));
    if (!r || !g || !b) return std::nullopt;
    // Each colorant tag holds one X, Y, Z triple, so the triples become columns of a row-major
    // matrix: m[0], m[3] and m[6] are red's.
    return Matrix3{r->X, g->X, b->X, r->Y, g->Y, b->Y, r->Z, g->Z, b->Z};
}

std::optional<Matrix3> inverse(const Matrix3& m) {
    const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) + m[2] * (m[3] * m[7] - m[4] * m[6]);
    // Written as a negated comparison so that a NaN determinant is refused along with a near-zero
    // one.
    if (!(std::fabs(det) > 1e-12)) return std::nullopt;
    return Matrix3{(m[4] * m[8] - m[5] * m[7]) / det, (m[2] * m[7] - m[1] * m[8]) / det, (m[1] * m[5] - m[2] * m[4]) / det,
                   (m[5] * m[6] - m[3] * m[8]) / det, (m[0] * m[8] - m[2] * m[6]) / det, (m[2] * m[3] - m[0] * m[5]) / det,
                   (m[3] * m[7] - m[4] * m[6]) / det, (m[1] * m[6] - m[0] * m[7]) / det, (m[0] * m[4] - m[1] * m[3]) / det};
}

Matrix3 product(const Matrix3& a, const Matrix3& b) {
    Matrix3 out{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) out[static_cast<std::size_t>(3 * i + j)] += a[static_cast<std::size_t>(3 * i + k)] * b[static_cast<std::size_t>(3 * k + j)];
    return out;
}

bool is_rgb_matrix_shaper(cmsHPROFILE profile) {
    return cmsGetColorSpace(profile) == cmsSigRgbData && cmsIsMatrixShaper(profile) &&
           !cmsIsCLUT(profile, INTENT_RELATIVE_COLORIMETRIC, LCMS_USED_AS_INPUT);
}

constexpr std::array<cmsTagSignature, 3> kCurves = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};

}  // namespace

std::optional<MatrixShaperTables> MatrixShaperTables::make(void* profile_handle, void* srgb_handle) {
    const auto profile = static_cast<cmsHPROFILE>(profile_handle), srgb = static_cast<cmsHPROFILE>(srgb_handle);
    if (!is_rgb_matrix_shaper(profile) || !is_rgb_matrix_shaper(srgb)) return std::nullopt;
    const auto from = colorants(profile), to_srgb = colorants(srgb);
    const auto from_srgb = to_srgb ? inverse(*to_srgb) : std::nullopt;
    if (!from || !from_srgb) return std::nullopt;
    // sRGB's curves are one curve; its inverse encodes each channel.
    const auto* srgb_curve = static_cast<const cmsToneCurve*>(cmsReadTag(srgb, cmsSigRedTRCTag));
    // The reversed curve is allocated here and owned by this function until cmsFreeToneCurve;
    // curves read from tags belong to their profile and are not freed.
    cmsToneCurve* encode = srgb_curve ? cmsReverseToneCurve(srgb_curve) : nullptr;
    if (!encode) return std::nullopt;
    std::vector<float> curve(kCurvePoints);
    for (std::size_t i = 0; i < kCurvePoints; ++i) curve[i] = cmsEvalToneCurveFloat(encode, static_cast<cmsFloat32Number>(i) / (kCurvePoints - 1));
    MatrixShaperTables tables;
    tables.encode_.resize(kEncodePoints);
    for (std::size_t i = 0; i < kEncodePoints; ++i) {
        // Point 16383 lands at 16383 * 1023 / 16383 = 1023; the minimum keeps below at 1022, so
        // below + 1 stays inside the table and the fraction becomes 1.
        const double at = static_cast<double>(i) * (kCurvePoints - 1) / (kEncodePoints - 1);
        const auto below = std::min(static_cast<std::size_t>(at), kCurvePoints - 2);
        const double v = curve[below] + (curve[below + 1] - curve[below]) * (at - static_cast<double>(below));
        tables.encode_[i] = static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
    }
    cmsFreeToneCurve(encode);
    for (std::size_t c = 0; c < 3; ++c) {
        const auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(profile, kCurves[c]));
        if (!curve) return std::nullopt;
        for (std::size_t v = 0; v < 256; ++v) tables.linear_[c][v] = cmsEvalToneCurveFloat(curve, static_cast<cmsFloat32Number>(v) / 255.0f);
    }
    // The right factor applies first: profile RGB to PCS XYZ, then XYZ to sRGB's linear values.
    const Matrix3 m = product(*from_srgb, *from);
    for (std::size_t i = 0; i < 9; ++i) tables.matrix_[i] = static_cast<float>(m[i]);
    return tables;
}

void MatrixShaperTables::convert(const std::uint8_t* in, std::uint8_t* rgb, std::size_t count) const {
    const std::uint8_t* const encode = encode_.data();
    // A byte pointer may alias any object, so a local copy spares rereading the coefficients after
    // each write through rgb.
    const auto m = matrix_;
    const auto& [red, green, blue] = linear_;
    // Clamped as floats, then a table index through a signed conversion, one instruction: no
    // branch per channel.
    const auto encoded = [encode](float linear) {
        // With 16384 points, 0.5 becomes 8191.5 + 0.5 = 8192, and 1.0 becomes 16383.5, cut to
        // 16383, the last entry.
        return encode[static_cast<int>(std::min(std::max(linear, 0.0f), 1.0f) * (kEncodePoints - 1) + 0.5f)];
    };
    for (std::size_t p = 0; p < count; ++p, in += 3, rgb += 3) {
        // All three samples are read before the first write, so in and rgb may be the same buffer.
        const float r = red[in[0]], g = green[in[1]], b = blue[in[2]];
        rgb[0] = encoded(m[0] * r + m[1] * g + m[2] * b);
        rgb[1] = encoded(m[3] * r + m[4] * g + m[5] * b);
        rgb[2] = encoded(m[6] * r + m[7] * g + m[8] * b);
    }
}

}  // namespace weft
