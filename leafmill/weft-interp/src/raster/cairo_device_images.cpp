// The Cairo device's images and image masks, whole or band by band from images made by rows.
#include "raster/cairo_device_internal.hpp"

#include "raster/pixels/image_reduce.hpp"
#include "raster/image_samples_on_grid.hpp"
#include "paint/spare_words.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace weft {

// Gives nothing when the context has failed, the matrix is unusable, or a side is zero or over the
// limit. The zero test must come before the divisions by width and height. Callers take an empty
// result to mean that nothing is drawn.
std::optional<CairoDevice::ImagePlacement> CairoDevice::image_placement(const RasterImage& image, const Matrix& ctm) const {
    const Matrix full = space_.full_page(ctm);
    if (!usable() || !usable_matrix(full) || image.width == 0 || image.height == 0 || image.width > kMaxImageSide || image.height > kMaxImageSide)
        return std::nullopt;
    // Image pixels to the unit square (first row at the top), then to full-page pixels.
    const Matrix to_device = concat(Matrix{1.0 / image.width, 0, 0, -1.0 / image.height, 0, 1}, full);
    // `to_device` lands in full-page pixels, while Cairo asks for samples by surface pixel, so the
    // inverse also needs the offset held in `space_`.
    const auto sampling = sampling_matrix(to_device, space_);
    if (!sampling) return std::nullopt;
    // Drawn larger than its pixels, an image stays sharp unless it asks to be smoothed; drawn
    // smaller, it is always smoothed.
    const bool enlarged = std::hypot(to_device.a, to_device.b) >= 1 && std::hypot(to_device.c, to_device.d) >= 1;
    // A 100 by 100 image over 300 by 300 pixels has steps of 3 and 3 and is sampled sharp; over
    // 300 by 50 the second step is 0.5, so it is smoothed. A step of exactly 1 counts as enlarged.
    return ImagePlacement{full, to_device, *sampling, quick_ || (enlarged && !image.interpolate)};
}

// Leaves one Cairo save open, which the caller closes with cairo_restore. The save is made on the
// context itself and not counted in `saved_`.
void CairoDevice::clip_to_image(const Matrix& full) {
    cairo_save(cairo_);
    set_path(place(rectangle_path(Rect{0, 0, 1, 1}), full));
    cairo_set_fill_rule(cairo_, CAIRO_FILL_RULE_WINDING);
    cairo_clip(cairo_);
}

cairo_pattern_t* CairoDevice::begin_image(const RasterImage& image, const ImagePlacement& placement) {
    // Refused before the clip is set, so a null result leaves no save to restore. Images made by
    // rows hold no pixels and stop here too.
    if (image.pixels.size() != std::size_t{image.width} * image.height) return nullptr;
    const Matrix& inverse = placement.sampling;
    // Cairo wants a writable pointer, but the surface serves only as a source. It uses the pixels
    // in place, so they must outlive the pattern.
    auto* data = reinterpret_cast<unsigned char*>(const_cast<std::uint32_t*>(image.pixels.data()));
    cairo_surface_t* surface = cairo_image_surface_create_for_data(data, CAIRO_FORMAT_ARGB32, static_cast<int>(image.width),
                                                                   static_cast<int>(image.height), static_cast<int>(image.width * 4));
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(surface);
    cairo_surface_destroy(surface);
    const cairo_matrix_t matrix{inverse.a, inverse.b, inverse.c, inverse.d, inverse.e, inverse.f};
    cairo_pattern_set_matrix(pattern, &matrix);
    // Beyond its edge the image repeats its border pixels, so the filter does not fade them into
    // transparency; the clip does the cutting.
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    cairo_pattern_set_filter(pattern, placement.nearest ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_GOOD);
    clip_to_image(placement.full);
    if (placement.nearest) {
        // Sampled by us where the image shows, so that a tile picks the page's samples.
        const auto full_page_to_image = invert(placement.to_device);
        // The clip is already in force, so its extents bound the samples to make. Extents from
        // 10.2 to 20.7 give pixels 10 up to 21, kept within the surface. If no samples come back,
        // the first pattern stays, with Cairo's nearest filter.
        double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        cairo_clip_extents(cairo_, &x0, &y0, &x1, &y1);
        cairo_surface_t* target = cairo_get_target(cairo_);
        const int left = static_cast<int>(std::max(0.0, std::floor(x0))), top = static_cast<int>(std::max(0.0, std::floor(y0)));
        const PixelBox area{left, top, static_cast<int>(std::min<double>(cairo_image_surface_get_width(target), std::ceil(x1))),
                            static_cast<int>(std::min<double>(cairo_image_surface_get_height(target), std::ceil(y1)))};
        if (cairo_surface_t* samples = full_page_to_image ? image_samples_on_grid(image, *full_page_to_image, space_.offset_x, space_.offset_y, area)
                                                         : nullptr) {
            cairo_pattern_destroy(pattern);
            pattern = cairo_pattern_create_for_surface(samples);
            cairo_surface_destroy(samples);
            cairo_matrix_t at_area;
            // The samples' first pixel belongs at the area's corner: with `left` at 10, surface
            // column 10 reads sample column 0.
            cairo_matrix_init_translate(&at_area, -area.left, -area.top);
            cairo_pattern_set_matrix(pattern, &at_area);
            cairo_pattern_set_filter(pattern, CAIRO_FILTER_NEAREST);
        }
    }
    return pattern;
}

