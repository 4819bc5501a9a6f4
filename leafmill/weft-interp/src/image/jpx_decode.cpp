/*
 * Turns JPEG 2000 data held in memory into interleaved 8-bit samples through OpenJPEG. The
 * declared size is held against the limit before OpenJPEG sees the data; its stream then pulls
 * bytes through the read, skip and seek callbacks, which share one position. Once the header is
 * read, the reduction is cut to the levels present and the size checked again, and only then is
 * the codestream decoded. The decoded planes are sorted into colour and alpha and brought to bytes
 * on one grid; sYCC is converted after that, as it needs three finished bytes per pixel.
 */
#include "image/jpx_decode.hpp"

#include "image/jpx_header.hpp"

#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace weft {
namespace {

// OpenJPEG copies the data through a buffer of this size; large reads go past it, so a buffer
// smaller than its default megabyte costs nothing but spares new memory on every decode.
constexpr OPJ_SIZE_T kStreamChunk = 64 * 1024;

// The callbacks keep `position` at or below `data.size()`, so the bytes left can be had by
// subtraction without wrapping.
struct MemoryReader {
    ByteSpan data;
    std::size_t position = 0;
};

// OpenJPEG takes -1, not 0, as the end of the stream. A read that runs over the end gives the
// bytes there are, and the next one gives -1.
OPJ_SIZE_T read_bytes(void* buffer, OPJ_SIZE_T count, void* user) {
    auto& reader = *static_cast<MemoryReader*>(user);
    const std::size_t n = std::min<std::size_t>(count, reader.data.size() - reader.position);
    if (n == 0) return static_cast<OPJ_SIZE_T>(-1);
    std::memcpy(buffer, reader.data.data() + reader.position, n);
    reader.position += n;
    return n;
}

// A skip past the end stops at the end and returns the shorter distance really moved; backward
// skips are refused.
OPJ_OFF_T skip_bytes(OPJ_OFF_T count, void* user) {
    auto& reader = *static_cast<MemoryReader*>(user);
    if (count < 0) return -1;
    const auto n = std::min<std::size_t>(static_cast<std::size_t>(count), reader.data.size() - reader.position);
    reader.position += n;
    return static_cast<OPJ_OFF_T>(n);
}

// The position just past the last byte is allowed: a read from there reports the end.
OPJ_BOOL seek_to(OPJ_OFF_T position, void* user) {
    auto& reader = *static_cast<MemoryReader*>(user);
    if (position < 0 || static_cast<std::uint64_t>(position) > reader.data.size()) return OPJ_FALSE;
    reader.position = static_cast<std::size_t>(position);
    return OPJ_TRUE;
}

// Drops OpenJPEG's messages; failures are taken from what its calls return.
void quiet(const char*, void*) {}

struct CodecDeleter {
    void operator()(opj_codec_t* codec) const { opj_destroy_codec(codec); }
};
struct StreamDeleter {
    void operator()(opj_stream_t* stream) const { opj_stream_destroy(stream); }
};
struct ImageDeleter {
    void operator()(opj_image_t* image) const { opj_image_destroy(image); }
};

// The SOC marker followed by SIZ. Data that starts otherwise goes to the JP2 decoder.
bool is_codestream(ByteSpan data) { return data.size() >= 4 && data[0] == 0xFF && data[1] == 0x4F && data[2] == 0xFF && data[3] == 0x51; }

// A component's samples as bytes: its precision and sign are read once, not for every sample.
// An index counts entries of a table at any precision: it is only clamped.
class ToByte {
public:
    // Precision is held to 1 to 31 so that the shifts by it stay defined.
    ToByte(const opj_image_comp_t& comp, bool index) : ToByte(static_cast<int>(std::clamp<OPJ_UINT32>(comp.prec, 1, 31)), comp.sgnd != 0, index) {}

