#include "filters/flate.hpp"

#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <libdeflate.h>
#include <zlib.h>

namespace weft {
namespace {

constexpr const char* kFilter = "FlateDecode";

thread_local std::uint64_t inflated_on_this_thread = 0;

class Inflater {
public:
    Inflater() { ok_ = inflateInit2(&stream_, -15) == Z_OK; }
    ~Inflater() {
        if (ok_) inflateEnd(&stream_);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
    bool ok() const { return ok_; }
    z_stream& stream() { return stream_; }

private:
    z_stream stream_{};
    bool ok_ = false;
};

std::string error_text(const z_stream& stream) {
    if (stream.msg && *stream.msg) return fmt::format("deflate decompression error: {}", stream.msg);
    return "deflate decompression error";
}

// Output is inflated into a first part of twice the input, which holds most streams whole, then
// into parts of 64 KiB from the heap, whose memory is used again, joined once at the end: growing
// one buffer instead copied it and first touched new memory at every doubling.
constexpr std::uint64_t kPartBytes = 64 * 1024;

Bytes joined(std::vector<Bytes>& parts, std::uint64_t produced) {
    if (parts.size() == 1) {
        parts.front().resize(produced);
        return std::move(parts.front());
    }
    Bytes out;
    out.reserve(produced);
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(part.size(), produced - out.size())));
    return out;
}

StepResult inflate_raw(ByteSpan input, std::uint64_t limit) {
    Inflater inflater;
    if (!inflater.ok()) return step_over_limit(limit);
    z_stream& zs = inflater.stream();
    zs.next_in = const_cast<Bytef*>(input.data());
    std::uint64_t input_left = input.size();
    std::vector<Bytes> parts;
    std::uint64_t used = 0;  // of the last part
    std::uint64_t produced = 0;
    for (;;) {
        if (parts.empty() || used == parts.back().size()) {
            const std::uint64_t wanted = parts.empty() ? std::max<std::uint64_t>(2 * static_cast<std::uint64_t>(input.size()), 4096) : kPartBytes;
            const std::uint64_t room = std::min(wanted, limit + 1 - produced);
            if (room == 0) return step_over_limit(limit);
            parts.emplace_back(room);
            used = 0;
        }
        const uInt in_chunk = static_cast<uInt>(std::min<std::uint64_t>(input_left, 1U << 30));
        const uInt out_chunk = static_cast<uInt>(std::min<std::uint64_t>(parts.back().size() - used, 1U << 30));
        zs.avail_in = in_chunk;
        zs.next_out = parts.back().data() + used;
        zs.avail_out = out_chunk;
        const int status = inflate(&zs, Z_NO_FLUSH);
        const uInt consumed = in_chunk - zs.avail_in;
        const uInt written = out_chunk - zs.avail_out;
        input_left -= consumed;
        used += written;
        produced += written;
        if (produced > limit) return step_over_limit(limit);
        if (status == Z_STREAM_END) return step_ok(joined(parts, produced));
        if (status == Z_MEM_ERROR) return step_over_limit(limit);
        const bool failed = status == Z_NEED_DICT || status == Z_DATA_ERROR || status == Z_STREAM_ERROR;
        if (failed || (input_left == 0 && used < parts.back().size()) || (consumed == 0 && written == 0)) {
            Bytes out = joined(parts, produced);
            if (status == Z_NEED_DICT) return step_corrupt(std::move(out), "deflate decompression error: requires a dictionary", kFilter);
            if (failed) return step_corrupt(std::move(out), error_text(zs), kFilter);
            return step_corrupt(std::move(out), "unexpected end of deflate data", kFilter);
        }
    }
}

struct DecompressorDeleter {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// Output room for the whole-buffer inflater: first a few times the input, which holds most
// streams, then eight times more at each try; the tries that fell short cost less than a seventh
// of the last.
constexpr std::uint64_t kFirstRoomPerInputByte = 4;
constexpr std::uint64_t kRoomGrowth = 8;

// A stream inflated whole in one call, which takes half the time of the streaming inflater; none
// when it is broken, ends early or does not fit the limit, which the streaming inflater then
// handles (it keeps what came before a fault and reports the limit). Output of the size the caller
// expects is inflated straight into the result: a larger first room would have to be copied out,
// and the copy held beside it doubles the peak of a large image.
std::optional<Bytes> inflate_whole(ByteSpan input, std::uint64_t limit, std::uint64_t expected) {
    thread_local const std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor(libdeflate_alloc_decompressor());
    if (!decompressor) return std::nullopt;
    std::size_t in_used = 0, produced = 0;
    const auto inflate_into = [&](std::uint8_t* out, std::uint64_t size) {
        return libdeflate_deflate_decompress_ex(decompressor.get(), input.data(), input.size(), out, size, &in_used, &produced);
    };
    std::uint64_t room = std::min(std::max<std::uint64_t>(kFirstRoomPerInputByte * input.size(), 4096), limit);
    if (expected > 0 && expected <= limit) {
        Bytes out(expected);
        const auto status = inflate_into(out.data(), out.size());
        if (status == LIBDEFLATE_SUCCESS) {
            out.resize(produced);
            return out;
        }
        if (status != LIBDEFLATE_INSUFFICIENT_SPACE || expected == limit) return std::nullopt;
        room = expected > limit / kRoomGrowth ? limit : expected * kRoomGrowth;
    }
    for (;;) {
        // Left unset: only the bytes written are read, and fresh memory is not touched for nothing.
        const std::unique_ptr<std::uint8_t[]> out(new (std::nothrow) std::uint8_t[room]);
        if (!out) return std::nullopt;
        const auto status = inflate_into(out.get(), room);
        if (status == LIBDEFLATE_SUCCESS) return Bytes(out.get(), out.get() + produced);
        if (status != LIBDEFLATE_INSUFFICIENT_SPACE || room == limit) return std::nullopt;
        room = room > limit / kRoomGrowth ? limit : room * kRoomGrowth;
    }
}

bool has_zlib_header(ByteSpan input) {
    return input.size() >= 2 && (input[0] & 0x8F) == 0x08 && (input[0] * 256U + input[1]) % 31 == 0;
}

bool is_limit(const StepResult& result) {
    return result.failure && std::holds_alternative<LimitExceeded>(*result.failure);
}

}  // namespace

StepResult flate_decode_step(ByteSpan input, std::uint64_t limit, std::uint64_t expected) {
    if (!has_zlib_header(input)) return flate_decode(input, limit, expected);
    if (input[1] & 0x20) return step_corrupt({}, "zlib preset dictionary is not allowed in PDF", kFilter);
    StepResult first = flate_decode(input.subspan(2), limit, expected);
    if (!first.failure || !first.data.empty() || is_limit(first)) return first;
    StepResult second = flate_decode(input, limit, expected);
    if (!second.failure || is_limit(second)) return second;
    return first;
}

StepResult flate_decode(ByteSpan input, std::uint64_t limit, std::uint64_t expected) {
    StepResult result = guard_allocation(limit, [&] {
        if (auto whole = inflate_whole(input, limit, expected)) return step_ok(std::move(*whole));
        return inflate_raw(input, limit);
    });
    inflated_on_this_thread += result.data.size();
    return result;
}

std::optional<std::uint64_t> flate_encoded_length(ByteSpan input, std::uint64_t limit) {
    const bool framed = has_zlib_header(input);
    const ByteSpan body = framed ? input.subspan(2) : input;
    Inflater inflater;
    if (!inflater.ok()) return std::nullopt;
    z_stream& zs = inflater.stream();
    zs.next_in = const_cast<Bytef*>(body.data());
    const uInt given = static_cast<uInt>(std::min<std::uint64_t>(body.size(), 1U << 30));
    zs.avail_in = given;
    std::vector<Bytef> scratch(16 * 1024);  // the output is only counted
    std::uint64_t produced = 0;
    for (;;) {
        zs.next_out = scratch.data();
        zs.avail_out = static_cast<uInt>(scratch.size());
        const int status = inflate(&zs, Z_NO_FLUSH);
        produced += scratch.size() - zs.avail_out;
        inflated_on_this_thread += scratch.size() - zs.avail_out;
        if (status == Z_STREAM_END) {
            // A zlib stream ends with its 4-byte checksum.
            const std::uint64_t length = (framed ? 2 + 4 : 0) + (given - zs.avail_in);
            return length <= input.size() ? std::optional<std::uint64_t>(length) : std::nullopt;
        }
        if (status != Z_OK || produced > limit) return std::nullopt;
    }
}

std::uint64_t bytes_inflated_on_this_thread() { return inflated_on_this_thread; }

}  // namespace weft