void CairoDevice::draw_image(const RasterImage& image, const Matrix& ctm, double alpha, BlendMode blend) {
    const ImageComposite how{blend, alpha, !image.own_soft_mask};
    const BandPainter paint = [this](cairo_pattern_t* pattern, const Composite& composite) {
        cairo_set_source(cairo_, pattern);
        cairo_set_operator(cairo_, drawing_operator(composite));
        cairo_paint_with_alpha(cairo_, drawing_alpha(composite));
    };
    // Stencil masks, often a glyph's, keep Cairo's filter: their edges are the drawing.
    if (!paint_reduced(image, ctm, how, paint)) paint_image(image, ctm, how, paint);
}

void CairoDevice::fill_image_mask(const RasterImage& mask, const Matrix& ctm, const Paint& paint) {
    // The pattern serves only as coverage through its alpha; the colour comes from `paint`.
    paint_image(mask, ctm, {paint.blend, paint.alpha, true}, [this, &paint](cairo_pattern_t* pattern, const Composite& composite) {
        set_paint(paint, composite);
        cairo_mask(cairo_, pattern);
    });
}

void CairoDevice::paint_image(const RasterImage& image, const Matrix& ctm, const ImageComposite& how, const BandPainter& paint) {
    if (image.pixels.empty() && image.rows) {
        // An empty result means the image was painted in bands or could not be made, and either
        // way the work ends here. The copy handed back has the same size and smoothing, so its
        // placement comes out the same.
        if (auto whole = draw_in_bands(image, ctm, how, paint))
            if (const auto placement = image_placement(*whole, ctm)) {
                paint_pixels(*whole, *placement, how, paint);
                // Handed back for reuse only after painting, since the Cairo surface pointed into
                // these words.
                keep_spare_words(std::move(whole->pixels));
            }
        return;
    }
    if (const auto placement = image_placement(image, ctm)) paint_pixels(image, *placement, how, paint);
}

