#pragma once
// Pattern dictionary segments and halftone regions drawn from their patterns.
#include <cstdint>
#include <span>
#include <vector>

#include "weft-stream-codecs/jbig2_bitmap.hpp"

namespace weft::jbig2 {

struct PatternDictionary {
    std::vector<Bitmap> patterns;
};

PatternDictionary decode_pattern_dictionary(Context& context, std::span<const std::uint8_t> data);

// `data` follows the region information; `region` comes sized and is filled and drawn into.
void decode_halftone_region(Context& context, std::span<const std::uint8_t> data, const PatternDictionary& patterns,
                            Bitmap& region);

}  // namespace weft::jbig2
