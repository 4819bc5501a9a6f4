/*
 * Builds colour spaces from PDF objects and converts colours in them to RGB. Loading recurses
 * through references, names and arrays under a depth limit, and caches the spaces reached by
 * reference unless they depend on the resources of the current drawing. Conversion follows base
 * spaces until it reaches a family that yields RGB directly. It relies on what loading has
 * settled: lookup tables have their full size, and Indexed, Separation and DeviceN spaces have a
 * base.
 */
#include "color/color_space.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "filters/filter_chain.hpp"

namespace weft {
namespace {

ColorSpaceRef make_device(ColorFamily family, std::size_t components) {
    auto space = std::make_shared<ColorSpace>();
    space->family = family;
    space->components = components;
    return space;
}

// NaN passes through std::clamp unchanged, so non-finite values are turned into 0 first.
float unit(double v) { return static_cast<float>(std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0); }

// Lets a colour have fewer components than its space: missing and non-finite ones read as 0.
double component(std::span<const double> c, std::size_t i) { return i < c.size() && std::isfinite(c[i]) ? c[i] : 0; }

// Black is added to each ink and the sum is capped at 1: c = 0.2 with k = 0.5 gives red 0.3, and c
// = 0.7 with k = 0.5 gives 0.
Rgb cmyk_to_rgb(double c, double m, double y, double k) {
    return {unit(1 - std::min(1.0, c + k)), unit(1 - std::min(1.0, m + k)), unit(1 - std::min(1.0, y + k))};
}

// The sRGB transfer curve, with its straight segment near black; linear 0.5 becomes about 0.735.
double srgb_gamma(double linear) {
    linear = std::clamp(linear, 0.0, 1.0);
    return linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
}

Rgb lab_to_rgb(const ColorSpace& space, std::span<const double> c) {
    const double l = std::clamp(component(c, 0), 0.0, 100.0);
    const double a = std::clamp(component(c, 1), space.lab_range[0], space.lab_range[1]);
    const double b = std::clamp(component(c, 2), space.lab_range[2], space.lab_range[3]);
    // For L = 100 and a = b = 0 all three values are 1, so x, y and z become 0.9505, 1 and 1.089,
    // and the matrix gives white.
    const double m = (l + 16) / 116, lx = m + a / 500, nz = m - b / 200;
    // The inverse of the Lab curve: a cube, with a straight line below 6/29. The two pieces meet
    // there at about 0.00886.
    const auto g = [](double x) { return x >= 6.0 / 29 ? x * x * x : 108.0 / 841 * (x - 4.0 / 29); };
    // XYZ under the space's white point, then adapted to D65 by scaling (von Kries on XYZ).
    const double x = space.white[0] * g(lx) * (0.9505 / space.white[0]);
    // The white point is a divisor, which is why lab() accepts only positive entries.
    const double y = space.white[1] * g(m) * (1.0 / space.white[1]);
    const double z = space.white[2] * g(nz) * (1.089 / space.white[2]);
    const double r = 3.2406 * x - 1.5372 * y - 0.4986 * z;
    const double gr = -0.9689 * x + 1.8758 * y + 0.0415 * z;
    const double bl = 0.0557 * x - 0.2040 * y + 1.0570 * z;
    return {unit(srgb_gamma(r)), unit(srgb_gamma(gr)), unit(srgb_gamma(bl))};
}

// The base components for a colour of a Separation or DeviceN space, in `out`.
std::span<const double> tint_components(const ColorSpace& space, std::span<const double> c, std::array<double, kMaxFunctionValues>& out) {
    const std::size_t n = space.base ? space.base->components : 0;
    std::fill_n(out.begin(), n, 0.0);
    // A function that is absent or gives too few values leaves the base components at zero.
    if (!space.tint || space.tint->outputs() < n) return std::span<const double>(out).first(n);
    if (!space.tint_table.empty()) {
        const double t = std::clamp(component(c, 0), 0.0, 1.0);
        // Picks the nearest of 256 samples: t = 0.5 gives 127.5, rounded to 128, and with three
        // base components the values are at 384 to 386.
        const auto at = static_cast<std::size_t>(std::lround(t * 255));
        for (std::size_t i = 0; i < n; ++i) out[i] = space.tint_table[at * n + i];
        return std::span<const double>(out).first(n);
    }
    // Not initialised as a whole; only the first `components` entries are filled and passed on.
    // device_n refuses spaces with more than fit.
    std::array<double, kMaxFunctionValues> in;
    for (std::size_t i = 0; i < space.components; ++i) in[i] = component(c, i);
    // The function gets room for all its outputs, which may be more than the base takes; only the
    // first n are returned.
    space.tint->evaluate(std::span<const double>(in).first(space.components), std::span<double>(out).first(space.tint->outputs()));
    return std::span<const double>(out).first(n);
}

// Serves one load_color_space call. Nested loads pass a greater depth, so spaces that refer back
// to themselves end as nullptr at the limit.
struct Loader {
    const ObjectSource& source;
    ColorCache& cache;
    const ObjectRef& resources;
    std::uint64_t decode_limit;
    bool looked_up = false;  // a name was looked up in `resources`