// False means nothing was painted, and draw_image goes on to paint_image. True ends the drawing,
// even where the reduction failed and nothing shows.
bool CairoDevice::paint_reduced(const RasterImage& image, const Matrix& ctm, const ImageComposite& how, const BandPainter& paint) {
    const bool held = image.pixels.size() == std::size_t{image.width} * image.height;
    if (!held && !(image.pixels.empty() && image.rows)) return false;
    const auto placement = image_placement(image, ctm);
    if (!placement || placement->nearest) return false;
    const auto placed = plan_reduction(image.width, image.height, placement->to_device);
    const auto sampling = placed ? sampling_matrix(placed->to_device, space_) : std::nullopt;
    if (!sampling) return false;
    // Clipped to the image's own parallelogram, and copied: its pixels are the device's.
    const ImagePlacement reduced_placement{placement->full, placed->to_device, *sampling, false};
    std::optional<ReducedKey> key;
    if (image.origin) {
        // The size and reduction are part of the key, so one object drawn at two scales does not
        // get the wrong pixels. A hit needs neither the image's pixels nor its rows.
        key = ReducedKey{*image.origin, image.width, image.height, placed->reduction};
        if (const RasterImage* kept = compositor_.reduced_images().find(*key)) {
            paint_pixels(*kept, reduced_placement, how, paint);
            return true;
        }
    }
    auto reduced = reduce_image(image, placed->reduction);
    if (!reduced) return true;
    if (const RasterImage* kept = key ? compositor_.reduced_images().keep(*key, std::move(*reduced)) : nullptr) {
        paint_pixels(*kept, reduced_placement, how, paint);
    } else {
        paint_pixels(*reduced, reduced_placement, how, paint);
        keep_spare_words(std::move(reduced->pixels));
    }
    return true;
}

void CairoDevice::paint_pixels(const RasterImage& image, const ImagePlacement& placement, const ImageComposite& how, const BandPainter& paint) {
    cairo_pattern_t* pattern = begin_image(image, placement);
    if (!pattern) return;
    // The composite opens and closes inside the image's clip, so its result is confined to the
    // parallelogram as well. The restore matches the save made in begin_image.
    const Composite composite = begin_painting(how.blend, how.alpha, how.masked);
    paint(pattern, composite);
    end_painting(composite);
    cairo_restore(cairo_);
    cairo_pattern_destroy(pattern);
}

namespace {

// Device rows painted at once from an image made by rows.
constexpr int kBandRows = 64;

}  // namespace

std::optional<RasterImage> CairoDevice::draw_in_bands(const RasterImage& image, const Matrix& ctm, const ImageComposite& how, const BandPainter& paint) {
    const auto placement = image_placement(image, ctm);
    if (!placement) return std::nullopt;
    const Matrix& sampling = placement->sampling;
    // The image row at a device pixel is b * x + d * y + f, so only with `b` at zero does a device
    // row keep to one image row.
    if (placement->nearest || sampling.b != 0 || sampling.c != 0 || sampling.d == 0) {
        // Sampled at device pixels, or turned so that a band of the page needs every row.
        RasterImage whole;
        whole.width = image.width;
        whole.height = image.height;
        whole.interpolate = image.interpolate;
        whole.pixels = take_spare_words(std::size_t{image.width} * image.height, false);
        if (!image.rows(image.height, whole.pixels.data())) return std::nullopt;
        return whole;
    }
    clip_to_image(placement->full);
    // One composite spans all the bands, so a soft mask or knockout group meets a single painting,
    // not one per band.
    const Composite composite = begin_painting(how.blend, how.alpha, how.masked);
    paint_bands(image, sampling, composite, paint);
    end_painting(composite);
    cairo_restore(cairo_);
    return std::nullopt;
}

