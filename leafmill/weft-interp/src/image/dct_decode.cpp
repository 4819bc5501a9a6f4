#include "image/dct_decode.hpp"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <jpeglib.h>

namespace weft {
namespace {

// libjpeg's default error handler ends the process; ours jumps back to the decoding call.
struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    int warnings;
};

void on_error(j_common_ptr info) {
    std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}

void on_message(j_common_ptr info, int level) {
    if (level < 0) ++reinterpret_cast<ErrorManager*>(info->err)->warnings;
}

enum class DctStatus { Ok, Unreadable, OverLimit, Cancelled };

// Plain data only: nothing with a destructor may live across the jump.
struct DctRaw {
    unsigned char* pixels;
    std::uint32_t width, height, rows_done;
    int components;
    bool damaged;
    DctStatus status;
};

void decode_raw(const unsigned char* data, std::size_t size, const DctRequest* request, DctRaw* out) {
    jpeg_decompress_struct info;
    ErrorManager errors;
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = on_error;
    errors.base.emit_message = on_message;
    errors.warnings = 0;
    if (setjmp(errors.jump)) {
        // Rows decoded before the damage are kept.
        if (out->rows_done == 0 && out->status == DctStatus::Ok) out->status = DctStatus::Unreadable;
        out->damaged = true;
        jpeg_destroy_decompress(&info);
        return;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&info, TRUE);
    const int components = info.num_components;
    if (components == 1) {
        info.out_color_space = JCS_GRAYSCALE;
    } else if (components == 3) {
        info.out_color_space = JCS_RGB;
        if (request->color_transform == 0) info.jpeg_color_space = JCS_RGB;
        if (request->color_transform == 1) info.jpeg_color_space = JCS_YCbCr;
    } else if (components == 4) {
        info.out_color_space = JCS_CMYK;
        if (request->color_transform == 0) info.jpeg_color_space = JCS_CMYK;
        if (request->color_transform == 1) info.jpeg_color_space = JCS_YCCK;
    } else {
        out->status = DctStatus::Unreadable;
        jpeg_destroy_decompress(&info);
        return;
    }
    info.scale_num = 1;
    info.scale_denom = static_cast<unsigned>(request->scale_denominator);
    jpeg_calc_output_dimensions(&info);
    const std::uint64_t row = std::uint64_t{info.output_width} * static_cast<std::uint64_t>(components);
    if (info.output_width == 0 || info.output_height == 0 || row * info.output_height > request->limit) {
        out->status = DctStatus::OverLimit;
        jpeg_destroy_decompress(&info);
        return;
    }
    out->pixels = static_cast<unsigned char*>(std::calloc(row * info.output_height, 1));
    if (!out->pixels) {
        out->status = DctStatus::OverLimit;
        jpeg_destroy_decompress(&info);
        return;
    }
    out->width = info.output_width;
    out->height = info.output_height;
    out->components = components;
    jpeg_start_decompress(&info);
    while (info.output_scanline < info.output_height) {
        if (request->cancel && request->cancel->load(std::memory_order_relaxed)) {
            out->status = DctStatus::Cancelled;
            break;
        }
        JSAMPROW rows[1] = {out->pixels + row * info.output_scanline};
        if (jpeg_read_scanlines(&info, rows, 1) != 1) break;
        out->rows_done = info.output_scanline;
    }
    out->damaged = errors.warnings > 0 || out->rows_done < out->height;
    jpeg_abort_decompress(&info);
    jpeg_destroy_decompress(&info);
}

}  // namespace

PdfResult<ImageSamples> dct_decode(ByteSpan data, const DctRequest& request) {
    DctRaw raw{};
    raw.status = DctStatus::Ok;
    if (request.scale_denominator == 1 || request.scale_denominator == 2 || request.scale_denominator == 4 || request.scale_denominator == 8)
        decode_raw(data.data(), data.size(), &request, &raw);
    else
        raw.status = DctStatus::Unreadable;
    const std::unique_ptr<unsigned char, decltype(&std::free)> owned(raw.pixels, &std::free);
    switch (raw.status) {
        case DctStatus::Unreadable: return pdf_fail(PdfError::decode("JPEG data could not be decoded"));
        case DctStatus::OverLimit: return pdf_fail(PdfError::decode("JPEG image exceeds the decode limit"));
        case DctStatus::Cancelled: return pdf_fail(PdfError::decode("JPEG decoding was cancelled"));
        case DctStatus::Ok: break;
    }
    ImageSamples samples;
    samples.width = raw.width;
    samples.height = raw.height;
    samples.components = raw.components;
    samples.bits = 8;
    samples.damaged = raw.damaged;
    const std::size_t size = samples.row_bytes() * raw.height;
    samples.data.assign(raw.pixels, raw.pixels + size);
    return samples;
}

}  // namespace weft
