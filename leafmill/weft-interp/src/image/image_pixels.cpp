#include "image/image_pixels.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <numeric>
#include <optional>
#include <type_traits>
#include <unordered_map>

namespace weft {
namespace {

// Sample `index` of a row of `bits`-bit samples. `Depth`, when not 0, is `bits` known when
// compiled: rows are read through a loop made for their depth, the sample's place shifts rather
// than multiplies and nothing is called per sample.
template <int Depth = 0>
[[gnu::always_inline]] inline std::uint32_t read_sample(const std::uint8_t* row, std::uint64_t index, int bits) {
    if constexpr (Depth != 0) bits = Depth;
    if (bits == 8) return row[index];
    if (bits == 16) return std::uint32_t{row[index * 2]} << 8 | row[index * 2 + 1];
    std::uint64_t bit = index * static_cast<std::uint64_t>(bits);
    if (bits < 8 && 8 % bits == 0) return (row[bit >> 3] >> (8 - bits - static_cast<int>(bit & 7))) & ((1u << bits) - 1);
    std::uint32_t value = 0;
    for (int i = 0; i < bits; ++i, ++bit) value = value << 1 | ((row[bit >> 3] >> (7 - (bit & 7))) & 1u);
    return value;
}

// `body(depth)` with the sample depth as a constant for the common depths, 0 for the others.
template <class Body>
void with_depth(int bits, Body body) {
    switch (bits) {
        case 1: return body(std::integral_constant<int, 1>{});
        case 2: return body(std::integral_constant<int, 2>{});
        case 4: return body(std::integral_constant<int, 4>{});
        case 8: return body(std::integral_constant<int, 8>{});
        case 16: return body(std::integral_constant<int, 16>{});
        default: return body(std::integral_constant<int, 0>{});
    }
}

std::uint32_t max_sample(int bits) { return (1u << bits) - 1; }

// For each place of the output grid, the nearest sample of a source `size` long.
std::vector<std::uint32_t> nearest_samples(std::uint32_t size, std::uint32_t out) {
    std::vector<std::uint32_t> at(out);
    for (std::uint32_t i = 0; i < out; ++i)
        at[i] = static_cast<std::uint32_t>(std::min<std::uint64_t>((std::uint64_t{i} * 2 + 1) * size / (std::uint64_t{out} * 2), size - 1));
    return at;
}

struct Range {
    double low = 0, high = 1;
};

Range component_range(const ColorSpace& space, std::size_t c) {
    if (space.family == ColorFamily::Lab) {
        if (c == 0) return {0, 100};
        return {space.lab_range[c == 1 ? 0 : 2], space.lab_range[c == 1 ? 1 : 3]};
    }
    if (space.family == ColorFamily::Indexed) return {0, static_cast<double>(space.hival)};
    return {};
}

// Whether a component's table maps each raw byte to itself: 8 bits decoded over the whole of a
// range of 0 to 1 (where v / 255 * 255 rounds back to v).
bool is_identity(const ColorSpace& space, Range range, int bits, double d0, double d1) {
    return bits == 8 && space.family != ColorFamily::Indexed && range.low == 0 && range.high == 1 && d0 == 0 && d1 == 1;
}

// Raw sample to the byte the colour conversion reads: an index for Indexed, else the decoded
// value as a share of the component's range.
std::vector<std::uint8_t> component_table(const ColorSpace& space, std::size_t c, int bits, double d0, double d1) {
    const std::uint32_t max = max_sample(bits);
    const Range range = component_range(space, c);
    std::vector<std::uint8_t> table(std::size_t{max} + 1);
    // Bytes that are their own share of the range, the common case, come out as they are.
    if (is_identity(space, range, bits, d0, d1)) {
        std::iota(table.begin(), table.end(), std::uint8_t{0});
        return table;
    }
    for (std::uint32_t raw = 0; raw <= max; ++raw) {
        const double v = d0 + raw * (d1 - d0) / max;
        double byte = 0;
        if (space.family == ColorFamily::Indexed) byte = std::clamp(std::round(v), 0.0, std::min(range.high, 255.0));
        else byte = std::round(std::clamp((v - range.low) / (range.high - range.low), 0.0, 1.0) * 255);
        table[raw] = static_cast<std::uint8_t>(std::isfinite(byte) ? byte : 0);
    }
    return table;
}

std::uint8_t to_byte(double v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); }

// Rows of component bytes into 8-bit RGB.
class RowColors {
public:
    explicit RowColors(const ColorSpace& space) : space_(space), n_(space.components) {
        if (n_ == 1 && space.family != ColorFamily::Gray) {
            table_.resize(256 * 3);
            for (int b = 0; b < 256; ++b) {
                const std::uint8_t px = static_cast<std::uint8_t>(b);
                const auto rgb = slow(&px);
                std::copy(rgb.begin(), rgb.end(), table_.begin() + b * 3);
            }
        }
    }

