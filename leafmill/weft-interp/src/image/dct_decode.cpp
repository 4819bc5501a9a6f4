#include "image/dct_decode.hpp"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

#include <jpeglib.h>

namespace weft {
namespace {

// libjpeg's default error handler ends the process; ours jumps back to the call into libjpeg
// that failed. Each such call sets the jump itself, and nothing with a destructor lives in it.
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

enum class DctStatus { Ok, Unreadable, OverLimit };

// A decompression in progress, plain data only.
struct DctStream {
    jpeg_decompress_struct info;
    ErrorManager errors;
};

// Reads the header and starts the decompression at the requested scale.
DctStatus open_stream(DctStream* stream, const unsigned char* data, std::size_t size, const DctRequest* request) {
    jpeg_decompress_struct& info = stream->info;
    if (setjmp(stream->errors.jump)) return DctStatus::Unreadable;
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
        return DctStatus::Unreadable;
    }
    info.scale_num = 1;
    info.scale_denom = static_cast<unsigned>(request->scale_denominator);
    jpeg_calc_output_dimensions(&info);
    const std::uint64_t row = std::uint64_t{info.output_width} * static_cast<std::uint64_t>(components);
    if (info.output_width == 0 || info.output_height == 0 || row * info.output_height > request->limit) return DctStatus::OverLimit;
    jpeg_start_decompress(&info);
    return DctStatus::Ok;
}

// The next row into `into`; false when the data is damaged past reading.
bool read_row(DctStream* stream, unsigned char* into) {
    if (setjmp(stream->errors.jump)) return false;
    JSAMPROW rows[1] = {into};
    return jpeg_read_scanlines(&stream->info, rows, 1) == 1;
}

struct StreamCloser {
    void operator()(DctStream* stream) const {
        jpeg_destroy_decompress(&stream->info);
        delete stream;
    }
};

using OpenStream = std::unique_ptr<DctStream, StreamCloser>;

PdfError unreadable() { return PdfError::decode("JPEG data could not be decoded"); }

// The data from its start-of-image marker on: bytes before it (a line end left by the writer)
// would make libjpeg refuse the whole image.
ByteSpan from_start_of_image(ByteSpan data) {
    static constexpr std::uint8_t kStart[] = {0xFF, 0xD8, 0xFF};
    const auto at = std::search(data.begin(), data.end(), std::begin(kStart), std::end(kStart));
    return at == data.end() ? data : data.subspan(static_cast<std::size_t>(at - data.begin()));
}

PdfResult<OpenStream> open_checked(ByteSpan data, const DctRequest& request) {
    const bool scale_known = request.scale_denominator == 1 || request.scale_denominator == 2 || request.scale_denominator == 4 ||
                             request.scale_denominator == 8;
    if (!scale_known) return pdf_fail(unreadable());
    OpenStream stream(new DctStream{});
    stream->info.err = jpeg_std_error(&stream->errors.base);
    stream->errors.base.error_exit = on_error;
    stream->errors.base.emit_message = on_message;
    jpeg_create_decompress(&stream->info);
    const ByteSpan image = from_start_of_image(data);
    switch (open_stream(stream.get(), image.data(), image.size(), &request)) {
        case DctStatus::Unreadable: return pdf_fail(unreadable());
        case DctStatus::OverLimit: return pdf_fail(PdfError::decode("JPEG image exceeds the decode limit"));
        case DctStatus::Ok: break;
    }
    return stream;
}

ImageSamples samples_of(const DctStream& stream) {
    ImageSamples samples;
    samples.width = stream.info.output_width;
    samples.height = stream.info.output_height;
    samples.components = stream.info.num_components;
    samples.bits = 8;
    return samples;
}

PdfError cancelled() { return PdfError::decode("JPEG decoding was cancelled"); }

bool is_cancelled(const DctRequest& request) { return request.cancel && request.cancel->load(std::memory_order_relaxed); }

// Rows decoded as they are asked for, from data of its own.
class DctRows final : public SampleRowSource {
public:
    DctRows(Bytes data, OpenStream stream, Bytes first_row) : data_(std::move(data)), stream_(std::move(stream)), row_(std::move(first_row)) {}

    const std::uint8_t* row(std::uint32_t index) override {
        while (next_ <= index && !ended_) {
            if (read_row(stream_.get(), row_.data())) {
                ++next_;
            } else {
                ended_ = true;
                std::memset(row_.data(), 0, row_.size());
            }
        }
        return row_.data();
    }

private:
    Bytes data_;  // the compressed data libjpeg reads from
    OpenStream stream_;
    Bytes row_;
    std::uint32_t next_ = 1;  // the row the next read gives
    bool ended_ = false;
};

}  // namespace

PdfResult<ImageSamples> dct_decode(ByteSpan data, const DctRequest& request) {
    auto stream = open_checked(data, request);
    if (!stream) return pdf_fail(stream.error());
    ImageSamples samples = samples_of(**stream);
    const std::size_t row = samples.row_bytes();
    samples.data.resize(row * samples.height);
    std::uint32_t rows_done = 0;
    while (rows_done < samples.height) {
        if (is_cancelled(request)) return pdf_fail(cancelled());
        if (!read_row(stream->get(), samples.data.data() + row * rows_done)) break;
        ++rows_done;
    }
    // Rows decoded before the damage are kept; the rest stay clear.
    if (rows_done == 0) return pdf_fail(unreadable());
    samples.damaged = (*stream)->errors.warnings > 0 || rows_done < samples.height;
    return samples;
}

PdfResult<ImageSamples> dct_decode_rows(Bytes data, const DctRequest& request) {
    auto stream = open_checked(data, request);
    if (!stream) return pdf_fail(stream.error());
    ImageSamples samples = samples_of(**stream);
    if (is_cancelled(request)) return pdf_fail(cancelled());
    // Data that gives no row is refused here, as when decoded whole.
    Bytes first(samples.row_bytes());
    if (!read_row(stream->get(), first.data())) return pdf_fail(unreadable());
    samples.rows = std::make_shared<DctRows>(std::move(data), std::move(*stream), std::move(first));
    return samples;
}

}  // namespace weft