    // The built-in names are tested first, so a resource entry of the same name does not replace
    // them.
    ColorSpaceRef by_name(std::string_view name, int depth) {
        if (name == "DeviceGray" || name == "G") return device_gray();
        if (name == "DeviceRGB" || name == "RGB") return device_rgb();
        if (name == "DeviceCMYK" || name == "CMYK") return device_cmyk();
        if (name == "Pattern") return make_device(ColorFamily::Pattern, 0);
        if (name == "CalGray") return device_gray();
        if (name == "CalRGB") return device_rgb();
        if (name == "Lab") return lab(nullptr);
        // Set before the lookup, so a name that is not found also marks the result as dependent on
        // the resources.
        looked_up = true;
        const auto named = unresolved_entry(entry(source, resources, "ColorSpace"), name);
        // An entry that names itself is refused at once; longer loops run into the depth limit.
        // The entry is taken unresolved so that load() can see a reference and use the cache.
        if (!named || is_name(named.get(), name)) return nullptr;
        return load(named, depth + 1);
    }

    // The space `make` gives for the object `id`, made once per document and kept in `store`;
    // not kept when it names a space of the resources, which differ from one drawing to the next.
    template <class Make>
    ColorSpaceRef once_per_object(std::unordered_map<std::uint64_t, ColorSpaceRef>& store, const ObjectId& id, Make make) {
        // The generation fills the low 16 bits: object 12, generation 0 has the key 12 * 65536 =
        // 786432.
        const std::uint64_t key = std::uint64_t(id.number) << 16 | id.generation;
        if (const auto found = store.find(key); found != store.end()) return found->second;
        // Cleared so that afterwards the flag tells only what `make` did, not what an enclosing
        // space had looked up before.
        const bool looked_up_before = std::exchange(looked_up, false);
        auto space = make();
        // Failures are not kept, so a space that did not load is tried again the next time.
        if (space && !looked_up) store[key] = space;
        // Both findings are merged, so an enclosing object built on a resource name is not cached
        // either.
        looked_up = looked_up || looked_up_before;
        return space;
    }

