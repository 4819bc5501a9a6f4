// Images for a painting device: decoded to no more than twice the device's resolution, with
// their masks, and drawn through the device; those drawn smaller than their grid are made a few
// rows at a time as they are drawn.
#include <algorithm>
#include <array>
#include <cmath>

#include "content/inline_image.hpp"
#include "image/image_cache.hpp"
#include "image/image_decode.hpp"
#include "image/image_pixels.hpp"
#include "interp/interpreter.hpp"
#include "interp/operands.hpp"

namespace weft {
namespace {

// A missing entry, or one that is not a boolean, counts as false.
bool flag_entry(const ObjectSource& source, const ObjectRef& dict, std::string_view key) {
    const auto value = entry(source, dict, key);
    const auto* flag = value ? value->as<bool>() : nullptr;
    return flag && *flag;
}

// Zero, negative and over-large sides are refused here, so the sides that pass fit 32 bits and
// give a grid of at least one sample.
std::optional<std::uint32_t> side_entry(const ObjectSource& source, const ObjectRef& dict, std::string_view key) {
    const auto value = integer_of(entry(source, dict, key).get());
    if (!value || *value < 1 || *value > 0xFFFFFFFF) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

// Samples along one side of the grid an image is drawn from: at most twice the device pixels it
// covers, never more than the sources hold, never more than Cairo takes.
std::uint32_t grid_side(std::uint32_t source, double device_pixels) {
    // For 400.3 device pixels, 801 samples are wanted: a source of 3000 gives 801, a source of 500
    // stays at 500. A size that is not finite falls back to the source's own side, and a tiny one
    // still gets one sample.
    const double wanted = std::ceil(2 * device_pixels);
    const double side = std::isfinite(wanted) ? std::min<double>(source, std::max(1.0, wanted)) : source;
    return static_cast<std::uint32_t>(std::min<double>(side, kMaxImageSide));
}

// The spelt-out keys of an inline image's abbreviations.
constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kInlineKeys{{
    {"BPC", "BitsPerComponent"}, {"CS", "ColorSpace"}, {"D", "Decode"}, {"DP", "DecodeParms"}, {"F", "Filter"},
    {"H", "Height"}, {"IM", "ImageMask"}, {"I", "Interpolate"}, {"W", "Width"}}};

// Keys are compared whole, so "I" becomes "Interpolate" while keys already spelt out pass through
// as they are. Only the keys are translated; the values, abbreviated names among them, are handed
// on unchanged.
ObjectRef spelt_out(const PdfDictionary& inline_dict) {
    PdfDictionary dict;
    for (const auto& item : inline_dict.entries) {
        Bytes key = item.key;
        for (const auto& [abbreviation, full] : kInlineKeys)
            if (as_text(key) == abbreviation) key = to_bytes(full);
        dictionary_insert(dict, std::move(key), item.value);
    }
    return std::make_shared<const PdfObject>(std::move(dict));
}

}  // namespace

// Made at the first call, so a run that never asks for it allocates none.
ImageCache& Interpreter::images() {
    if (!context_.cache.images) context_.cache.images = std::make_shared<ImageCache>();
    return *context_.cache.images;
}

// The work counter is shared by the images this interpreter decodes, while the flag for a single
// image's own bound is cleared first, so that afterwards it speaks of this image alone. A failure
// is warned about here; callers only have to stop.
std::optional<ImageSamples> Interpreter::image_samples(const EncodedImage& image, ImageDecodeRequest request) {
    request.jbig2_work = &jbig2_work_;
    jbig2_work_.own_bound_reached = false;
    auto samples = decode_image_samples(context_.source, image, request);
    if (!samples) {
        warn(WarningKind::ContentIncomplete, "image not drawn: " + pdf_error_message(samples.error()));
        return std::nullopt;
    }
    return std::move(*samples);
}

std::shared_ptr<const ImageSamples> Interpreter::picture_samples(const EncodedImage& image, std::optional<std::uint64_t> object, ImageDecodeRequest request) {
    // The key below is built from the reduction decoded_reduction gives for this image, not from
    // the wanted one, so requests that come to the same decoded size share a key. The wanted one
    // is still passed to the lookup.
    const std::uint32_t wanted = request.reduction;
    request.reduction = decoded_reduction(image.dict, wanted);
    const auto decoded = [&]() -> std::shared_ptr<const ImageSamples> {
        auto samples = image_samples(image, request);
        // Remembered by object for the whole context, so that paint_image can refuse the image at
        // once the next time instead of repeating the work. Inline images have no object to
        // remember them by.
        if (!samples && object && jbig2_work_.own_bound_reached) context_.cache.images_past_work_bound.insert(*object);
        return samples ? std::make_shared<const ImageSamples>(std::move(*samples)) : nullptr;
    };
    // Only there do the data's address and size name the same inline image all through the run.
    if (!object && !running_held_stream_) return decoded();
    // An XObject is known by its object key alone, an inline image by the address and size of its
    // data. The request's remaining fields are part of the key because they change what the
    // decoder returns.
    const PageSamplesKey key{object, object ? nullptr : image.raw.data(), object ? 0 : image.raw.size(), request.reduction, request.components,
                             request.bits, request.keep_alpha, request.space_given, request.indexed};
    if (auto found = page_samples_.find(key, wanted)) return std::move(*found);
    // An inline image of a held stream is drawn again with it; an XObject is decoded as rows
    // until it is drawn a second time.
    if (!object || page_samples_.streamed(key)) request.rows_on_demand = false;
    auto samples = decoded();
    page_samples_.keep(key, samples);
    return samples;
}

// Null stands for a mask that is no stream, has no usable size or depth, or fails to decode. The
// caller then adds no alpha and still draws the image.
std::shared_ptr<const ImageSamples> Interpreter::mask_samples(const ObjectRef& dict, std::string_view key, std::uint32_t reduction) {
    const auto mask = entry(context_.source, dict, key);
    const auto* stream = mask ? mask->as<PdfStream>() : nullptr;
    const auto width = side_entry(context_.source, mask, "Width"), height = side_entry(context_.source, mask, "Height");
    if (!stream || !width || !height) return nullptr;
    ImageDecodeRequest request;
    request.width = *width;
    request.height = *height;
    // A stencil mask has one bit per sample whatever its dictionary says; other masks default to
    // eight.
    request.bits = flag_entry(context_.source, mask, "ImageMask") ? 1 : static_cast<int>(integer_of(entry(context_.source, mask, "BitsPerComponent").get()).value_or(8));
    if (request.bits < 1 || request.bits > 16) return nullptr;
    request.reduction = reduction;
    request.limit = context_.settings.decode_limit;
    request.cancel = context_.settings.cancel_flag.get();
    return picture_samples({mask, stream->raw_data()}, object_key(unresolved_entry(dict, key)), request);
}

// Settles the size of the grid and the colour space first, since these make up the cache key, and
// only then decodes. The samples are combined with their alpha into a raster, which is either
// drawn row by row or built whole, cached and drawn. An image that cannot be drawn returns early
// and leaves the state as it was.
void Interpreter::paint_image(const ObjectRef& dict, ByteSpan raw, std::optional<std::uint64_t> object, const ObjectRef& resources) {
    const auto& source = context_.source;
    const auto width = side_entry(source, dict, "Width"), height = side_entry(source, dict, "Height");
    if (!width || !height || halted()) return;
    const bool stencil = flag_entry(source, dict, "ImageMask");
    std::optional<Paint> stencil_paint;
    if (stencil && !draw_pending_tiles()) return;
    // A stencil has no colours of its own, so without a fill paint there is nothing to draw.
    if (stencil && !(stencil_paint = paint_of(state().fill, state().fill_alpha))) return;
    const Matrix unit_to_device = concat(state().ctm, context_.device.page_to_device());
    // Lengths in device pixels of the unit square's two sides once placed, which also holds for
    // rotated images: a = 300 and b = 400 give 500 across. An image flattened to no area is
    // dropped below.
    const double across = std::hypot(unit_to_device.a, unit_to_device.b), down = std::hypot(unit_to_device.c, unit_to_device.d);
    if (!std::isfinite(across) || !std::isfinite(down) || across * down == 0) return;

    const auto smask = stencil ? nullptr : entry(source, dict, "SMask");
    const auto mask = stencil ? nullptr : entry(source, dict, "Mask");
    // A soft mask goes before a mask. A Mask entry that is an array holds colour key ranges and no
    // samples, so it has no say in the grid.
    const ObjectRef alpha_dict = smask && smask->as<PdfStream>() ? smask : mask && mask->as<PdfStream>() ? mask : nullptr;
    // The grid follows the finer of image and mask: an image 100 samples wide under a mask 1000
    // wide may get up to 1000 columns, so that the mask's edges stay sharp.
    std::uint32_t most_w = *width, most_h = *height;
    if (alpha_dict) {
        most_w = std::max(most_w, side_entry(source, alpha_dict, "Width").value_or(1));
        most_h = std::max(most_h, side_entry(source, alpha_dict, "Height").value_or(1));
    }
    const std::uint32_t grid_w = grid_side(most_w, across), grid_h = grid_side(most_h, down);
    // The smaller quotient wins, so that neither side is decoded coarser than the grid: 4000 by
    // 3000 samples on a grid of 800 by 1000 give 5 and 3, hence 3. A mask finer than the image can
    // make a quotient 0, which is raised to 1.
    const auto reduction = std::max<std::uint32_t>(1, std::min(*width / grid_w, *height / grid_h));
    const Matrix& ctm = state().ctm;
    const bool interpolate = flag_entry(source, dict, "Interpolate");
    // A grid with more pixels than the device shows of it is made as it is drawn, a few rows at a
    // time, and not kept.
    const bool made_as_drawn = static_cast<double>(grid_w) * grid_h > across * down;

    // The colour space first: named in the resources, it is looked up where the image is drawn and
    // keys what is kept of the image with the object.
    ImageColor color;
    bool space_looked_up = false;
    const auto space_entry = stencil ? nullptr : entry(source, dict, "ColorSpace");
    color.space = space_entry ? load_color_space(source, colors(), unresolved_entry(dict, "ColorSpace"), resources, context_.settings.decode_limit,
                                                 &space_looked_up)
                              : nullptr;
    // A space that is named but cannot be loaded stops the image. One that is absent does not: the
    // data's own colour is used further down.
    if (space_entry && !color.space) return;
    const auto origin = object ? std::optional<ImageOrigin>(ImageOrigin{*object, space_looked_up ? color.space : nullptr}) : std::nullopt;
    // Without an object there is no key, so an inline image is neither looked up in this cache nor
    // added to it.
    const std::optional<ImageKey> key = origin ? std::optional<ImageKey>(ImageKey{origin->object, grid_w, grid_h, origin->space}) : std::nullopt;
    // Alpha, blend mode and stencil paint are applied while drawing, so one cached raster serves
    // under different states.
    if (const auto cached = key ? images().find(*key) : nullptr) {
        if (stencil) context_.device.fill_image_mask(*cached, ctm, *stencil_paint);
        else context_.device.draw_image(*cached, ctm, state().fill_alpha, state().blend);
        return;
    }
    // Comes after the cache lookup, so a raster that was already made is still drawn.
    if (object && context_.cache.images_past_work_bound.contains(*object)) {
        warn(WarningKind::ContentIncomplete, "image not drawn: decoding it took more work than an image may");
        return;
    }

    ImageDecodeRequest request;
    request.width = *width;
    request.height = *height;
    request.reduction = reduction;
    request.limit = context_.settings.decode_limit;
    request.cancel = context_.settings.cancel_flag.get();
    const auto decode = number_array(source, entry(source, dict, "Decode"));
    RasterImage raster;
    if (stencil) {
        request.bits = 1;
        const auto samples = picture_samples({dict, raw}, object, request);
        if (!samples) return;
        // Decoded 0 paints: [0 1] paints the 0 samples, [1 0] the 1 samples.
        const bool inverted = decode && decode->size() == 2 && (*decode)[0] > (*decode)[1];
        // The two numbers are the coverage given to the lowest and the highest sample, here 1 and
        // 0 unless Decode turns them round.
        const AlphaSource alpha{samples.get(), inverted ? 0.0 : 1.0, inverted ? 1.0 : 0.0, std::nullopt};
        if (made_as_drawn) {
            RasterImage rows = alpha_image_rows(alpha, grid_w, grid_h, request.cancel);
            rows.interpolate = interpolate;
            rows.origin = origin;
            // Rows that could not be set up draw nothing. Such a raster is not cached, as its
            // pixels exist only while it is drawn.
            if (rows.rows) context_.device.fill_image_mask(rows, ctm, *stencil_paint);
            return;
        }
        raster = alpha_image(alpha, grid_w, grid_h, request.cancel);
    } else {
        // Without a space the count of components is only a placeholder until the decoded samples
        // bring their own.
        request.components = color.space ? static_cast<int>(color.space->components) : 1;
        request.bits = static_cast<int>(integer_of(entry(source, dict, "BitsPerComponent").get()).value_or(8));
        if (request.bits < 1 || request.bits > 16) return;
        request.keep_alpha = integer_of(entry(source, dict, "SMaskInData").get()).value_or(0) > 0;
        request.space_given = color.space != nullptr;
        request.indexed = color.space && color.space->family == ColorFamily::Indexed;
        request.rows_on_demand = true;  // read once, below
        const auto samples = picture_samples({dict, raw}, object, request);
        if (!samples) return;
        // Without a space of its own (JPEG 2000), or when the data disagrees with it, the
        // data's own colour counts.
        if (!color.space || color.space->components != static_cast<std::size_t>(samples->components)) {
            // A profile in the data is tried first; if it gives no usable space, the count of
            // components picks gray, RGB or CMYK. Any other count leaves the image undrawn.
            if (!samples->icc_profile.empty())
                if (auto icc = colors().icc_transform(samples->icc_profile, static_cast<std::size_t>(samples->components))) {
                    auto space = std::make_shared<ColorSpace>();
                    space->family = ColorFamily::Icc;
                    space->components = static_cast<std::size_t>(samples->components);
                    space->icc = std::move(icc);
                    color.space = std::move(space);
                }
            if (!color.space || color.space->components != static_cast<std::size_t>(samples->components))
                color.space = samples->components == 1 ? device_gray() : samples->components == 3 ? device_rgb() : samples->components == 4 ? device_cmyk() : nullptr;
            if (!color.space) return;
        }
        // Decode needs two numbers per component, six for RGB; an array of another length is
        // ignored.
        if (decode && decode->size() == 2 * color.space->components) color.decode = *decode;
        std::vector<AlphaSource> alphas;
        std::shared_ptr<const ImageSamples> alpha_samples;
        // One source of transparency is used, in this order: the soft mask, alpha inside the data,
        // a mask stream, colour key ranges. A soft mask stream that fails to decode does not fall
        // through to the later ones.
        if (smask && smask->as<PdfStream>()) {
            if ((alpha_samples = mask_samples(dict, "SMask", reduction))) {
                const auto d = number_array(source, entry(source, smask, "Decode"));
                AlphaSource alpha{alpha_samples.get(), d && d->size() == 2 ? (*d)[0] : 0.0, d && d->size() == 2 ? (*d)[1] : 1.0, std::nullopt};
                if (const auto matte = number_array(source, entry(source, smask, "Matte")); matte && matte->size() == color.space->components)
                    alpha.matte = to_rgb(*color.space, *matte);
                alphas.push_back(alpha);
            }
        } else if (!samples->alpha.empty()) {
            // Alpha from the data is wrapped as a one-component image of eight bits, so that it
            // goes through the same code as a separate mask.
            alpha_samples = std::make_shared<const ImageSamples>(ImageSamples{samples->width, samples->height, 1, 8, samples->alpha, {}, {}, false, nullptr});
            alphas.push_back(AlphaSource{alpha_samples.get(), 0, 1, std::nullopt});
        } else if (mask && mask->as<PdfStream>()) {
            if ((alpha_samples = mask_samples(dict, "Mask", reduction))) {
                const auto d = number_array(source, entry(source, mask, "Decode"));
                const bool inverted = d && d->size() == 2 && (*d)[0] > (*d)[1];
                // A stencil mask's decoded 1 masks the image out; a mask not marked as one is
                // read as coverage, its decoded 1 showing the image.
                const bool one_shows = flag_entry(source, mask, "ImageMask") == inverted;
                alphas.push_back(AlphaSource{alpha_samples.get(), one_shows ? 0.0 : 1.0, one_shows ? 1.0 : 0.0, std::nullopt});
            }
        } else if (const auto key_ranges = number_array(source, mask); key_ranges && key_ranges->size() == 2 * color.space->components) {
            // Each pair is the lowest and highest sample value masked out for one component.
            // Negative bounds are raised to 0 before the conversion to unsigned.
            for (std::size_t i = 0; i + 1 < key_ranges->size(); i += 2)
                color.color_key.emplace_back(static_cast<std::uint32_t>(std::max(0.0, (*key_ranges)[i])),
                                             static_cast<std::uint32_t>(std::max(0.0, (*key_ranges)[i + 1])));
        }
        // An image's own soft mask takes the place of the one in the graphics state.
        const bool own_soft_mask = smask && smask->as<PdfStream>();
        if (made_as_drawn) {
            // The samples, colour and alphas are locals that live until draw_image returns, which
            // covers the time the rows are made.
            RasterImage rows = color_image_rows(*samples, color, alphas, grid_w, grid_h, request.cancel);
            rows.interpolate = interpolate;
            rows.own_soft_mask = own_soft_mask;
            rows.origin = origin;
            if (rows.rows) context_.device.draw_image(rows, ctm, state().fill_alpha, state().blend);
            return;
        }
        raster = color_image(*samples, color, alphas, grid_w, grid_h, request.cancel);
        raster.own_soft_mask = own_soft_mask;
    }
    if (raster.pixels.empty()) return;
    raster.interpolate = interpolate;
    raster.origin = origin;
    const auto shared = std::make_shared<const RasterImage>(std::move(raster));
    // Only a raster with pixels gets this far, so a failed or empty one is never cached.
    if (key) images().add(*key, shared);
    if (stencil) context_.device.fill_image_mask(*shared, ctm, *stencil_paint);
    else context_.device.draw_image(*shared, ctm, state().fill_alpha, state().blend);
}

void Interpreter::paint_inline_image(const ContentOperation& op, const ObjectRef& resources) {
    // Having no object, the image can be recognised again only by its data's address, and then
    // only inside a held stream.
    paint_image(spelt_out(op.inline_image), op.inline_data, std::nullopt, resources);
}

}  // namespace weft
