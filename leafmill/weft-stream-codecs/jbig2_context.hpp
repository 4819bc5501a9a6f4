#pragma once
// What every part of the JBIG2 decoder shares: the caller's limit, cancel flag and warning sink,
// the error that unwinds a damaged segment, and a bounds-checked reader of segment bytes.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace weft::jbig2 {

// Thrown inside the decoder only; the segment loop turns it into a warning or a failure.
struct DecodeError {
    enum class Kind { Corrupt, Limit, Cancelled };
    Kind kind = Kind::Corrupt;
    std::string message;
};

[[noreturn]] inline void fail(std::string message) { throw DecodeError{DecodeError::Kind::Corrupt, std::move(message)}; }

// Steps of work one stream may take, all its regions together: a pixel decoded (refinement
// included) is one step, a byte composed another. Each region is held under a pixel ceiling, yet a
// few bytes that the arithmetic decoder pads for ever can code region after region of it. This
// allows eight times the pixels of a 600 dpi letter-size scan, and ends such a stream within seconds.
inline constexpr std::uint64_t kMaxDecodeWork = std::uint64_t{1} << 28;

// Work allowed for one decode: enough for every pixel of the limit many times over, yet never
// past the bound on all the decodes of a stream, which a large limit would otherwise lift.
constexpr std::uint64_t work_bound(std::uint64_t limit) { return std::min(limit, (kMaxDecodeWork - 65536) / 64) * 64 + 65536; }

struct Context {
    std::uint64_t limit = 0;                       // bytes any one bitmap, and all kept ones together, may use
    const std::atomic<bool>* cancel = nullptr;     // polled inside region loops
    std::function<void(std::string_view)> warn;    // told about damage that decoding survived
    std::uint64_t work_allowed = work_bound(limit);  // the bound, or less when decodes share their work
    std::uint64_t kept_bytes = 0;                  // page, dictionaries and stored regions so far
    std::uint64_t work = 0;                        // decoding steps taken, bounded to stop endless loops

    bool over_work = false;                        // decoding stopped at the work allowed

    // Counts `steps` of work; ends decoding when cancelled or over the work allowed.
    void tick(std::uint64_t steps = 1) {
        work += steps;
        stop_when_cancelled();
        if (work > work_allowed) stop_over_work();
    }
    // Ends decoding at once when `steps` more could not fit the work allowed: for a region that
    // takes them whatever its data holds, decoding it would only end there later.
    void expect(std::uint64_t steps) {
        stop_when_cancelled();
        if (steps > work_allowed - std::min(work, work_allowed)) stop_over_work();
    }
    void stop_when_cancelled() const {
        if (cancel && cancel->load(std::memory_order_relaxed))
            throw DecodeError{DecodeError::Kind::Cancelled, "decoding was cancelled"};
    }
    [[noreturn]] void stop_over_work() {
        over_work = true;
        throw DecodeError{DecodeError::Kind::Limit, "decoding work exceeds its bound"};
    }
    // Checks one allocation of `bytes` against the limit.
    void check_size(std::uint64_t bytes) const {
        if (bytes > limit) throw DecodeError{DecodeError::Kind::Limit, "a bitmap exceeds the decode limit"};
    }
    // Checks and counts memory that stays for the rest of the decode.
    void keep(std::uint64_t bytes) {
        check_size(bytes);
        if (kept_bytes + bytes > limit) throw DecodeError{DecodeError::Kind::Limit, "decoded data exceeds the decode limit"};
        kept_bytes += bytes;
    }
};

// Big-endian fields of a segment, every read checked against the bytes present.
class ByteReader {
public:
    explicit ByteReader(std::span<const std::uint8_t> data) : data_(data) {}
    std::size_t position() const { return pos_; }
    std::size_t remaining() const { return data_.size() - pos_; }
    std::span<const std::uint8_t> rest() const { return data_.subspan(pos_); }
    std::uint32_t u8() { return static_cast<std::uint32_t>(take(1)[0]); }
    std::uint32_t u16() {
        const auto b = take(2);
        return (std::uint32_t{b[0]} << 8) | b[1];
    }
    std::uint32_t u32() {
        const auto b = take(4);
        return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
    }
    std::int32_t i8() { return static_cast<std::int8_t>(u8()); }
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
    std::span<const std::uint8_t> take(std::size_t count) {
        if (count > remaining()) fail("segment data ends early");
        const auto part = data_.subspan(pos_, count);
        pos_ += count;
        return part;
    }

private:
    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
};

}  // namespace weft::jbig2
