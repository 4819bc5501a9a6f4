/*
 * Expands run-length data in one pass: each length byte either copies the bytes after it or
 * repeats a single one. The decoding loop checks the limit before it asks RunOutput for room, and
 * RunOutput relies on that. Truncated input returns what was decoded so far, while passing the
 * limit returns no bytes. The public function wraps the loop so that a failed allocation also ends
 * as the limit result.
 */
#include "weft-stream-codecs/runlength.hpp"
#include <algorithm>

namespace weft {
namespace {

constexpr const char* kRunLengthFilter = "RunLengthDecode";

// Output written through a pointer, grown by doubling within the limit: runs are short, and a
// vector insert per run cost more than the run.
class RunOutput {
public:
    // The vector starts at full size, not just reserved, so append can hand out pointers into it;
    // size_ counts the bytes really used.
    RunOutput(std::size_t capacity, std::uint64_t limit) : bytes_(capacity), limit_(limit) {}
    std::size_t size() const { return size_; }
    // Room for `count` more bytes, which the caller writes; size() + count is within the limit.
    std::uint8_t* append(std::size_t count) {
        // The larger of doubling and the exact need, then capped: with 8 bytes held, 6 used and
        // 128 wanted, it grows to 134.
        if (size_ + count > bytes_.size())
            bytes_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(std::max(bytes_.size() * 2, size_ + count), limit_)));
        std::uint8_t* at = bytes_.data() + size_;
        size_ += count;
        return at;
    }
    // Cuts off the unused tail and moves the buffer out, so this is the last call on the object.
    Bytes take() {
        bytes_.resize(size_);
        return std::move(bytes_);
    }

private:
    Bytes bytes_;
    std::size_t size_ = 0;
    std::uint64_t limit_;
};

StepResult run_length_decode_unguarded(std::span<const std::uint8_t> input, std::uint64_t limit) {
    RunOutput out(initial_capacity(2 * static_cast<std::uint64_t>(input.size()), limit), limit);
    std::size_t pos = 0;
    while (pos < input.size()) {
        const unsigned length = input[pos++];
        // Anything after the end marker is ignored; input that stops without one is accepted too.
        if (length == 128) break;
        if (length < 128) {
            const std::size_t wanted = length + 1;
            // A literal cut short still yields the bytes that are there before it is reported.
            const std::size_t available = std::min(wanted, input.size() - pos);
            if (out.size() + available > limit) return step_over_limit(limit);
            std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(pos), available, out.append(available));
            pos += available;
            if (available < wanted) return step_corrupt(out.take(), "truncated literal run", kRunLengthFilter);
            continue;
        }
        if (pos >= input.size()) return step_corrupt(out.take(), "truncated repeat run", kRunLengthFilter);
        // 129 gives 128 copies and 255 gives 2.
        const std::size_t count = 257 - length;
        if (out.size() + count > limit) return step_over_limit(limit);
        std::fill_n(out.append(count), count, input[pos++]);
    }
    return step_ok(out.take());
}

}  // namespace

StepResult run_length_decode(std::span<const std::uint8_t> input, std::uint64_t limit) {
    return guard_allocation(limit, [&] { return run_length_decode_unguarded(input, limit); });
}

}  // namespace weft
