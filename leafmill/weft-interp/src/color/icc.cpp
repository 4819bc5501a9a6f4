// lcms2 behind the colour cache: one context per worker, transforms into sRGB in floating point.
#include <lcms2.h>

#include <algorithm>

#include "color/color_space.hpp"

namespace weft {
namespace {

// A file naming ever new profiles keeps only this many with their transforms.
constexpr std::size_t kMaxCachedProfiles = 32;

}  // namespace

ColorCache::ColorCache() {
    // If either handle cannot be made it stays null, and make_icc_transform then returns null for
    // each profile.
    context_ = cmsCreateContext(nullptr, nullptr);
    if (context_) srgb_ = cmsCreate_sRGBProfileTHR(static_cast<cmsContext>(context_));
}

ColorCache::~ColorCache() {
    // The cached transforms were made in this context, so they are released before it is deleted.
    // Left to the member destructors, they would go after this body, too late.
    spaces.clear();
    profile_spaces.clear();
    transforms_.clear();
    if (srgb_) cmsCloseProfile(static_cast<cmsHPROFILE>(srgb_));
    if (context_) cmsDeleteContext(static_cast<cmsContext>(context_));
}

std::shared_ptr<IccTransform> ColorCache::icc_transform(ByteSpan profile_bytes, std::size_t components) {
    // The key holds a full copy of the bytes, so equal profiles from different objects share one
    // transform.
    auto key = std::make_pair(components, Bytes(profile_bytes.begin(), profile_bytes.end()));
    if (const auto found = transforms_.find(key); found != transforms_.end()) return found->second;
    auto transform = make_icc_transform(profile_bytes, components);
    // Null results are stored too, so an unusable profile is not parsed again. Once the cache is
    // full nothing is evicted: a new profile is converted anew on each call.
    if (transforms_.size() < kMaxCachedProfiles) transforms_.emplace(std::move(key), transform);
    return transform;
}

std::shared_ptr<IccTransform> ColorCache::make_icc_transform(ByteSpan profile_bytes, std::size_t components) {
    if (!context_ || !srgb_ || profile_bytes.empty() || profile_bytes.size() > 0xFFFFFFFFu) return nullptr;
    const auto context = static_cast<cmsContext>(context_);
    cmsHPROFILE profile = cmsOpenProfileFromMemTHR(context, profile_bytes.data(), static_cast<cmsUInt32Number>(profile_bytes.size()));
    if (!profile) return nullptr;
    const cmsColorSpaceSignature space = cmsGetColorSpace(profile);
    cmsUInt32Number format = 0, bytes_format = 0;
    // The format stays 0 unless the component count matches the profile's own colour space, and no
    // transform is then made.
    if (components == 1 && space == cmsSigGrayData) format = TYPE_GRAY_DBL, bytes_format = TYPE_GRAY_8;
    else if (components == 3 && space == cmsSigRgbData) format = TYPE_RGB_DBL, bytes_format = TYPE_RGB_8;
    else if (components == 4 && space == cmsSigCmykData) format = TYPE_CMYK_DBL, bytes_format = TYPE_CMYK_8;
    cmsHTRANSFORM transform = format ? cmsCreateTransformTHR(context, profile, format, static_cast<cmsHPROFILE>(srgb_), TYPE_RGB_DBL,
                                                             INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE | cmsFLAGS_NOOPTIMIZE)
                                     : nullptr;
    if (!transform) {
        // Until an IccTransform takes over the profile, it has to be closed here.
        cmsCloseProfile(profile);
        return nullptr;
    }
    return std::make_shared<IccTransform>(transform, profile, context_, srgb_, bytes_format, components);
}

// Frees the two transforms and the profile only; context_ and srgb_ belong to the colour cache.
IccTransform::~IccTransform() {
    cmsDeleteTransform(static_cast<cmsHTRANSFORM>(transform_));
    if (bytes_transform_) cmsDeleteTransform(static_cast<cmsHTRANSFORM>(bytes_transform_));
    cmsCloseProfile(static_cast<cmsHPROFILE>(profile_));
}

bool IccTransform::convert_bytes(const std::uint8_t* in, std::uint8_t* rgb, std::size_t count) const {
    if (!bytes_transform_tried_) {
        // Images go through tables or an optimised 8-bit transform: one call per row.
        bytes_transform_tried_ = true;
        // Three-component profiles try the tables first; when none can be made, the 8-bit
        // transform takes their place. The flag is already set, so a failure is not retried for
        // each row.
        if (components_ == 3) tables_ = MatrixShaperTables::make(profile_, srgb_);
        if (!tables_)
            bytes_transform_ = cmsCreateTransformTHR(static_cast<cmsContext>(context_), static_cast<cmsHPROFILE>(profile_), bytes_format_,
                                                     static_cast<cmsHPROFILE>(srgb_), TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
    }
    if (tables_) {
        tables_->convert(in, rgb, count);
        return true;
    }
    // lcms2 takes a 32-bit pixel count, so a larger one is refused rather than truncated.
    if (!bytes_transform_ || count > 0xFFFFFFFFu) return false;
    cmsDoTransform(static_cast<cmsHTRANSFORM>(bytes_transform_), in, rgb, static_cast<cmsUInt32Number>(count));
    return true;
}

Rgb IccTransform::convert(std::span<const double> components) const {
    double in[4] = {0, 0, 0, 0};
    // Missing components stay 0 and surplus ones are ignored. For four components, 0.5 is passed
    // on as 50.
    for (std::size_t i = 0; i < components_ && i < 4; ++i) {
        const double v = i < components.size() ? std::clamp(components[i], 0.0, 1.0) : 0;
        in[i] = components_ == 4 ? v * 100 : v;  // lcms2 takes ink amounts in percent
    }
    double out[3] = {0, 0, 0};
    cmsDoTransform(static_cast<cmsHTRANSFORM>(transform_), in, out, 1);
    // Floating-point results can fall slightly outside 0..1, so they are clipped before narrowing
    // to float.
    return {static_cast<float>(std::clamp(out[0], 0.0, 1.0)), static_cast<float>(std::clamp(out[1], 0.0, 1.0)),
            static_cast<float>(std::clamp(out[2], 0.0, 1.0))};
}

}  // namespace weft