    std::uint8_t operator()(OPJ_INT32 value) const {
        // The offset moves signed samples to start at 0: at 12 bits signed, -2048 becomes 0 and
        // 2047 becomes 4095, which the shift by 4 turns into 255. Fewer bits are stretched to the
        // full range instead: at 4 bits, 7 becomes 7 * 255 / 15 = 119.
        std::int64_t v = value + offset_;
        if (precision_ > 8) v >>= precision_ - 8;
        else if (precision_ < 8) v = v * 255 / ((std::int64_t{1} << precision_) - 1);
        return static_cast<std::uint8_t>(std::clamp<std::int64_t>(v, 0, 255));
    }

private:
    // The offset comes from the component's real precision even for an index, whose stored
    // precision of 8 only turns scaling off.
    ToByte(int precision, bool sgnd, bool index) : precision_(index ? 8 : precision), offset_(sgnd ? std::int64_t{1} << (precision - 1) : 0) {}

    int precision_;  // 8 for an index, which is then taken as it is
    std::int64_t offset_;
};

// Half is added before the cast cuts the fraction, so 99.6 gives 100; the clamp keeps the cast
// within a byte.
std::uint8_t clamp_byte(double v) { return static_cast<std::uint8_t>(std::clamp(v + 0.5, 0.0, 255.0)); }

// Works in place on three bytes per pixel, so the three are read before the first is written.
// Chroma is centred on 128: 100, 128, 228 gives red 240, green 29 and blue 100.
void sycc_to_rgb(Bytes& data) {
    for (std::size_t i = 0; i + 2 < data.size(); i += 3) {
        const double y = data[i], cb = data[i + 1] - 128.0, cr = data[i + 2] - 128.0;
        data[i] = clamp_byte(y + 1.402 * cr);
        data[i + 1] = clamp_byte(y - 0.344136 * cb - 0.714136 * cr);
        data[i + 2] = clamp_byte(y + 1.772 * cb);
    }
}

PdfError jpx_error(const char* what) { return PdfError::decode(std::string("JPEG 2000 data could not be decoded: ") + what); }

}  // namespace

