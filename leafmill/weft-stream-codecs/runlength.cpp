#include "weft-stream-codecs/runlength.hpp"
#include <algorithm>

namespace weft {
namespace {

constexpr const char* kRunLengthFilter = "RunLengthDecode";

StepResult run_length_decode_unguarded(std::span<const std::uint8_t> input, std::uint64_t limit) {
    Bytes out;
    out.reserve(initial_capacity(2 * static_cast<std::uint64_t>(input.size()), limit));
    std::size_t pos = 0;
    while (pos < input.size()) {
        const unsigned length = input[pos++];
        if (length == 128) break;
        if (length < 128) {
            const std::size_t wanted = length + 1;
            const std::size_t available = std::min(wanted, input.size() - pos);
            if (out.size() + available > limit) return step_over_limit(limit);
            out.insert(out.end(), input.begin() + static_cast<std::ptrdiff_t>(pos),
                       input.begin() + static_cast<std::ptrdiff_t>(pos + available));
            pos += available;
            if (available < wanted) return step_corrupt(std::move(out), "truncated literal run", kRunLengthFilter);
            continue;
        }
        if (pos >= input.size()) return step_corrupt(std::move(out), "truncated repeat run", kRunLengthFilter);
        const std::size_t count = 257 - length;
        if (out.size() + count > limit) return step_over_limit(limit);
        out.insert(out.end(), count, input[pos++]);
    }
    return step_ok(std::move(out));
}

}  // namespace

StepResult run_length_decode(std::span<const std::uint8_t> input, std::uint64_t limit) {
    return guard_allocation(limit, [&] { return run_length_decode_unguarded(input, limit); });
}

}  // namespace weft