    ColorSpaceRef load(const ObjectRef& value, int depth) {
        if (depth > kMaxColorSpaceDepth || !value) return nullptr;
        // References are handled before anything else, so a shared object goes through the cache
        // however it was reached.
        if (const auto* id = value->as<ObjectId>())
            return once_per_object(cache.spaces, *id, [&] { return load(resolve(source, value), depth + 1); });
        if (const auto* name = value->as<PdfName>()) return by_name(as_text(name->bytes), depth);
        const auto* array = value->as<PdfArray>();
        if (!array || array->empty()) return nullptr;
        const auto family = name_text(resolve(source, alias(value, (*array)[0])).get());
        const auto item = [&](std::size_t i) { return i < array->size() ? alias(value, (*array)[i]) : nullptr; };
        // An array of one name means the same as the bare name.
        if (array->size() == 1) return by_name(family, depth);
        // The calibration entries are not read; calibrated grey and RGB are treated as the device
        // spaces.
        if (family == "CalGray") return device_gray();
        if (family == "CalRGB") return device_rgb();
        if (family == "Lab") return lab(resolve(source, item(1)));
        if (family == "ICCBased") {
            // Images often spell the array out, each naming the one profile stream.
            const auto profile = item(1);
            const auto* id = profile ? profile->as<ObjectId>() : nullptr;
            // The key is the profile stream and not the array, so separate arrays naming one
            // profile share a space. A profile that is not given by reference yields no space.
            return id ? once_per_object(cache.profile_spaces, *id, [&] { return icc(resolve(source, profile), depth); }) : nullptr;
        }
        if (family == "Indexed" || family == "I") return indexed(item(1), resolve(source, item(2)), resolve(source, item(3)), depth);
        if (family == "Separation") return separation(item(1), item(2), item(3), depth);
        if (family == "DeviceN") return device_n(item(1), item(2), item(3), depth);
        if (family == "Pattern") {
            auto pattern = std::make_shared<ColorSpace>();
            pattern->family = ColorFamily::Pattern;
            pattern->components = 0;
            // May be null when the underlying space does not load; the pattern space is returned
            // all the same.
            pattern->base = load(item(1), depth + 1);
            return pattern;
        }
        // Other families are tried as names, which also covers device names in arrays with extra
        // items.
        return by_name(family, depth);
    }

    ColorSpaceRef lab(const ObjectRef& dict) const {
        auto space = std::make_shared<ColorSpace>();
        space->family = ColorFamily::Lab;
        space->components = 3;
        // A malformed white point or range is ignored and the default stays in place.
        if (const auto white = number_array(source, entry(source, dict, "WhitePoint")); white && white->size() == 3 && (*white)[0] > 0 && (*white)[1] > 0 && (*white)[2] > 0)
            space->white = {(*white)[0], (*white)[1], (*white)[2]};
        if (const auto range = number_array(source, entry(source, dict, "Range")); range && range->size() == 4)
            space->lab_range = {(*range)[0], (*range)[1], (*range)[2], (*range)[3]};
        return space;
    }

    // An unusable profile falls back to /Alternate, else to the device space of its component count.
    ColorSpaceRef icc(const ObjectRef& stream_ref, int depth) {
        const auto* stream = stream_ref ? stream_ref->as<PdfStream>() : nullptr;
        if (!stream) return nullptr;
        const auto n = integer_of(entry(source, stream_ref, "N").get()).value_or(0);
        const auto fallback = [&]() -> ColorSpaceRef {
            // The alternate must have as many components as N says, because colours in this space
            // are supplied with that many.
            if (auto alternate = load(entry(source, stream_ref, "Alternate"), depth + 1); alternate && alternate->components == static_cast<std::size_t>(n))
                return alternate;
            if (n == 1) return device_gray();
            if (n == 3) return device_rgb();
            if (n == 4) return device_cmyk();
            return nullptr;
        };
        if (n != 1 && n != 3 && n != 4) return fallback();
        // The decoded profile is capped at 64 MiB, or at the caller's limit if that is lower.
        const auto data = decode_stream_data(*stream, std::min<std::uint64_t>(decode_limit, 64u << 20));
        auto transform = data ? cache.icc_transform(*data, static_cast<std::size_t>(n)) : nullptr;
        if (!transform) return fallback();
        auto space = std::make_shared<ColorSpace>();
        space->family = ColorFamily::Icc;
        space->components = static_cast<std::size_t>(n);
        space->icc = std::move(transform);
        return space;
    }