// The result may be larger than `request.reduce` asks for when the codestream has fewer levels, so
// callers must go by the returned width and height. Samples come whole in `data`; a failed decode
// gives an error and no partial image.
PdfResult<ImageSamples> jpx_decode(ByteSpan data, const JpxRequest& request) {
    // OpenJPEG allocates for every tile and component while it reads the header: the declared
    // sizes are checked first.
    const auto declared = read_jpx_declared_size(data);
    if (!declared) return pdf_fail(jpx_error("header"));
    const int requested_reduce = std::clamp(request.reduce, 0, 31);
    // Sides round up, as the decoder's do: 1001 samples at a reduction of 2 make (1001 + 3) >> 2 =
    // 251.
    const std::uint64_t reduced_w = (declared->width + (std::uint64_t{1} << requested_reduce) - 1) >> requested_reduce;
    const std::uint64_t reduced_h = (declared->height + (std::uint64_t{1} << requested_reduce) - 1) >> requested_reduce;
    // Dividing the limit avoids a product that could wrap. The divisors are not zero: the header
    // reader refuses empty images and zero components, and rounding up keeps each side at 1 or
    // more.
    if (reduced_w > request.limit / declared->components / reduced_h ||
        declared->tiles > request.limit / kJpxBytesPerTileComponent / declared->components)
        return pdf_fail(PdfError::decode("JPEG 2000 image exceeds the decode limit"));
    // Declared before the stream, which holds a pointer to it, so that it is destroyed after the
    // stream.
    MemoryReader reader{data};
    const std::unique_ptr<opj_codec_t, CodecDeleter> codec(opj_create_decompress(is_codestream(data) ? OPJ_CODEC_J2K : OPJ_CODEC_JP2));
    const std::unique_ptr<opj_stream_t, StreamDeleter> stream(opj_stream_create(kStreamChunk, OPJ_TRUE));
    if (!codec || !stream) return pdf_fail(jpx_error("no decoder"));
    opj_set_info_handler(codec.get(), quiet, nullptr);
    opj_set_warning_handler(codec.get(), quiet, nullptr);
    opj_set_error_handler(codec.get(), quiet, nullptr);
    opj_stream_set_user_data(stream.get(), &reader, nullptr);
    opj_stream_set_user_data_length(stream.get(), data.size());
    opj_stream_set_read_function(stream.get(), read_bytes);
    opj_stream_set_skip_function(stream.get(), skip_bytes);
    opj_stream_set_seek_function(stream.get(), seek_to);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    // The decoder applies a palette with the rest of the data's colour information, or none of it.
    if (request.space_given && jp2_has_palette(data)) parameters.flags |= OPJ_DPARAMETERS_IGNORE_PCLR_CMAP_CDEF_FLAG;
    if (!opj_setup_decoder(codec.get(), &parameters)) return pdf_fail(jpx_error("setup"));
    opj_image_t* header = nullptr;
    if (!opj_read_header(stream.get(), codec.get(), &header)) {
        // A failed read may still have made an image, which no owner holds yet.
        opj_image_destroy(header);
        return pdf_fail(jpx_error("header"));
    }
    const std::unique_ptr<opj_image_t, ImageDeleter> image(header);
    // The corners are unsigned: without this check the subtractions below could wrap to huge
    // sizes.
    if (image->numcomps == 0 || image->x1 <= image->x0 || image->y1 <= image->y0) return pdf_fail(jpx_error("empty image"));
    // The levels the codestream has are known now: the size is checked again at the reduction it allows.
    int reduce = std::max(request.reduce, 0);
    if (opj_codestream_info_v2_t* info = opj_get_cstr_info(codec.get())) {
        // The count includes full size, so 6 resolutions allow a reduction of 5 at most.
        if (info->m_default_tile_info.tccp_info) reduce = std::min<int>(reduce, static_cast<int>(info->m_default_tile_info.tccp_info[0].numresolutions) - 1);
        opj_destroy_cstr_info(&info);
    }
    reduce = std::max(reduce, 0);
    const std::uint64_t full_w = (std::uint64_t{image->x1 - image->x0} + (1u << reduce) - 1) >> reduce;
    const std::uint64_t full_h = (std::uint64_t{image->y1 - image->y0} + (1u << reduce) - 1) >> reduce;
    if (full_w * full_h * image->numcomps > request.limit || full_w > 0xFFFFFFFu || full_h > 0xFFFFFFFu)
        return pdf_fail(PdfError::decode("JPEG 2000 image exceeds the decode limit"));
    // Has to come before `opj_decode`, which makes the planes at this reduction.
    if (reduce > 0 && !opj_set_decoded_resolution_factor(codec.get(), static_cast<OPJ_UINT32>(reduce))) return pdf_fail(jpx_error("reduction"));
    if (!opj_decode(codec.get(), stream.get(), image.get())) return pdf_fail(jpx_error("codestream"));
    opj_end_decompress(codec.get(), stream.get());

    // These point into `image`, which must outlive them.
    std::vector<const opj_image_comp_t*> colour;
    const opj_image_comp_t* alpha = nullptr;
    for (OPJ_UINT32 i = 0; i < image->numcomps; ++i) {
        const auto& comp = image->comps[i];
        // `sample` divides by dx and dy and subtracts 1 from w and h, so zeros must not get
        // through.
        if (!comp.data || comp.w == 0 || comp.h == 0 || comp.dx == 0 || comp.dy == 0) return pdf_fail(jpx_error("empty component"));
        // The first alpha component is the one used; later ones are dropped, not taken for colour.
        if (comp.alpha) alpha = alpha ? alpha : &comp;
        else colour.push_back(&comp);
    }
    // A component past those the colour space names is alpha even when no box says so.
    const std::size_t named = image->color_space == OPJ_CLRSPC_GRAY ? 1
                              : image->color_space == OPJ_CLRSPC_SRGB || image->color_space == OPJ_CLRSPC_SYCC ? 3
                              : image->color_space == OPJ_CLRSPC_CMYK ? 4 : 0;
    // sRGB with four components and none marked alpha: the fourth, colour[3], becomes alpha. It is
    // picked before the resize cuts it off. An unnamed space (0) keeps all its components as
    // colour.
    if (named && colour.size() > named) {
        if (!alpha) alpha = colour[named];
        colour.resize(named);
    }
    if (colour.empty()) return pdf_fail(jpx_error("no colour component"));
    // Components sampled more coarsely than the finest are spread over its grid.
    OPJ_UINT32 min_dx = colour[0]->dx, min_dy = colour[0]->dy;
    for (const auto* comp : colour) min_dx = std::min(min_dx, comp->dx), min_dy = std::min(min_dy, comp->dy);
    std::uint64_t width = 0, height = 0;
    for (const auto* comp : colour) {
        // Luma 101 wide beside chroma 51 wide at twice the spacing gives 51 * 2 = 102 columns;
        // `sample` repeats luma's last column to fill the extra one.
        width = std::max<std::uint64_t>(width, std::uint64_t{comp->w} * (comp->dx / min_dx));
        height = std::max<std::uint64_t>(height, std::uint64_t{comp->h} * (comp->dy / min_dy));
    }
    const std::size_t n = colour.size();
    // The grid can come out larger than the one checked before decoding, through that rounding.
    if (width * height * (n + (alpha != nullptr)) > request.limit) return pdf_fail(PdfError::decode("JPEG 2000 image exceeds the decode limit"));
    ImageSamples samples;
    samples.width = static_cast<std::uint32_t>(width);
    samples.height = static_cast<std::uint32_t>(height);
    samples.components = static_cast<int>(n);
    samples.bits = 8;
    samples.data.resize(width * height * n);
    // Takes the covering sample without interpolation: at twice the finest spacing, columns 4 and
    // 5 both read sample 2. The clamp holds reads inside planes that end before the grid does.
    const auto sample = [&](const opj_image_comp_t& comp, const ToByte& to_byte, std::uint64_t x, std::uint64_t y) {
        const std::uint64_t cx = std::min<std::uint64_t>(x * min_dx / comp.dx, comp.w - 1);
        const std::uint64_t cy = std::min<std::uint64_t>(y * min_dy / comp.dy, comp.h - 1);
        return to_byte(comp.data[cy * comp.w + cx]);
    };
    for (std::size_t c = 0; c < n; ++c) {
        const auto& comp = *colour[c];
        const ToByte to_byte(comp, request.indexed);
        if (comp.dx == min_dx && comp.dy == min_dy && comp.w == width && comp.h == height) {
            // On the finest grid: sample for sample.
            for (std::uint64_t i = 0; i < width * height; ++i) samples.data[i * n + c] = to_byte(comp.data[i]);
            continue;
        }
        for (std::uint64_t y = 0; y < height; ++y)
            for (std::uint64_t x = 0; x < width; ++x) samples.data[(y * width + x) * n + c] = sample(comp, to_byte, x, y);
    }
    if (image->color_space == OPJ_CLRSPC_SYCC && n == 3) sycc_to_rgb(samples.data);
    if (alpha && request.keep_alpha) {
        // Laid on the colour grid, one byte per pixel. Alpha is scaled as coverage even when the
        // colour samples are indices.
        samples.alpha.resize(width * height);
        const ToByte to_byte(*alpha, false);
        for (std::uint64_t y = 0; y < height; ++y)
            for (std::uint64_t x = 0; x < width; ++x) samples.alpha[y * width + x] = sample(*alpha, to_byte, x, y);
    }
    // Copied, since the image frees its buffer on return.
    if (image->icc_profile_buf && image->icc_profile_len > 0)
        samples.icc_profile.assign(image->icc_profile_buf, image->icc_profile_buf + image->icc_profile_len);
    return samples;
}

}  // namespace weft