    void convert(const std::uint8_t* in, std::size_t count, std::uint8_t* rgb) {
        switch (space_.family) {
            case ColorFamily::Gray:
                for (std::size_t i = 0; i < count; ++i) rgb[i * 3] = rgb[i * 3 + 1] = rgb[i * 3 + 2] = in[i];
                return;
            case ColorFamily::Rgb: std::copy(in, in + count * 3, rgb); return;
            case ColorFamily::Cmyk:
                for (std::size_t i = 0; i < count; ++i)
                    for (int c = 0; c < 3; ++c) rgb[i * 3 + c] = static_cast<std::uint8_t>(255 - std::min(255, in[i * 4 + c] + in[i * 4 + 3]));
                return;
            default: break;
        }
        if (!table_.empty()) {
            for (std::size_t i = 0; i < count; ++i) std::copy_n(table_.begin() + in[i] * 3, 3, rgb + i * 3);
            return;
        }
        if (space_.family == ColorFamily::Icc && space_.icc && space_.icc->convert_bytes(in, rgb, count)) return;
        for (std::size_t i = 0; i < count; ++i) {
            const auto color = remembered(in + i * n_);
            std::copy(color.begin(), color.end(), rgb + i * 3);
        }
    }

private:
    std::array<std::uint8_t, 3> slow(const std::uint8_t* px) const {
        std::array<double, 32> values{};
        for (std::size_t c = 0; c < n_ && c < values.size(); ++c) {
            const Range range = component_range(space_, c);
            values[c] = space_.family == ColorFamily::Indexed ? px[c] : range.low + px[c] / 255.0 * (range.high - range.low);
        }
        const Rgb rgb = to_rgb(space_, std::span<const double>(values.data(), std::min<std::size_t>(n_, values.size())));
        return {to_byte(rgb.r), to_byte(rgb.g), to_byte(rgb.b)};
    }

    // Images in such spaces hold few distinct colours as a rule; each is worked out once.
    std::array<std::uint8_t, 3> remembered(const std::uint8_t* px) {
        if (n_ > 4) return slow(px);
        std::uint32_t key = 0;
        for (std::size_t c = 0; c < n_; ++c) key = key << 8 | px[c];
        if (const auto found = memo_.find(key); found != memo_.end()) return found->second;
        if (memo_.size() >= kMaxMemoEntries) memo_.clear();
        return memo_[key] = slow(px);
    }

    static constexpr std::size_t kMaxMemoEntries = 1 << 16;
    const ColorSpace& space_;
    std::size_t n_;
    std::vector<std::uint8_t> table_;  // one-component spaces: RGB per byte
    std::unordered_map<std::uint32_t, std::array<std::uint8_t, 3>> memo_;
};

// One alpha source ready for reading on the output grid.
struct AlphaReader {
    const AlphaSource* source;
    std::vector<std::uint8_t> table;  // raw sample to alpha byte
    std::vector<std::uint32_t> columns, rows;
    std::uint64_t stride;

    AlphaReader(const AlphaSource& s, std::uint32_t width, std::uint32_t height)
        : source(&s), columns(nearest_samples(s.samples->width, width)), rows(nearest_samples(s.samples->height, height)),
          stride(s.samples->row_bytes()) {
        const std::uint32_t max = max_sample(s.samples->bits);
        table.resize(std::size_t{max} + 1);
        for (std::uint32_t raw = 0; raw <= max; ++raw) table[raw] = to_byte(s.from + raw * (s.to - s.from) / max);
    }

