#pragma once
// Colour spaces and their conversion to sRGB: the device spaces, the CIE-based spaces (ICC
// profiles through lcms2), and the special spaces Indexed, Separation and DeviceN.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "color/function.hpp"
#include "color/icc_matrix_shaper.hpp"
#include "paint/paint.hpp"

namespace weft {

class IccTransform;
class ColorCache;

enum class ColorFamily : std::uint8_t { Gray, Rgb, Cmyk, Lab, Icc, Indexed, Separation, DeviceN, Pattern };

// Nesting of base and alternate spaces.
inline constexpr int kMaxColorSpaceDepth = 8;

struct ColorSpace {
    ColorFamily family = ColorFamily::Gray;
    std::size_t components = 1;
    // Lab: white point and the ranges of a* and b*.
    std::array<double, 3> white{0.9505, 1, 1.089};
    std::array<double, 4> lab_range{-100, 100, -100, 100};
    // Icc: the transform into sRGB; Indexed: the base; Separation and DeviceN: the alternate;
    // Pattern: the underlying space of uncoloured patterns (may be null).
    std::shared_ptr<IccTransform> icc;
    std::shared_ptr<const ColorSpace> base;
    // Indexed.
    std::vector<std::uint8_t> lookup;
    int hival = 0;
    // Separation and DeviceN.
    std::shared_ptr<const Function> tint;
    // A one-input tint transform sampled at 256 points, base components per point.
    std::vector<float> tint_table;
    bool paints_nothing = false;  // a Separation /None, or a DeviceN of /None colorants only
    bool all_colorants = false;   // Separation /All

    // The initial colour: black for most spaces, components 1 for Separation and DeviceN, index 0.
    std::vector<double> initial_color() const;
};

using ColorSpaceRef = std::shared_ptr<const ColorSpace>;

ColorSpaceRef device_gray();
ColorSpaceRef device_rgb();
ColorSpaceRef device_cmyk();

// A colour space from its value in a content stream or a resource: a name (the device spaces,
// Pattern, or a key of the resources' /ColorSpace), or an array. Null when unusable.
// `looked_up`, when given, is set when a name was looked up in `resources` on the way.
ColorSpaceRef load_color_space(const ObjectSource& source, ColorCache& cache, const ObjectRef& value,
                               const ObjectRef& resources, std::uint64_t decode_limit, bool* looked_up = nullptr);

// `components` may be short; missing values count as 0. Spaces that paint nothing give black.
Rgb to_rgb(const ColorSpace& space, std::span<const double> components);

// Per-worker colour state: an lcms2 context, the profiles' transforms and the spaces read from
// objects. Never shared between threads.
class ColorCache {
public:
    ColorCache();
    ~ColorCache();
    ColorCache(const ColorCache&) = delete;
    ColorCache& operator=(const ColorCache&) = delete;

    // A transform from an embedded profile of `components` components to sRGB; null when lcms2
    // cannot use the profile or its space has another component count.
    // Made once per profile and component count: pages often name the same profile in spaces
    // of their own, and making a transform costs far more than using it.
    std::shared_ptr<IccTransform> icc_transform(ByteSpan profile, std::size_t components);
    std::unordered_map<std::uint64_t, ColorSpaceRef> spaces;  // by object number and generation
    std::unordered_map<std::uint64_t, ColorSpaceRef> profile_spaces;  // ICCBased, by their profile stream's object

private:
    std::shared_ptr<IccTransform> make_icc_transform(ByteSpan profile, std::size_t components);

    void* context_ = nullptr;  // cmsContext
    void* srgb_ = nullptr;     // cmsHPROFILE
    // Profile bytes with their component count, and the transform made of them (null when none
    // could be made).
    std::map<std::pair<std::size_t, Bytes>, std::shared_ptr<IccTransform>> transforms_;
};

class IccTransform {
public:
    // `profile` stays open until the 8-bit transform for images is first needed, when it is made
    // from it with `context` towards `srgb` (both the colour cache's, which outlives this).
    IccTransform(void* transform, void* profile, void* context, void* srgb, std::uint32_t bytes_format, std::size_t components)
        : transform_(transform), profile_(profile), context_(context), srgb_(srgb), bytes_format_(bytes_format), components_(components) {}
    ~IccTransform();
    IccTransform(const IccTransform&) = delete;
    IccTransform& operator=(const IccTransform&) = delete;
    Rgb convert(std::span<const double> components) const;
    // Many pixels at once: `count` pixels of 8-bit components (ink amounts for CMYK) to 8-bit RGB.
    // False when no such transform could be made.
    bool convert_bytes(const std::uint8_t* in, std::uint8_t* rgb, std::size_t count) const;

private:
    void* transform_;  // cmsHTRANSFORM
    void* profile_;    // cmsHPROFILE
    void* context_;
    void* srgb_;
    std::uint32_t bytes_format_;
    // Made on first use: most pages never draw an image in the space, and this optimised
    // transform is the costly one to make. Each worker has its own cache, so no lock. A
    // matrix-shaper RGB profile is served by tables instead, made as cheaply as they are used.
    mutable void* bytes_transform_ = nullptr;
    mutable std::optional<MatrixShaperTables> tables_;
    mutable bool bytes_transform_tried_ = false;
    std::size_t components_;
};

}  // namespace weft
