#pragma once
// Generic region decoding (arithmetic templates 0-3 or MMR) and generic refinement decoding.
#include <array>
#include <cstdint>
#include <span>

#include "weft-stream-codecs/jbig2_arith.hpp"
#include "weft-stream-codecs/jbig2_bitmap.hpp"

namespace weft::jbig2 {

struct GenericParams {
    int template_id = 0;
    bool typical_prediction = false;
    std::array<std::int16_t, 8> at{};  // x1, y1, x2, y2, ... (template 0 uses four pixels, the others one)
    const Bitmap* skip = nullptr;     // pixels set here are not coded and stay 0
};

// The adaptive pixels a template uses by default.
std::array<std::int16_t, 8> default_at(int template_id);
// The number of contexts a template needs.
std::size_t generic_context_count(int template_id);

// Decodes `out` (already sized and cleared) row by row; on failure the rows done so far stay.
void decode_generic(Context& context, ArithDecoder& decoder, ArithContexts& contexts, const GenericParams& params,
                    Bitmap& out);

// MMR-coded rows into `out`; returns the bytes used. Damaged data keeps the rows decoded and fails.
std::size_t decode_generic_mmr(Context& context, std::span<const std::uint8_t> data, Bitmap& out);

struct RefinementParams {
    int template_id = 0;
    bool typical_prediction = false;
    std::array<std::int8_t, 4> at{-1, -1, -1, -1};  // coded-image pixel, reference pixel
    const Bitmap* reference = nullptr;
    std::int64_t dx = 0;  // the reference's offset from the region being decoded
    std::int64_t dy = 0;
};

std::size_t refinement_context_count(int template_id);

void decode_refinement(Context& context, ArithDecoder& decoder, ArithContexts& contexts,
                       const RefinementParams& params, Bitmap& out);

}  // namespace weft::jbig2