    const std::uint8_t* row(std::uint32_t y) const { return source->samples->data.data() + rows[y] * stride; }
    template <int Depth>
    std::uint8_t at(const std::uint8_t* row, std::uint32_t x) const {
        return table[read_sample<Depth>(row, std::uint64_t{columns[x]} * static_cast<std::uint64_t>(source->samples->components), source->samples->bits)];
    }
    // `body(depth)` with this source's sample depth, as `with_depth` gives it.
    template <class Body>
    void with_own_depth(Body body) const { with_depth(source->samples->bits, body); }
};

bool usable(const ImageSamples& s) {
    return s.width > 0 && s.height > 0 && s.components > 0 && s.bits >= 1 && s.bits <= 16 && (s.rows || s.data.size() >= s.row_bytes() * s.height);
}

std::uint32_t premultiplied(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
    const auto mul = [a](std::uint32_t c) { return (c * a + 127) / 255; };
    return a << 24 | mul(r) << 16 | mul(g) << 8 | mul(b);
}

bool cancelled(const std::atomic<bool>* cancel) { return cancel && cancel->load(std::memory_order_relaxed); }

std::vector<AlphaReader> alpha_readers(const std::vector<AlphaSource>& alphas, std::uint32_t width, std::uint32_t height) {
    std::vector<AlphaReader> readers;
    for (const auto& alpha : alphas)
        if (alpha.samples && usable(*alpha.samples)) readers.emplace_back(alpha, width, height);
    return readers;
}

// The rows of an image's grid, made one at a time, top to bottom.
class ColorGrid {
public:
    ColorGrid(const ImageSamples& samples, ImageColor color, const std::vector<AlphaSource>& alphas, std::uint32_t width, std::uint32_t height)
        : samples_(samples), color_(std::move(color)), width_(width) {
        const auto n = static_cast<std::size_t>(samples.components);
        if (!usable(samples) || !color_.space || color_.space->components != n || width == 0 || height == 0) return;
        const std::vector<double> decode = color_.decode.size() == 2 * n ? color_.decode : default_decode(*color_.space, samples.bits);
        for (std::size_t c = 0; c < n; ++c) tables_.push_back(component_table(*color_.space, c, samples.bits, decode[2 * c], decode[2 * c + 1]));
        keyed_ = color_.color_key.size() == n;
        columns_ = nearest_samples(samples.width, width);
        rows_ = nearest_samples(samples.height, height);
        readers_ = alpha_readers(alphas, width, height);
        colors_.emplace(*color_.space);
        components_.resize(std::size_t{width} * n);
        rgb_.resize(std::size_t{width} * 3);
        alpha_.resize(width);
        // Colours straight into pixels where a table or the samples alone give them.
        if (n == 1 && samples.bits <= 8) pixels_ = opaque_pixels();
        rgb_bytes_ = n == 3 && samples.bits == 8 && color_.space->family == ColorFamily::Rgb;
        same_bytes_ = std::ranges::all_of(tables_, [](const auto& table) {
            for (std::size_t raw = 0; raw < table.size(); ++raw)
                if (table[raw] != raw) return false;
            return true;
        });
    }
    ColorGrid(const ColorGrid&) = delete;
    ColorGrid& operator=(const ColorGrid&) = delete;

    bool ready() const { return colors_.has_value(); }

    // Row `y` of the grid into `out`; rows are asked for top to bottom.
    void row(std::uint32_t y, std::uint32_t* out) {
        const std::uint8_t* row = samples_.row(rows_[y]);
        with_depth(samples_.bits, [&](auto depth) { opaque_colors<depth>(row, out); });
        if (readers_.empty() && !keyed_) return;
        if (keyed_) with_depth(samples_.bits, [&](auto depth) { keyed_alpha<depth>(row); });
        else std::fill(alpha_.begin(), alpha_.end(), 255);
        for (const auto& reader : readers_) reader.with_own_depth([&](auto depth) { apply_alpha<depth>(reader, y, out); });
        for (std::uint32_t x = 0; x < width_; ++x) out[x] = premultiplied(out[x] >> 16 & 0xFF, out[x] >> 8 & 0xFF, out[x] & 0xFF, alpha_[x]);
    }

private:
    static std::uint32_t opaque(const std::uint8_t* rgb) { return 0xFF000000u | std::uint32_t{rgb[0]} << 16 | std::uint32_t{rgb[1]} << 8 | rgb[2]; }

