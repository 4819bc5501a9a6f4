#pragma once
// The painting device over a Cairo context: fills, strokes and clips in device pixels. Every
// input is checked before it reaches Cairo, since a context in an error state draws nothing more.
#include <cairo.h>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "interp/device.hpp"
#include "raster/device_space.hpp"
#include "raster/glyph_masks.hpp"
#include "raster/page_compositor.hpp"

namespace weft {

// Dashes that would cut a path into more segments than this are drawn solid.
inline constexpr double kMaxDashSegments = 1'000'000;

class CairoDevice final : public Device {
public:
    // `cairo` stays owned by the caller; `quick` turns anti-aliasing off. Filled glyphs' coverage
    // goes to and comes from `glyph_masks`, which outlives the device.
    CairoDevice(cairo_t* cairo, const DeviceSpace& space, bool quick, GlyphMasks& glyph_masks);
    ~CairoDevice() override;
    CairoDevice(const CairoDevice&) = delete;
    CairoDevice& operator=(const CairoDevice&) = delete;

    // Limits drawing to a rectangle of page space (the page's visible box).
    void clip_to_page(const Rect& page_rect);

    bool wants_graphic_bounds() const override { return false; }
    bool wants_glyph_text() const override { return false; }
    bool paints() const override { return true; }
    void save_state() override;
    void restore_state() override;
    void fill_path(const Path& path, const Matrix& ctm, bool even_odd, const Paint& paint) override;
    void fill_glyph(const GlyphOutline& glyph, const Matrix& glyph_to_user, const Matrix& ctm, const Paint& paint) override;
    void stroke_path(const Path& path, const Matrix& ctm, const StrokeStyle& style, const Paint& paint) override;
    void clip_path(const Path& page_space_path, bool even_odd) override;
    Matrix page_to_device() const override { return Matrix{space_.scale_x, 0, 0, space_.scale_y, 0, 0}; }
    void draw_image(const RasterImage& image, const Matrix& ctm, double alpha, BlendMode blend) override;
    void fill_image_mask(const RasterImage& mask, const Matrix& ctm, const Paint& paint) override;
    void begin_group(double alpha, BlendMode blend, bool knockout, bool isolated) override;
    void end_group() override;
    void begin_soft_mask() override;
    std::shared_ptr<const SoftMask> end_soft_mask(const SoftMaskStyle& style) override;
    void set_soft_mask(std::shared_ptr<const SoftMask> mask) override;
    std::optional<Matrix> begin_tile(const Matrix& pattern_to_page, const Rect& cell, bool repeat) override;
    std::shared_ptr<const Tile> end_tile() override;

private:
    bool usable() const { return cairo_status(cairo_) == CAIRO_STATUS_SUCCESS; }
    void set_path(const Path& device_space_path);
    // The path in tile pixels, in room kept from one path to the next; valid until the next call.
    const Path& place(const Path& path, const Matrix& to_full_page);
    // How one painting reaches the surface: straight, with its operator; or drawn apart on a
    // clear group first, then composited through the soft mask, or as a member of a knockout
    // group that blends with the group's backdrop.
    struct Composite {
        enum class Way { Direct, Masked, Knockout } way = Way::Direct;
        BlendMode blend = BlendMode::Normal;
        double alpha = 1;
        const SoftMask* mask = nullptr;
        bool within = false;  // the work of a knockout member kept to the box it was given
    };
    // Bracket one painting; `masked` is false for an image whose own soft mask replaces the
    // state's. A painting known to lie within `box` is given it, so that a knockout member
    // blended with the backdrop costs the box, not the whole group.
    Composite begin_painting(BlendMode blend, double alpha, bool masked = true, const PixelBox* box = nullptr);
    // The pixels within `reach` of a path placed in tile pixels; nothing for an empty path.
    static std::optional<PixelBox> reach_box(const Path& placed, double reach);
    void end_painting(const Composite& composite);
    // What the painting between them is drawn with.
    cairo_operator_t drawing_operator(const Composite& composite) const;
    static double drawing_alpha(const Composite& composite);
    void set_paint(const Paint& paint, const Composite& composite);
    cairo_operator_t compositing(BlendMode blend) const;
    // Whether paintings now are members of a knockout group opened in the context drawn on.
    bool in_knockout() const;
    // A member of the innermost knockout group, drawn apart at full opacity as `drawn`: it
    // replaces what the group drew before it where it lies, at the composite's alpha and
    // blended with the group's backdrop.
    void knock_out(cairo_pattern_t* drawn, const Composite& composite);
    // `member` composited at `alpha` in `blend` over the innermost knockout group's backdrop,
    // less what is left of the backdrop: the member as it shows over the backdrop.
    cairo_pattern_t* blended_over_backdrop(cairo_pattern_t* member, double alpha, BlendMode blend);
    // A Cairo gradient for a shading; null when its placement cannot be drawn.
    cairo_pattern_t* gradient_pattern(const Gradient& gradient, double alpha) const;
    // A Cairo mesh pattern of a mesh gradient's patches in sight, placed by `to_device`.
    cairo_pattern_t* mesh_pattern(const Gradient& gradient, const Matrix& to_device, double alpha) const;
    // A gradient painted over its background colour where the current clip lets anything show.
    cairo_pattern_t* over_background(const Gradient& gradient, double alpha);
    // Where an image lands: `full` places the unit square in full-page pixels, `to_device` the
    // image's pixels, `sampling` maps surface pixels back to image pixels.
    struct ImagePlacement {
        Matrix full, to_device, sampling;
        bool nearest;  // sampled without smoothing
    };
    std::optional<ImagePlacement> image_placement(const RasterImage& image, const Matrix& ctm) const;
    // Saves the state and clips to the image's parallelogram.
    void clip_to_image(const Matrix& full);
    // Clips to the parallelogram `placement.full` and returns the image's pattern, placed and
    // filtered; null when the image cannot be drawn. The caller restores the state and frees it.
    cairo_pattern_t* begin_image(const RasterImage& image, const ImagePlacement& placement);
    // Paints with a pattern, within the clip in force, as the composite says.
    using BandPainter = std::function<void(cairo_pattern_t*, const Composite&)>;
    // How an image or mask is composited: its blend mode and alpha, and whether the soft mask
    // in force applies.
    struct ImageComposite {
        BlendMode blend;
        double alpha;
        bool masked;
    };
    // An image or mask painted through `paint`: clipped to its parallelogram and composited,
    // whole or, when made by rows, band by band.
    void paint_image(const RasterImage& image, const Matrix& ctm, const ImageComposite& how, const BandPainter& paint);
    // An image drawn upright and much smaller than its pixels, painted from its reduction, which is
    // kept for the page when the image is an object's; false when it is not reduced.
    bool paint_reduced(const RasterImage& image, const Matrix& ctm, const ImageComposite& how, const BandPainter& paint);
    // An image whose pixels are held, painted whole.
    void paint_pixels(const RasterImage& image, const ImagePlacement& placement, const ImageComposite& how, const BandPainter& paint);
    // An image made by rows: upright and smoothed, it is painted (clipped and composited) band
    // by band from a few of its rows at a time; otherwise it is made whole and handed back to be
    // drawn as any other.
    std::optional<RasterImage> draw_in_bands(const RasterImage& image, const Matrix& ctm, const ImageComposite& how, const BandPainter& paint);
    void paint_bands(const RasterImage& image, const Matrix& sampling, const Composite& composite, const BandPainter& paint);
    // Whether a box of tile pixels meets the clip.
    bool in_sight(const PixelBox& box) const;
    // Paints through coverage placed at (`x`, `y`) in tile pixels.
    void paint_coverage(cairo_surface_t* coverage, int x, int y, const Paint& paint);
    // Paints through a kept glyph's coverage placed at (`x`, `y`) in tile pixels: laid onto the
    // page surface by the device itself where it can be, else through Cairo.
    void paint_glyph(const GlyphMask& mask, int x, int y, const Paint& paint);
    void paint_through_cairo(const GlyphMask& mask, int x, int y, const Paint& paint);
    // Whether a painting with `paint` goes straight onto the page surface, in the normal blend.
    bool paints_page_straight(const Paint& paint) const;

