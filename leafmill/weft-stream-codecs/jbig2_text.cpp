/*
 * Places symbol instances into a region bitmap, strip by strip. decode_text_region keeps a strip
 * position and a position along the strip, both advanced by coded differences, and for each
 * instance reads a symbol ID, optionally refines the symbol through refine_symbol, and composes it
 * into the region. The values come from one Coder, either arithmetic or Huffman, and must be read
 * in exactly this order because each read moves the shared decoder.
 */
#include "weft-stream-codecs/jbig2_text.hpp"

#include "weft-stream-codecs/jbig2_generic.hpp"

namespace weft::jbig2 {

// For 5 symbols this gives 3, since 4 < 5 <= 8; for a count of 0 or 1 it gives 0.
unsigned code_length_for(std::uint64_t count) {
    unsigned length = 0;
    while ((std::uint64_t{1} << length) < count) ++length;
    return length;
}

namespace {

// Rounds toward minus infinity, where plain division rounds toward zero: -3 gives -((3 + 1) / 2) =
// -2 rather than -1, and 3 gives 1.
std::int64_t floor_half(std::int64_t v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

std::uint32_t read_symbol_id(const Coder& coder, const TextParams& params, IdDecoder* ids) {
    // With arithmetic coding the caller must supply `ids`; Huffman coding does not use it.
    if (coder.arith) return ids->decode(*coder.arith);
    if (params.symbol_ids) return static_cast<std::uint32_t>(params.symbol_ids->decode_value(*coder.bits));
    return coder.bits->bits(params.symbol_code_length);
}

// The refined bitmap of one instance.
Bitmap refine_symbol(Context& context, const TextParams& params, const Coder& coder, const Bitmap& base,
                     ArithContexts& refinement) {
    IntDecoders* ints = coder.ints;
    const std::int64_t rdw = coder.value(ints->rdw, params.rdw);
    const std::int64_t rdh = coder.value(ints->rdh, params.rdh);
    const std::int64_t rdx = coder.value(ints->rdx, params.rdx);
    const std::int64_t rdy = coder.value(ints->rdy, params.rdy);
    std::int64_t size = 0;
    // Huffman coding stores the refinement as a byte-aligned block with its length in front;
    // arithmetic coding continues in the same stream and needs neither.
    if (!coder.arith) {
        size = params.rsize->decode_value(*coder.bits);
        coder.bits->align();
    }
    const std::int64_t width = base.width + rdw;
    const std::int64_t height = base.height + rdh;
    if (width < 0 || height < 0) fail("refined symbol has a negative size");
    Bitmap out = make_bitmap(context, static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height));
    // Half of the size change is added to the coded offset, so growth is shared between both
    // sides: rdw = -3 with rdx = 1 gives -2 + 1 = -1.
    RefinementParams refine{params.refine_template, false, params.refine_at, &base, floor_half(rdw) + rdx,
                            floor_half(rdh) + rdy};
    if (coder.arith) {
        decode_refinement(context, *coder.arith, refinement, refine, out);
        return out;
    }
    const auto data = coder.bits->data();
    const std::size_t start = coder.bits->byte_position();
    if (size < 0 || static_cast<std::uint64_t>(size) > data.size() - start) fail("refinement data ends early");
    ArithDecoder local(data.subspan(start, static_cast<std::size_t>(size)));
    decode_refinement(context, local, refinement, refine, out);
    coder.bits->skip_bytes(static_cast<std::size_t>(size));
    return out;
}

}  // namespace

void decode_text_region(Context& context, const TextParams& params, const SymbolList& symbols, const Coder& coder,
                        IdDecoder* ids, ArithContexts& refinement, Bitmap& region) {
    IntDecoders* ints = coder.ints;
    const std::int64_t strips = std::int64_t{1} << params.log_strips;
    // The starting position is coded negated. With log_strips = 2, a start of 0 and a first
    // difference of 3 put the strip at 3 * 4 = 12, and its instances at 12 to 15 when
    // Huffman-coded.
    std::int64_t strip_t = -coder.value(ints->dt, params.dt) * strips;
    std::int64_t first_s = 0;
    std::uint64_t placed = 0;
    const bool right = params.corner == Corner::TopRight || params.corner == Corner::BottomRight;
    const bool bottom = params.corner == Corner::BottomLeft || params.corner == Corner::BottomRight;
    // The count is tested between strips only, because a strip must be read up to its out-of-band
    // value. An aggregate symbol's caller goes on reading from the same coder afterwards.
    while (placed < params.instances) {
        context.tick();
        strip_t += coder.value(ints->dt, params.dt) * strips;
        bool first = true;
        std::int64_t cur_s = 0;
        for (;;) {
            context.tick();
            if (first) {
                // Relative to the first instance of the previous strip, not to its last, which is
                // why first_s lives outside the loop.
                first_s += coder.value(ints->fs, params.fs);
                cur_s = first_s;
                first = false;
            } else {
                const auto ds = coder.read(ints->ds, params.ds);
                if (!ds) break;
                cur_s += *ds + params.ds_offset;
            }
            std::int64_t cur_t = 0;
            if (strips > 1) cur_t = coder.arith ? coder.arith_value(ints->it) : coder.bits->bits(params.log_strips);
            const std::int64_t t = strip_t + cur_t;
            const std::uint32_t id = read_symbol_id(coder, params, ids);
            if (id >= symbols.size()) fail("text region refers to a symbol that does not exist");
            int refine = 0;
            if (params.refine) refine = coder.arith ? static_cast<int>(coder.arith_value(ints->ri)) : coder.bits->bit();
            const Bitmap* symbol = symbols[id].get();
            // Declared outside the branch because `symbol` may point to it until compose is done.
            Bitmap refined;
            if (refine) {
                refined = refine_symbol(context, params, coder, *symbol, refinement);
                symbol = &refined;
            }
            const std::int64_t w = symbol->width;
            const std::int64_t h = symbol->height;
            const std::int64_t along = params.transposed ? h : w;
            // When the reference corner is on the far side, the position moves across the symbol
            // before placing, otherwise after. With cur_s = 20 and w = 10, a right corner gives s
            // = 29 and x = 29 - 10 + 1 = 20; a left corner gives x = 20 and then moves to 29.
            // Transposed text does the same with the height.
            if (params.transposed ? bottom : right) cur_s += along - 1;
            const std::int64_t s = cur_s;
            std::int64_t x, y;
            if (!params.transposed) {
                x = right ? s - w + 1 : s;
                y = bottom ? t - h + 1 : t;
            } else {
                x = right ? t - w + 1 : t;
                y = bottom ? s - h + 1 : s;
            }
            // Charges work by area, so a few huge symbols count as much as many small ones: 10 by
            // 20 pixels costs 20 * 2 = 40.
            context.tick(static_cast<std::uint64_t>(h) * (w / 8 + 1));
            compose(region, *symbol, x, y, params.op);
            if (!(params.transposed ? bottom : right)) cur_s += along - 1;
            ++placed;
        }
    }
}

}  // namespace weft::jbig2