void CairoDevice::paint_bands(const RasterImage& image, const Matrix& sampling, const Composite& composite, const BandPainter& paint) {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    cairo_clip_extents(cairo_, &x0, &y0, &x1, &y1);
    const int top = static_cast<int>(std::floor(y0)), bottom = static_cast<int>(std::ceil(y1));
    if (bottom <= top) return;
    // Grid row at device row y: sampling.d * y + sampling.f. A band takes the grid rows its
    // pixels sample and a margin beyond the filter's reach, so that it is painted exactly as
    // from the whole grid.
    const double margin = std::ceil(std::fabs(sampling.d)) * 2 + 4;
    const std::size_t width = image.width;
    // Room for the widest band. With `d` at 2.5 the margin is 10 and this gives 160 + 20 + 2 = 182
    // rows; the last 2 allow for rounding at both ends.
    const auto held_rows = static_cast<std::uint32_t>(std::min<double>(image.height, std::ceil(std::fabs(sampling.d) * kBandRows) + 2 * margin + 2));
    Words held = take_spare_words(held_rows * width, false);
    // The buffer starts with grid row `first`. `end` is also how many rows have been asked of the
    // image, which makes them in order and cannot go back.
    std::uint32_t first = 0, end = 0;  // the grid rows held
    const int bands = (bottom - top + kBandRows - 1) / kBandRows;
    for (int i = 0; i < bands; ++i) {
        // Bands follow the grid's rows down, which may run up the page.
        const int band = sampling.d > 0 ? i : bands - 1 - i;
        // The last band may be short: 150 device rows make bands of 64, 64 and 22.
        const int from = top + band * kBandRows, to = std::min(bottom, from + kBandRows);
        const double a = sampling.d * from + sampling.f, b = sampling.d * to + sampling.f;
        const auto grid_row = [&](double row) { return static_cast<std::uint32_t>(std::clamp(row, 0.0, static_cast<double>(image.height))); };
        // Clamped before the cast, as a negative double has no unsigned value. With `d` at 2.5,
        // `f` at 0 and a tall image, device rows 64 to 128 need grid rows 150 to 330.
        const std::uint32_t g0 = grid_row(std::floor(std::min(a, b)) - margin), g1 = grid_row(std::ceil(std::max(a, b)) + margin);
        if (g1 <= g0) continue;
        // Rows above the band leave; rows passed over are made and dropped; the band's are made.
        if (g0 >= end) {
            // Nothing held is wanted any more. The unwanted rows overwrite each other in the
            // buffer, at most `held_rows` a call, because that is all it has room for.
            for (std::uint32_t skip = end; skip < g0;) {
                const std::uint32_t count = std::min(g0 - skip, held_rows);
                if (!image.rows(count, held.data())) return;
                skip += count;
            }
            first = end = g0;
        } else if (g0 > first) {
            // After a band holding rows 0 to 170, one starting at 150 moves 20 rows to the front
            // and makes 160 more behind them. The two ranges can overlap, hence memmove.
            std::memmove(held.data(), held.data() + (g0 - first) * width, (end - g0) * width * sizeof(std::uint32_t));
            first = g0;
        }
        if (g1 > end) {
            // A failure leaves the bands already painted. No save or pattern is open at this
            // point, so draw_in_bands still closes its composite and clip properly.
            if (!image.rows(g1 - end, held.data() + (end - first) * width)) return;
            end = g1;
        }
        // The surface reads the buffer in place, so the band must be painted before the next one
        // moves the rows.
        cairo_surface_t* part = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(held.data() + (g0 - first) * width),
                                                                    CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(g1 - g0),
                                                                    static_cast<int>(width * 4));
        cairo_pattern_t* pattern = cairo_pattern_create_for_surface(part);
        cairo_surface_destroy(part);
        // Shifted because row 0 of the part is grid row `g0`: device row 64 samples grid row 160,
        // which is row 10 of a part starting at 150.
        const cairo_matrix_t matrix{sampling.a, sampling.b, sampling.c, sampling.d, sampling.e, sampling.f - g0};
        cairo_pattern_set_matrix(pattern, &matrix);
        cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
        cairo_pattern_set_filter(pattern, CAIRO_FILTER_GOOD);
        cairo_save(cairo_);
        // Bands meet on whole device rows, so no row is painted twice or left with a seam. Without
        // this clip each band would paint the whole image area, with its border rows repeated.
        cairo_rectangle(cairo_, std::floor(x0), from, std::ceil(x1) - std::floor(x0), to - from);
        cairo_clip(cairo_);
        paint(pattern, composite);
        cairo_restore(cairo_);
        cairo_pattern_destroy(pattern);
    }
    keep_spare_words(std::move(held));
}

}  // namespace weft
