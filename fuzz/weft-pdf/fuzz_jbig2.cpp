// Any bytes through the JBIG2 decoder: the first two bytes give the length of a globals stream
// that follows, the rest is the image stream. A small decode limit keeps every run cheap.
#include <cstddef>
#include <cstdint>
#include <span>

#include "weft-stream-codecs/jbig2.hpp"

namespace {

constexpr std::uint64_t kMaxFuzzDecodeBytes = 1 << 12;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::span<const std::uint8_t> input(data + 2, size - 2);
    const std::size_t globals_size = std::min<std::size_t>((std::size_t{data[0]} << 8) | data[1], input.size());
    weft::Jbig2Options options{kMaxFuzzDecodeBytes, nullptr, [](std::string_view) {}};
    (void)weft::jbig2_decode(input.subspan(globals_size), input.first(globals_size), options);
    return 0;
}