    ColorSpaceRef indexed(const ObjectRef& base_ref, const ObjectRef& hival_ref, const ObjectRef& lookup_ref, int depth) {
        auto base = load(base_ref, depth + 1);
        const auto hival = integer_of(hival_ref.get());
        // A pattern base has no components to look up, and an Indexed base is refused as well.
        if (!base || !hival || base->family == ColorFamily::Pattern || base->family == ColorFamily::Indexed) return nullptr;
        auto space = std::make_shared<ColorSpace>();
        space->family = ColorFamily::Indexed;
        space->components = 1;
        // Keeps the highest index within 0 to 255, which also bounds the table size below.
        space->hival = static_cast<int>(std::clamp<std::int64_t>(*hival, 0, 255));
        space->base = base;
        if (const auto* string = lookup_ref ? lookup_ref->as<PdfString>() : nullptr) {
            space->lookup.assign(string->bytes.begin(), string->bytes.end());
        } else if (const auto* stream = lookup_ref ? lookup_ref->as<PdfStream>() : nullptr) {
            if (const auto data = decode_stream_data(*stream, std::min<std::uint64_t>(decode_limit, 1 << 20))) space->lookup.assign(data->begin(), data->end());
        }
        // Cuts or zero-pads the table to its exact size, so to_rgb can index it without checking:
        // a highest index of 3 over an RGB base needs 4 * 3 = 12 bytes. A table that could not be
        // decoded becomes all zeros.
        space->lookup.resize((static_cast<std::size_t>(space->hival) + 1) * base->components, 0);
        return space;
    }

    // Shared by Separation and DeviceN. The caller passes the tint function already resolved,
    // while the alternate goes to load() unresolved so that it can be cached.
    std::shared_ptr<ColorSpace> special(ColorFamily family, std::size_t components, const ObjectRef& alternate_ref,
                                        const ObjectRef& tint_ref, int depth) {
        auto space = std::make_shared<ColorSpace>();
        space->family = family;
        space->components = components;
        space->base = load(alternate_ref, depth + 1);
        space->tint = load_function(source, tint_ref, decode_limit);
        // Guarantees a base with at least one component, which the table below and to_rgb depend
        // on.
        if (!space->base || space->base->family == ColorFamily::Pattern || space->base->components == 0) space->base = device_gray();
        // With a single input the function can be sampled ahead, which saves evaluating it for
        // each colour. Its outputs must cover the base, or a row could not be filled.
        if (space->tint && components == 1 && space->tint->inputs() == 1 && space->tint->outputs() >= space->base->components) {
            const std::size_t n = space->base->components;
            space->tint_table.resize(256 * n);
            std::vector<double> out(space->tint->outputs());
            for (int i = 0; i < 256; ++i) {
                // Sample i stands for the tint i / 255, matching the rounding to t * 255 in
                // tint_components.
                const double t = i / 255.0;
                space->tint->evaluate(std::span<const double>(&t, 1), out);
                for (std::size_t j = 0; j < n; ++j) space->tint_table[static_cast<std::size_t>(i) * n + j] = static_cast<float>(out[j]);
            }
        }
        return space;
    }

    ColorSpaceRef separation(const ObjectRef& name_ref, const ObjectRef& alternate, const ObjectRef& tint, int depth) {
        auto space = special(ColorFamily::Separation, 1, alternate, resolve(source, tint), depth);
        const auto name = name_text(resolve(source, name_ref).get());
        // A colorant named None leaves no marks; one named All skips the alternate space in
        // to_rgb.
        space->paints_nothing = name == "None";
        space->all_colorants = name == "All";
        return space;
    }