    // The row's colours as opaque pixels.
    template <int Depth>
    void opaque_colors(const std::uint8_t* row, std::uint32_t* out) {
        // Read through locals: the pixels written could alias the members for all the compiler knows.
        const int bits = samples_.bits;
        const std::uint32_t width = width_;
        const std::uint32_t* columns = columns_.data();
        if (!pixels_.empty()) {
            const std::uint32_t* pixels = pixels_.data();
            for (std::uint32_t x = 0; x < width; ++x) out[x] = pixels[read_sample<Depth>(row, columns[x], bits)];
            return;
        }
        if (rgb_bytes_ && same_bytes_) {
            // A sample before the row's last is read as a word with the next sample's first byte,
            // reordered at once: three byte reads a pixel cost a photo page a tenth of its time.
            std::uint32_t x = 0;
            for (const std::uint32_t last = samples_.width - 1; x < width && columns[x] < last; ++x) {
                std::uint32_t word;
                std::memcpy(&word, row + std::size_t{columns[x]} * 3, 4);
                out[x] = 0xFF000000u | std::byteswap(word) >> 8;
            }
            for (; x < width; ++x) out[x] = opaque(row + std::size_t{columns[x]} * 3);
            return;
        }
        if (rgb_bytes_) {
            const std::uint8_t *red = tables_[0].data(), *green = tables_[1].data(), *blue = tables_[2].data();
            for (std::uint32_t x = 0; x < width; ++x) {
                const std::uint8_t* sample = row + std::size_t{columns[x]} * 3;
                const std::uint8_t rgb[3] = {red[sample[0]], green[sample[1]], blue[sample[2]]};
                out[x] = opaque(rgb);
            }
            return;
        }
        const auto n = static_cast<std::size_t>(samples_.components);
        std::uint8_t* components = components_.data();
        for (std::uint32_t x = 0; x < width; ++x)
            for (std::size_t c = 0; c < n; ++c) components[x * n + c] = tables_[c][read_sample<Depth>(row, std::uint64_t{columns[x]} * n + c, bits)];
        colors_->convert(components, width, rgb_.data());
        const std::uint8_t* rgb = rgb_.data();
        for (std::uint32_t x = 0; x < width; ++x) out[x] = opaque(rgb + x * 3);
    }

    // Alpha 0 where every raw sample of the pixel falls in its key range, else 255.
    template <int Depth>
    void keyed_alpha(const std::uint8_t* row) {
        const auto n = static_cast<std::size_t>(samples_.components);
        for (std::uint32_t x = 0; x < width_; ++x) {
            bool inside_key = true;
            for (std::size_t c = 0; c < n && inside_key; ++c) {
                const std::uint32_t raw = read_sample<Depth>(row, std::uint64_t{columns_[x]} * n + c, samples_.bits);
                inside_key = raw >= color_.color_key[c].first && raw <= color_.color_key[c].second;
            }
            alpha_[x] = inside_key ? 0 : 255;
        }
    }

    // One mask's alpha into the row's, its matte taken out of the opaque colours in `out`.
    template <int Depth>
    void apply_alpha(const AlphaReader& reader, std::uint32_t y, std::uint32_t* out) {
        const std::uint8_t* alpha_row = reader.row(y);
        const auto& matte = reader.source->matte;
        for (std::uint32_t x = 0; x < width_; ++x) {
            const std::uint32_t a = reader.at<Depth>(alpha_row, x);
            if (matte && a > 0) {
                // The colour was premultiplied with the matte: take it back out.
                const float m[3] = {matte->r * 255, matte->g * 255, matte->b * 255};
                std::uint8_t rgb[3] = {static_cast<std::uint8_t>(out[x] >> 16), static_cast<std::uint8_t>(out[x] >> 8), static_cast<std::uint8_t>(out[x])};
                for (int c = 0; c < 3; ++c)
                    rgb[c] = static_cast<std::uint8_t>(std::clamp(m[c] + (rgb[c] - m[c]) * 255.0f / static_cast<float>(a), 0.0f, 255.0f) + 0.5f);
                out[x] = opaque(rgb);
            }
            alpha_[x] = static_cast<std::uint8_t>((alpha_[x] * a + 127) / 255);
        }
    }

    // The opaque pixel of every sample value of a one-component image.
    std::vector<std::uint32_t> opaque_pixels() {
        // Converted in one call: a call per value cost more than the conversion.
        const std::vector<std::uint8_t>& bytes = tables_[0];
        std::vector<std::uint8_t> rgb(bytes.size() * 3);
        colors_->convert(bytes.data(), bytes.size(), rgb.data());
        std::vector<std::uint32_t> pixels(bytes.size());
        for (std::size_t raw = 0; raw < bytes.size(); ++raw) pixels[raw] = opaque(rgb.data() + raw * 3);
        return pixels;
    }

