/*
 * Turns an encoded image into samples by splitting its filter list in two: a trailing image filter
 * picks the decoder, and the steps before it run as general byte filters. Without an image filter,
 * the general output is itself the samples, laid out by the size, components and bits in the
 * request. The reduction is rounded by one shared helper, so the level reported to callers and the
 * level used for decoding agree. Failures come back as errors, while data that is merely short or
 * partly decoded comes back marked as damaged.
 */
#include "image/image_decode.hpp"

#include <algorithm>
#include <bit>

#include "filters/filter_chain.hpp"
#include "filters/jbig2_image.hpp"
#include "image/dct_decode.hpp"
#include "image/jpx_decode.hpp"
#include "weft-stream-codecs/ccitt.hpp"

namespace weft {
namespace {

bool is_image_filter(FilterKind kind) {
    return kind == FilterKind::DCTDecode || kind == FilterKind::JPXDecode || kind == FilterKind::JBIG2Decode ||
           kind == FilterKind::CCITTFaxDecode;
}

// The parameters dictionary of the last filter, references followed.
ObjectRef last_parameters(const ObjectSource& source, const ObjectRef& dict) {
    auto parms = entry(source, dict, "DecodeParms");
    // An array holds one entry per filter, so its last entry belongs to the last filter; an empty
    // array leaves no parameters.
    if (const auto* array = parms ? parms->as<PdfArray>() : nullptr)
        parms = array->empty() ? nullptr : resolve(source, alias(parms, array->back()));
    // Anything but a dictionary becomes null, which the two readers below take as "use every
    // fallback".
    return dictionary_of(parms.get()) ? parms : nullptr;
}

std::int64_t integer_parameter(const ObjectSource& source, const ObjectRef& parms, std::string_view key, std::int64_t fallback) {
    return parms ? integer_of(entry(source, parms, key).get()).value_or(fallback) : fallback;
}

bool bool_parameter(const ObjectSource& source, const ObjectRef& parms, std::string_view key, bool fallback) {
    const auto value = parms ? entry(source, parms, key) : nullptr;
    // Reading through a pointer keeps a stored false apart from a missing or non-boolean value;
    // only the latter gives the fallback.
    const auto* flag = value ? value->as<bool>() : nullptr;
    return flag ? *flag : fallback;
}

// The largest power of two up to `most` not above `reduction`.
std::uint32_t power_of_two_within(std::uint32_t reduction, std::uint32_t most) {
    // Starting at 1 means a reduction of 0 or 1 gives 1. For a reduction of 6 with at most 8, the
    // step goes 1, 2, 4 and stops, since 8 is above 6.
    std::uint32_t step = 1;
    while (step * 2 <= most && step * 2 <= reduction) step *= 2;
    return step;
}

std::uint32_t reduction_of(std::optional<FilterKind> image_filter, std::uint32_t reduction) {
    if (image_filter == FilterKind::DCTDecode) return power_of_two_within(reduction, 8);
    if (image_filter == FilterKind::JPXDecode) return power_of_two_within(reduction, 32);
    return 1;
}

// Only the last step counts: an image filter earlier in the list is not picked out here and stays
// among the general steps.
std::optional<FilterKind> last_image_filter(const std::vector<FilterStep>& steps) {
    return !steps.empty() && is_image_filter(steps.back().kind) ? std::optional<FilterKind>(steps.back().kind) : std::nullopt;
}

// One counter per thread, so it needs no locking and decodes on other threads don't show in it.
thread_local std::uint64_t decodes_on_this_thread = 0;

ImageSamples one_bit_samples(std::uint32_t width, std::uint32_t height, Bytes data, bool damaged) {
    ImageSamples samples;
    samples.width = width;
    samples.height = height;
    samples.components = 1;
    samples.bits = 1;
    samples.data = std::move(data);
    samples.damaged = damaged;
    return samples;
}

PdfResult<ImageSamples> ccitt_samples(const ObjectSource& source, const ObjectRef& parms, ByteSpan data, const ImageDecodeRequest& request) {
    CcittParams params;
    params.k = integer_parameter(source, parms, "K", 0);
    params.end_of_line = bool_parameter(source, parms, "EndOfLine", false);
    params.encoded_byte_align = bool_parameter(source, parms, "EncodedByteAlign", false);
    params.columns = integer_parameter(source, parms, "Columns", 1728);
    params.rows = integer_parameter(source, parms, "Rows", 0);
    params.end_of_block = bool_parameter(source, parms, "EndOfBlock", true);
    params.black_is_1 = bool_parameter(source, parms, "BlackIs1", false);
    params.damaged_rows_before_error = integer_parameter(source, parms, "DamagedRowsBeforeError", 0);
    // Checked before decoding, and it also keeps the later cast to 32 bits lossless: columns lie
    // in 1 to 1048576.
    if (params.columns < 1 || params.columns > (1 << 20)) return pdf_fail(PdfError::decode("CCITT columns out of range"));
    // A positive Rows entry wins; the height from the request only fills in when it is absent or
    // not positive.
    if (params.rows <= 0 && request.height > 0) params.rows = request.height;
    CcittResult result = ccitt_decode(data, params, request.limit, request.cancel);
    if (result.rows == 0) return pdf_fail(PdfError::decode("CCITT data could not be decoded"));
    // The width comes from Columns and the height from the rows really decoded, so either can
    // differ from the request. A failure after at least one row keeps those rows and only sets the
    // damaged flag.
    return one_bit_samples(static_cast<std::uint32_t>(params.columns), static_cast<std::uint32_t>(result.rows), std::move(result.step.data),
                           result.step.failure.has_value());
}

PdfResult<ImageSamples> jbig2_samples(const ObjectSource& source, const ObjectRef& dict, const ImageDecodeRequest& request) {
    // An inline image has a bare dictionary, not a stream, and so ends here with an error.
    const auto* stream = dict->as<PdfStream>();
    if (!stream) return pdf_fail(unsupported_filter_error("JBIG2Decode outside a stream"));
    const PdfObject* globals_entry = jbig2_globals_entry(stream->dict);
    const auto globals = globals_entry ? resolve(source, alias(dict, *globals_entry)) : nullptr;
    Jbig2Options options;
    options.limit = request.limit;
    options.cancel = request.cancel;
    options.share = request.jbig2_work;
    auto page = decode_jbig2_image(*stream, globals ? globals->as<PdfStream>() : nullptr, options);
    if (!page) return pdf_fail(page.error());
    return one_bit_samples(page->width, page->height, std::move(page->data), page->damaged);
}

// Samples of the size the request gives, without data yet.
ImageSamples plain_shape(const ImageDecodeRequest& request) {
    ImageSamples samples;
    samples.width = request.width;
    samples.height = request.height;
    samples.components = request.components;
    samples.bits = request.bits;
    return samples;
}

std::uint64_t plain_size(const ImageSamples& samples) { return samples.row_bytes() * samples.height; }

PdfResult<ImageSamples> plain_samples(Bytes data, const ImageDecodeRequest& request) {
    ImageSamples samples = plain_shape(request);
    const std::uint64_t size = plain_size(samples);
    // Tested before the resize below, so that large declared dimensions can't force an allocation
    // beyond the limit.
    if (size == 0 || size > request.limit) return pdf_fail(PdfError::decode("image data exceeds the decode limit"));
    // Short data keeps its rows; the missing ones stay zero.
    samples.damaged = data.size() < size;
    // Also cuts off bytes past the declared size, so the data is exactly rows times row bytes.
    data.resize(size, 0);
    samples.data = std::move(data);
    return samples;
}

}  // namespace

// An unreadable dictionary or filter list gives 1. A request of 12 gives 8 for both DCT and JPEG
// 2000, while 40 gives 8 for DCT and 32 for JPEG 2000.
std::uint32_t decoded_reduction(const ObjectRef& dict, std::uint32_t reduction) {
    const auto* entries = dictionary_of(dict.get());
    if (!entries) return 1;
    const auto steps = dictionary_filter_steps(*entries);
    return steps ? reduction_of(last_image_filter(*steps), reduction) : 1;
}

std::uint64_t image_decodes_on_this_thread() { return decodes_on_this_thread; }

PdfResult<ImageSamples> decode_image_samples(const ObjectSource& source, const EncodedImage& image, const ImageDecodeRequest& request) {
    // Counted before any check, so failed decodes count too.
    ++decodes_on_this_thread;
    const auto* dict = dictionary_of(image.dict.get());
    if (!dict) return pdf_fail(PdfError::decode("image without a dictionary"));
    auto steps = dictionary_filter_steps(*dict);
    if (!steps) return pdf_fail(steps.error());
    const std::optional<FilterKind> image_filter = last_image_filter(*steps);
    // Must come before the emptiness test below, which asks whether general steps remain.
    if (image_filter) steps->pop_back();
    const std::uint32_t reduction = reduction_of(image_filter, request.reduction);
    const std::uint64_t limit = effective_decode_limit(request.limit);
    // Leaves before the general steps run: this decoder is handed the stream object itself, not
    // bytes decoded here.
    if (image_filter == FilterKind::JBIG2Decode) return jbig2_samples(source, image.dict, request);
    // With nothing before it, the image filter reads the stream's own bytes; the JPEG row source
    // alone outlives this call and keeps bytes of its own.
    const bool reads_stream = image_filter && steps->empty() && !(image_filter == FilterKind::DCTDecode && request.rows_on_demand);
    Bytes decoded;
    if (reads_stream) {
        // This path skips the general steps, so the limit is applied to the raw bytes here.
        if (image.raw.size() > limit) return pdf_fail(over_limit_error(limit));
    } else {
        // The expected size is known only for plain samples; with an image filter the output is
        // still encoded, and 0 is passed.
        auto steps_data = decode_steps(*steps, image.raw, limit, image_filter ? 0 : plain_size(plain_shape(request)));
        if (!steps_data) return pdf_fail(steps_data.error());
        decoded = std::move(*steps_data);
    }
    if (!image_filter) return plain_samples(std::move(decoded), request);
    // A view, not a copy: `decoded` must stay untouched while a decoder reads it. The
    // rows-on-demand branch moves `decoded` away and doesn't use the view.
    const ByteSpan data = reads_stream ? image.raw : ByteSpan(decoded);
    const auto parms = last_parameters(source, image.dict);
    switch (*image_filter) {
        case FilterKind::DCTDecode: {
            DctRequest dct;
            dct.color_transform = static_cast<int>(integer_parameter(source, parms, "ColorTransform", -1));
            dct.scale_denominator = static_cast<int>(reduction);
            dct.limit = limit;
            dct.cancel = request.cancel;
            return request.rows_on_demand ? dct_decode_rows(std::move(decoded), dct) : dct_decode(data, dct);
        }
        case FilterKind::JPXDecode: {
            JpxRequest jpx;
            // The reduction is a power of two from 1 to 32, so its trailing zeros are the exact
            // number of halvings: 8 gives 3.
            jpx.reduce = std::countr_zero(reduction);
            jpx.limit = limit;
            jpx.keep_alpha = request.keep_alpha;
            jpx.space_given = request.space_given;
            jpx.indexed = request.indexed;
            return jpx_decode(data, jpx);
        }
        // Only CCITT fax reaches this, as JBIG2 has already returned. A new kind in
        // `is_image_filter` would land here too unless it gets its own case.
        default: return ccitt_samples(source, parms, data, request);
    }
}

}  // namespace weft
