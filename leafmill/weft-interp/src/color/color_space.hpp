#pragma once
// Colour spaces and their conversion to sRGB: the device spaces, the CIE-based spaces (ICC
// profiles through lcms2), and the special spaces Indexed, Separation and DeviceN.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "color/function.hpp"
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
ColorSpaceRef load_color_space(const ObjectSource& source, ColorCache& cache, const ObjectRef& value,
                               const ObjectRef& resources, std::uint64_t decode_limit);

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
    std::shared_ptr<IccTransform> icc_transform(ByteSpan profile, std::size_t components);
    std::unordered_map<std::uint64_t, ColorSpaceRef> spaces;  // by object number and generation

private:
    void* context_ = nullptr;  // cmsContext
    void* srgb_ = nullptr;     // cmsHPROFILE
};

class IccTransform {
public:
    // `bytes_transform` takes 8-bit components and gives 8-bit RGB; may be null.
    IccTransform(void* transform, void* bytes_transform, std::size_t components)
        : transform_(transform), bytes_transform_(bytes_transform), components_(components) {}
    ~IccTransform();
    IccTransform(const IccTransform&) = delete;
    IccTransform& operator=(const IccTransform&) = delete;
    Rgb convert(std::span<const double> components) const;
    // Many pixels at once: `count` pixels of 8-bit components (ink amounts for CMYK) to 8-bit RGB.
    // False when no such transform could be made.
    bool convert_bytes(const std::uint8_t* in, std::uint8_t* rgb, std::size_t count) const;

private:
    void* transform_;  // cmsHTRANSFORM
    void* bytes_transform_;
    std::size_t components_;
};

}  // namespace weft