    cairo_t* cairo_;
    DeviceSpace space_;
    bool quick_;
    // Drops the saves made since there were `saves` of them. A cancelled run leaves its saves
    // open; a group, cell or mask ended over them must not leave Cairo's states mismatched.
    void restore_to(std::size_t saves);

    struct Group {
        double alpha;
        BlendMode blend;
        bool knockout;
        bool over_backdrop;  // drawn over a copy of its backdrop, which its result then replaces
        // What a knockout group that sees its backdrop is drawn over, for its members to blend with.
        std::shared_ptr<cairo_surface_t> backdrop;
        std::shared_ptr<const SoftMask> mask;  // in effect where the group is composited
        std::size_t saves;  // open saves when the group began
    };
    std::vector<Group> groups_;  // open transparency groups, innermost last
    std::shared_ptr<const SoftMask> mask_;
    std::vector<std::shared_ptr<const SoftMask>> saved_masks_;  // one per save, and one per open cell
    // While soft masks or cells are drawn, the contexts they interrupt, with the device's saves
    // and saved masks at that point.
    struct OuterContext {
        cairo_t* cairo;
        std::size_t saves;
        std::size_t masks;
        std::size_t groups;  // open groups, which paintings in this context are not members of
    };
    std::vector<OuterContext> outer_contexts_;
    // Ends the innermost soft mask or cell: its context goes, with the saves made in it.
    void leave_inner_context();
    struct OpenTile {
        DeviceSpace outer_space;
        Matrix cell_to_page_pixels;  // cell pixels to the full-page pixels of the surface it will fill
        bool repeat;
    };
    std::vector<OpenTile> tiles_;
    std::size_t saved_ = 0;  // saves not yet restored, so that a restore never goes past the first
    Path placed_;  // see place()
    // The device's own ways onto the page and what they keep.
    PageCompositor compositor_;
};

}  // namespace weft