    ColorSpaceRef device_n(const ObjectRef& names_ref, const ObjectRef& alternate, const ObjectRef& tint, int depth) {
        const auto names = resolve(source, names_ref);
        const auto* array = names ? names->as<PdfArray>() : nullptr;
        // Their tints are worked out in fixed arrays of the most values a function takes.
        if (!array || array->empty() || array->size() > kMaxFunctionValues) return nullptr;
        auto space = special(ColorFamily::DeviceN, array->size(), alternate, resolve(source, tint), depth);
        // Every name has to be None; one other colorant is enough to paint. The array is known not
        // to be empty, so the test cannot hold vacuously.
        space->paints_nothing = std::all_of(array->begin(), array->end(), [](const PdfObject& n) { return is_name(&n, "None"); });
        return space;
    }
};

}  // namespace

// Black for CMYK is full K, and tints start at full strength. The default gives index 0 for
// Indexed and an empty colour for Pattern, which has no components.
std::vector<double> ColorSpace::initial_color() const {
    switch (family) {
        case ColorFamily::Cmyk: return {0, 0, 0, 1};
        case ColorFamily::Separation:
        case ColorFamily::DeviceN: return std::vector<double>(components, 1.0);
        case ColorFamily::Lab: return {0, 0, 0};
        default: return std::vector<double>(components, 0.0);
    }
}

// Never destroyed: detached render workers may still ask for them while the process exits.
ColorSpaceRef device_gray() {
    static const auto& space = *new ColorSpaceRef(make_device(ColorFamily::Gray, 1));
    return space;
}

ColorSpaceRef device_rgb() {
    static const auto& space = *new ColorSpaceRef(make_device(ColorFamily::Rgb, 3));
    return space;
}

ColorSpaceRef device_cmyk() {
    static const auto& space = *new ColorSpaceRef(make_device(ColorFamily::Cmyk, 4));
    return space;
}

ColorSpaceRef load_color_space(const ObjectSource& source, ColorCache& cache, const ObjectRef& value, const ObjectRef& resources,
                               std::uint64_t decode_limit, bool* looked_up) {
    Loader loader{source, cache, resources, decode_limit};
    auto space = loader.load(value, 0);
    // Tells the caller whether the result depends on these resources and so may not hold for
    // another drawing.
    if (looked_up) *looked_up = loader.looked_up;
    return space;
}

Rgb to_rgb(const ColorSpace& space, std::span<const double> c) {
    switch (space.family) {
        case ColorFamily::Gray: {
            const float g = unit(component(c, 0));
            return {g, g, g};
        }
        case ColorFamily::Rgb: return {unit(component(c, 0)), unit(component(c, 1)), unit(component(c, 2))};
        case ColorFamily::Cmyk: return cmyk_to_rgb(component(c, 0), component(c, 1), component(c, 2), component(c, 3));
        case ColorFamily::Lab: return lab_to_rgb(space, c);
        case ColorFamily::Icc: return space.icc->convert(c);
        case ColorFamily::Indexed: {
            // Rounded to the nearest entry and held within the table: 2.6 picks entry 3, and 300
            // picks the last one.
            const auto index = static_cast<std::size_t>(std::clamp<long>(std::lround(component(c, 0)), 0, space.hival));
            const std::size_t n = space.base->components;
            std::vector<double> base(n);
            // Table bytes become base components from 0 to 1, so 51 gives 0.2.
            for (std::size_t i = 0; i < n; ++i) base[i] = space.lookup[index * n + i] / 255.0;
            if (space.base->family == ColorFamily::Lab) {  // Lab lookups are scaled into the ranges
                base[0] *= 100;
                // With a range of -100 to 100, byte 128 gives -100 + 0.502 * 200, about 0.4.
                base[1] = space.base->lab_range[0] + base[1] * (space.base->lab_range[1] - space.base->lab_range[0]);
                base[2] = space.base->lab_range[2] + base[2] * (space.base->lab_range[3] - space.base->lab_range[2]);
            }
            return to_rgb(*space.base, base);
        }
        case ColorFamily::Separation:
        case ColorFamily::DeviceN: {
            // The tint goes straight to grey without the alternate space: tint 1 is black and tint
            // 0 is white.
            if (space.all_colorants) {
                const float g = unit(1 - component(c, 0));
                return {g, g, g};
            }
            std::array<double, kMaxFunctionValues> base;
            return to_rgb(*space.base, tint_components(space, c, base));
        }
        // A pattern has no colour of its own, so the default value is returned.
        case ColorFamily::Pattern: return {};
    }
    return {};
}

}  // namespace weft