    const ImageSamples& samples_;
    ImageColor color_;
    std::uint32_t width_;
    std::vector<std::vector<std::uint8_t>> tables_;
    bool keyed_ = false;
    std::vector<std::uint32_t> columns_, rows_;
    std::vector<AlphaReader> readers_;
    std::optional<RowColors> colors_;  // made only for samples that can be drawn
    std::vector<std::uint8_t> components_, rgb_, alpha_;
    std::vector<std::uint32_t> pixels_;  // opaque, by sample value, when one component of 8 bits or fewer makes the colour
    bool rgb_bytes_ = false;             // RGB of 8 bits: each sample straight into its pixel
    bool same_bytes_ = false;            // every table maps each raw sample to itself
};

// Alpha only, its source kept with it.
class StencilGrid {
public:
    StencilGrid(const AlphaSource& alpha, std::uint32_t width, std::uint32_t height) : source_(alpha), reader_(source_, width, height), width_(width) {}
    StencilGrid(const StencilGrid&) = delete;
    StencilGrid& operator=(const StencilGrid&) = delete;

    void row(std::uint32_t y, std::uint32_t* out) const {
        const std::uint8_t* row = reader_.row(y);
        reader_.with_own_depth([&](auto depth) {
            for (std::uint32_t x = 0; x < width_; ++x) out[x] = std::uint32_t{reader_.at<depth>(row, x)} << 24;
        });
    }

private:
    AlphaSource source_;
    AlphaReader reader_;
    std::uint32_t width_;
};

// The grid made whole by `make_row(y, out)`, row after row; empty when cancelled.
template <class MakeRow>
RasterImage whole_image(std::uint32_t width, std::uint32_t height, MakeRow make_row, const std::atomic<bool>* cancel) {
    RasterImage image;
    image.pixels.resize(std::size_t{width} * height);
    for (std::uint32_t y = 0; y < height; ++y) {
        if (cancelled(cancel)) return {};
        make_row(y, image.pixels.data() + std::size_t{y} * width);
    }
    image.width = width;
    image.height = height;
    return image;
}

// The grid made by `make_row` as its rows are asked for.
template <class MakeRow>
RasterImage image_by_rows(std::uint32_t width, std::uint32_t height, MakeRow make_row, const std::atomic<bool>* cancel) {
    RasterImage image;
    image.width = width;
    image.height = height;
    image.rows = [make_row = std::move(make_row), cancel, width, next = std::uint32_t{0}](std::uint32_t count, std::uint32_t* out) mutable {
        for (std::uint32_t i = 0; i < count; ++i, ++next) {
            if (cancelled(cancel)) return false;
            make_row(next, out + std::size_t{i} * width);
        }
        return true;
    };
    return image;
}

}  // namespace

std::vector<double> default_decode(const ColorSpace& space, int bits) {
    std::vector<double> decode;
    for (std::size_t c = 0; c < space.components; ++c) {
        const Range range = space.family == ColorFamily::Indexed ? Range{0, static_cast<double>(max_sample(bits))} : component_range(space, c);
        decode.push_back(range.low);
        decode.push_back(range.high);
    }
    return decode;
}

RasterImage color_image(const ImageSamples& samples, const ImageColor& color, const std::vector<AlphaSource>& alphas,
                        std::uint32_t width, std::uint32_t height, const std::atomic<bool>* cancel) {
    ColorGrid grid(samples, color, alphas, width, height);
    if (!grid.ready()) return {};
    return whole_image(width, height, [&grid](std::uint32_t y, std::uint32_t* out) { grid.row(y, out); }, cancel);
}

RasterImage color_image_rows(const ImageSamples& samples, const ImageColor& color, const std::vector<AlphaSource>& alphas,
                             std::uint32_t width, std::uint32_t height, const std::atomic<bool>* cancel) {
    auto grid = std::make_shared<ColorGrid>(samples, color, alphas, width, height);
    if (!grid->ready()) return {};
    return image_by_rows(width, height, [grid](std::uint32_t y, std::uint32_t* out) { grid->row(y, out); }, cancel);
}

RasterImage alpha_image(const AlphaSource& alpha, std::uint32_t width, std::uint32_t height, const std::atomic<bool>* cancel) {
    if (!alpha.samples || !usable(*alpha.samples) || width == 0 || height == 0) return {};
    const StencilGrid grid(alpha, width, height);
    return whole_image(width, height, [&grid](std::uint32_t y, std::uint32_t* out) { grid.row(y, out); }, cancel);
}

RasterImage alpha_image_rows(const AlphaSource& alpha, std::uint32_t width, std::uint32_t height, const std::atomic<bool>* cancel) {
    if (!alpha.samples || !usable(*alpha.samples) || width == 0 || height == 0) return {};
    auto grid = std::make_shared<const StencilGrid>(alpha, width, height);
    return image_by_rows(width, height, [grid](std::uint32_t y, std::uint32_t* out) { grid->row(y, out); }, cancel);
}

}  // namespace weft
