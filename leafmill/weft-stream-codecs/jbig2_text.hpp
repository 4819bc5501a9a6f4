#pragma once
// The text region decoding procedure: symbol instances placed into a region, shared by text
// region segments and by the aggregate symbols of symbol dictionaries.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "weft-stream-codecs/jbig2_arith.hpp"
#include "weft-stream-codecs/jbig2_bitmap.hpp"
#include "weft-stream-codecs/jbig2_huffman.hpp"

namespace weft::jbig2 {

using SymbolList = std::vector<std::shared_ptr<const Bitmap>>;

// The arithmetic integer decoders one symbol dictionary or text region uses throughout.
struct IntDecoders {
    IntDecoder dh, dw, ex, ai, dt, fs, ds, it, ri, rdw, rdh, rdx, rdy;
};

// Where integers come from: the arithmetic decoder with its procedures, or Huffman-coded bits.
struct Coder {
    ArithDecoder* arith = nullptr;
    IntDecoders* ints = nullptr;
    BitReader* bits = nullptr;

    std::optional<std::int64_t> read(IntDecoder& ia, const HuffmanTable* table) const {
        return arith ? ia.decode(*arith) : table->decode(*bits);
    }
    std::int64_t value(IntDecoder& ia, const HuffmanTable* table) const { return checked(read(ia, table)); }
    // A value that only arithmetic coding carries.
    std::int64_t arith_value(IntDecoder& ia) const { return checked(ia.decode(*arith)); }

private:
    static std::int64_t checked(std::optional<std::int64_t> v) {
        if (!v) fail("unexpected out-of-band value");
        return *v;
    }
};

enum class Corner { BottomLeft = 0, TopLeft = 1, BottomRight = 2, TopRight = 3 };

struct TextParams {
    std::uint64_t instances = 0;
    unsigned log_strips = 0;
    Corner corner = Corner::TopLeft;
    bool transposed = false;
    ComposeOp op = ComposeOp::Or;
    std::int64_t ds_offset = 0;
    bool refine = false;
    int refine_template = 0;
    std::array<std::int8_t, 4> refine_at{-1, -1, -1, -1};
    // Huffman tables (Huffman coding only).
    const HuffmanTable* fs = nullptr;
    const HuffmanTable* ds = nullptr;
    const HuffmanTable* dt = nullptr;
    const HuffmanTable* rdw = nullptr;
    const HuffmanTable* rdh = nullptr;
    const HuffmanTable* rdx = nullptr;
    const HuffmanTable* rdy = nullptr;
    const HuffmanTable* rsize = nullptr;
    const HuffmanTable* symbol_ids = nullptr;  // Huffman: null reads `symbol_code_length` plain bits
    unsigned symbol_code_length = 0;
};

// The smallest n with 2^n >= count.
unsigned code_length_for(std::uint64_t count);

// Decodes into `region`, which comes sized and filled with the default pixel; `ids` and
// `refinement` are the arithmetic symbol-ID decoder and refinement contexts, kept by the caller so
// aggregate symbols share them. On failure the symbols placed so far stay.
void decode_text_region(Context& context, const TextParams& params, const SymbolList& symbols, const Coder& coder,
                        IdDecoder* ids, ArithContexts& refinement, Bitmap& region);

}  // namespace weft::jbig2
