/*
 * Turns a stream whose filter chain ends in JBIG2Decode into 1-bit rows. The steps before the last
 * are decoded first, the globals stream goes through its own chain, and both results reach the
 * page decoder under one clamped limit. A caller gets the globals entry from jbig2_globals_entry
 * and passes in the resolved stream, as nothing here resolves it.
 */
#include "filters/jbig2_image.hpp"

#include <fmt/format.h>

#include "filters/filter_chain.hpp"

namespace weft {

const PdfObject* jbig2_globals_entry(const PdfDictionary& stream_dict) {
    const auto names = filter_names(stream_dict);
    if (!names || names->empty()) return nullptr;
    const auto params = decode_parms_list(stream_dict);
    // Parameters pair with filters by position, so the last name's index picks the entry; a list
    // that is too short, or null there, means no globals.
    const std::size_t last = names->size() - 1;
    if (last >= params.size() || !params[last]) return nullptr;
    return params[last]->get("JBIG2Globals");
}

PdfResult<Jbig2Image> decode_jbig2_image(const PdfStream& stream, const PdfStream* globals,
                                         const Jbig2Options& options) {
    const std::uint64_t limit = effective_decode_limit(options.limit);
    auto steps = stream_filter_steps(stream);
    if (!steps) return pdf_fail(steps.error());
    if (steps->empty() || steps->back().kind != FilterKind::JBIG2Decode)
        return pdf_fail(unsupported_filter_error("a chain that does not end with JBIG2Decode"));
    // decode_steps refuses a JBIG2Decode step as unsupported, so it is given only the steps before
    // it.
    steps->pop_back();
    const auto data = decode_steps(*steps, stream.raw_data(), limit);
    if (!data) return pdf_fail(data.error());
    Bytes global_data;
    if (globals) {
        auto decoded = decode_stream_data(*globals, limit);
        if (!decoded) return pdf_fail(decoded.error());
        global_data = std::move(*decoded);
    }
    Jbig2Options bounded = options;
    bounded.limit = limit;
    Jbig2Page page = jbig2_decode(*data, global_data, bounded);
    switch (page.outcome) {
        case Jbig2Outcome::OverLimit: return pdf_fail(over_limit_error(limit));
        case Jbig2Outcome::Cancelled: return pdf_fail(PdfError::decode("JBIG2 decoding was cancelled"));
        case Jbig2Outcome::NoPage:
            return pdf_fail(PdfError::decode(fmt::format("JBIG2 data could not be decoded: {}", page.message)));
        default: break;
    }
    Jbig2Image image{page.width, page.height, std::move(page.data), page.outcome == Jbig2Outcome::Damaged};
    // JBIG2 writes 1 for black; a 1-bit DeviceGray image reads 0 as black.
    const std::size_t stride = (std::size_t{image.width} + 7) / 8;
    // Width 10 gives a stride of 2 and a mask of 0xC0, keeping the two real pixels in a row's last
    // byte. Inverting also flips the padding bits, so the mask is applied afterwards to leave them
    // 0.
    const auto tail = static_cast<std::uint8_t>(image.width % 8 == 0 ? 0xFF : 0xFF00U >> (image.width % 8));
    for (std::uint8_t& byte : image.data) byte = static_cast<std::uint8_t>(~byte);
    if (stride > 0)
        for (std::size_t end = stride; end <= image.data.size(); end += stride) image.data[end - 1] &= tail;
    return image;
}

}  // namespace weft
