/*
 * Decodes a symbol dictionary segment into the list of bitmaps it exports.
 * decode_symbol_dictionary reads the header, prepares the arithmetic contexts and runs a
 * SymbolDictDecoder over the remaining bytes. The decoder works through height classes, building
 * each symbol directly, by refinement, as an aggregate of earlier symbols, or by cutting it from a
 * bitmap shared by the class. Export runs come last in the same coded data, so they can be read
 * only after the new symbols. The integer decoders, symbol-ID decoder and contexts adapt as they
 * go, which makes the order of reads part of the format.
 */
#include "weft-stream-codecs/jbig2_symbols.hpp"

#include "weft-stream-codecs/jbig2_generic.hpp"

namespace weft::jbig2 {

// The caller keeps `used` across its selectors, so successive custom choices receive successive
// tables; running out is an error, not a fallback to a standard table.
const HuffmanTable* next_custom_table(const std::vector<const HuffmanTable*>& tables, std::size_t& used) {
    if (used >= tables.size()) fail("a custom Huffman table is missing");
    return tables[used++];
}

namespace {

// Each symbol costs its bitmap plus its bookkeeping, so counts alone cannot exhaust memory.
constexpr std::uint64_t kSymbolOverhead = 64;

// The table pointers stay null under arithmetic coding, where Coder does not look at them.
struct SymbolDictHeader {
    bool huffman = false;
    bool refine_aggregate = false;
    bool reuse_contexts = false;
    bool retain_contexts = false;
    int template_id = 0;
    int refine_template = 0;
    std::array<std::int16_t, 8> at{};
    std::array<std::int8_t, 4> refine_at{-1, -1, -1, -1};
    std::uint32_t exported = 0;
    std::uint32_t new_symbols = 0;
    const HuffmanTable* dh = nullptr;
    const HuffmanTable* dw = nullptr;
    const HuffmanTable* bmsize = nullptr;
    const HuffmanTable* agginst = nullptr;
};

SymbolDictHeader read_header(ByteReader& reader, const std::vector<const HuffmanTable*>& tables) {
    SymbolDictHeader h;
    const std::uint32_t flags = reader.u16();
    h.huffman = flags & 1;
    h.refine_aggregate = (flags >> 1) & 1;
    h.reuse_contexts = (flags >> 8) & 1;
    h.retain_contexts = (flags >> 9) & 1;
    h.template_id = static_cast<int>((flags >> 10) & 3);
    h.refine_template = static_cast<int>((flags >> 12) & 1);
    if (!h.huffman) {
        // Template 0 has four adaptive pixels, stored as x and y pairs, hence 8 values; the other
        // templates have one pixel and 2 values.
        const int count = h.template_id == 0 ? 8 : 2;
        for (int i = 0; i < count; ++i) h.at[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(reader.i8());
    }
    // Only refinement template 0 carries these four bytes; otherwise the defaults of -1 remain.
    if (h.refine_aggregate && h.refine_template == 0)
        for (auto& v : h.refine_at) v = static_cast<std::int8_t>(reader.i8());
    h.exported = reader.u32();
    h.new_symbols = reader.u32();
    if (h.huffman) {
        // One counter serves the four selectors, so custom tables are handed out in the order
        // height, width, bitmap size, aggregate count. If only dw and agginst are custom, they get
        // tables 0 and 1. Reordering the lines below would assign the wrong tables.
        std::size_t used = 0;
        const unsigned dh = (flags >> 2) & 3;
        const unsigned dw = (flags >> 4) & 3;
        // Both selectors are two bits wide, but only 0, 1 and 3 have a meaning: two standard
        // tables and the custom one.
        if (dh == 2 || dw == 2) fail("invalid symbol dictionary table selection");
        h.dh = dh == 3 ? next_custom_table(tables, used) : &standard_table(dh == 0 ? 4 : 5);
        h.dw = dw == 3 ? next_custom_table(tables, used) : &standard_table(dw == 0 ? 2 : 3);
        h.bmsize = (flags >> 6) & 1 ? next_custom_table(tables, used) : &standard_table(1);
        h.agginst = (flags >> 7) & 1 ? next_custom_table(tables, used) : &standard_table(1);
    }
    return h;
}

// Holds the state of one decoding run. The context, header, input and result are references, so
// they must outlive it, and the result is filled in place.
class SymbolDictDecoder {
public:
    SymbolDictDecoder(Context& context, const SymbolDictHeader& header, const SymbolList& input, SymbolDictionary& result)
        : context_(context), h_(header), input_(input), result_(result), all_(input) {}

    void run(std::span<const std::uint8_t> data) {
        // Symbol IDs cover the input symbols and all declared new ones, so their code length is
        // fixed from this total before any symbol is decoded. It is summed in 64 bits because the
        // declared count alone can fill 32.
        const std::uint64_t total = input_.size() + std::uint64_t{h_.new_symbols};
        std::optional<ArithDecoder> arith;
        std::optional<BitReader> bits;
        if (h_.huffman) bits.emplace(data);
        else arith.emplace(data);
        IntDecoders ints;
        // The coder points at locals of this call, so coder_ is usable only until run returns.
        // Exactly one of the arithmetic decoder and the bit reader is set, and the other members
        // branch on that.
        coder_ = Coder{arith ? &*arith : nullptr, &ints, bits ? &*bits : nullptr};
        code_length_ = code_length_for(total);
        if (h_.refine_aggregate && !h_.huffman) {
            // The size is checked before the ID decoder is built, because it doubles with each bit
            // of code length: 5 symbols need 3 bits and give 2 << 3 = 16. The 64-bit operand keeps
            // the shift from overflowing at a length of 32.
            context_.check_size(std::uint64_t{2} << code_length_);
            ids_.emplace(code_length_);
        }
        std::int64_t class_height = 0;
        while (symbols_.size() < h_.new_symbols) {
            context_.tick();
            // Heights are coded as differences from the previous class: 10 followed by 3 gives
            // classes of height 10 and 13.
            class_height += coder_.value(ints.dh, h_.dh);
            if (class_height < 0 || class_height > UINT32_MAX) fail("symbol height out of range");
            decode_height_class(static_cast<std::uint32_t>(class_height));
        }
        read_exports(ints);
    }

private:
    // Decodes the symbols of one height until an out-of-band width difference closes the class.
    // Widths are differences too, restarting from 0 in each class: 5 then 2 gives widths 5 and 7,
    // and a total width of 12.
    void decode_height_class(std::uint32_t height) {
        std::int64_t width = 0;
        std::uint64_t total_width = 0;
        const std::size_t first = symbols_.size();
        std::vector<std::uint32_t> widths;
        for (;;) {
            context_.tick();
            const auto dw = coder_.read(coder_.ints->dw, h_.dw);
            if (!dw) break;
            // Tested after the out-of-band check, so the value that closes the class is still
            // consumed once the dictionary is full.
            if (symbols_.size() >= h_.new_symbols) fail("more symbols than the dictionary declares");
            width += *dw;
            if (width < 0 || width > UINT32_MAX) fail("symbol width out of range");
            total_width += static_cast<std::uint64_t>(width);
            // Here the pixels follow only after all widths of the class are known, so an empty
            // placeholder holds each symbol's index. read_collective replaces it in symbols_ but
            // not in all_, which is read only when refinement or aggregation is on.
            if (h_.huffman && !h_.refine_aggregate) {
                // Filled in from the height class's collective bitmap.
                keep_symbol(Bitmap{});
                widths.push_back(static_cast<std::uint32_t>(width));
                continue;
            }
            keep_symbol(decode_symbol(static_cast<std::uint32_t>(width), height));
        }
        if (h_.huffman && !h_.refine_aggregate) read_collective(height, total_width, first, widths);
    }

    // Adds the symbol to both lists, so symbols_ stays equal to the part of all_ after the input
    // symbols. Both share one bitmap.
    void keep_symbol(Bitmap bitmap) {
        context_.keep(kSymbolOverhead + bitmap.bits.size());
        symbols_.push_back(std::make_shared<const Bitmap>(std::move(bitmap)));
        all_.push_back(symbols_.back());
    }

    Bitmap decode_symbol(std::uint32_t width, std::uint32_t height) {
        context_.check_size(bitmap_bytes(width, height));
        // Plain Huffman symbols do not reach this function, so without refinement the arithmetic
        // decoder is set.
        if (!h_.refine_aggregate) {
            Bitmap out = make_bitmap(context_, width, height);
            GenericParams params{h_.template_id, false, h_.at, nullptr};
            decode_generic(context_, *coder_.arith, *result_.generic_contexts, params, out);
            return out;
        }
        const std::int64_t instances = coder_.value(coder_.ints->ai, h_.agginst);
        if (instances < 1) fail("invalid aggregate instance count");
        // Contains only symbols finished so far, so a new symbol can be built from earlier ones
        // but not from itself.
        const SymbolList& available = all_;
        // A single instance has a shorter coding, with just an ID and two offsets, so it must not
        // go through the text region decoder.
        if (instances == 1) return refine_one(width, height, available);
        // Fields not set here keep their defaults: strips of one row, top-left corner, not
        // transposed, combined with OR.
        TextParams text;
        text.instances = static_cast<std::uint64_t>(instances);
        text.refine = true;
        text.refine_template = h_.refine_template;
        text.refine_at = h_.refine_at;
        text.fs = &standard_table(6);
        text.ds = &standard_table(8);
        text.dt = &standard_table(11);
        text.rdw = text.rdh = text.rdx = text.rdy = &standard_table(15);
        text.rsize = &standard_table(1);
        text.symbol_code_length = std::max(1U, code_length_);
        Bitmap out = make_bitmap(context_, width, height);
        decode_text_region(context_, text, available, coder_, ids_ ? &*ids_ : nullptr, *result_.refinement_contexts, out);
        return out;
    }

    // Builds a symbol by refining one existing symbol. The refinement pixels are arithmetic-coded
    // even in Huffman mode, where they sit in a byte-aligned block of their own.
    Bitmap refine_one(std::uint32_t width, std::uint32_t height, const SymbolList& available) {
        std::uint32_t id;
        std::int64_t rdx, rdy;
        std::size_t size = 0;
        if (coder_.arith) {
            id = ids_->decode(*coder_.arith);
            rdx = coder_.arith_value(coder_.ints->rdx);
            rdy = coder_.arith_value(coder_.ints->rdy);
        } else {
            id = coder_.bits->bits(code_length_);
            rdx = standard_table(15).decode_value(*coder_.bits);
            rdy = standard_table(15).decode_value(*coder_.bits);
            const std::int64_t bmsize = standard_table(1).decode_value(*coder_.bits);
            // The block starts on a byte boundary, so this must come before byte_position is taken
            // below.
            coder_.bits->align();
            size = static_cast<std::size_t>(bmsize);
        }
        if (id >= available.size()) fail("refinement refers to a symbol that does not exist");
        Bitmap out = make_bitmap(context_, width, height);
        RefinementParams params{h_.refine_template, false, h_.refine_at, available[id].get(), rdx, rdy};
        if (coder_.arith) {
            decode_refinement(context_, *coder_.arith, *result_.refinement_contexts, params, out);
            return out;
        }
        const auto data = coder_.bits->data();
        const std::size_t start = coder_.bits->byte_position();
        if (size > data.size() - start) fail("refinement data ends early");
        // A fresh decoder confined to this block, while the refinement contexts carry over from
        // one symbol to the next.
        ArithDecoder local(data.subspan(start, size));
        decode_refinement(context_, local, *result_.refinement_contexts, params, out);
        // The local decoder does not move the shared bit reader, so the block is stepped over by
        // its declared size.
        coder_.bits->skip_bytes(size);
        return out;
    }

    // Reads the one bitmap that holds a whole height class side by side, then cuts it into
    // symbols. `first` is the index in symbols_ of the first placeholder of the class, and
    // widths[i] belongs to the symbol at first + i.
    void read_collective(std::uint32_t height, std::uint64_t total_width, std::size_t first,
                         const std::vector<std::uint32_t>& widths) {
        BitReader& bits = *coder_.bits;
        const std::int64_t size = h_.bmsize->decode_value(bits);
        bits.align();
        const auto data = bits.data();
        const std::size_t start = bits.byte_position();
        if (size < 0 || static_cast<std::uint64_t>(size) > data.size() - start) fail("collective bitmap ends early");
        Bitmap collective = make_bitmap(context_, total_width, height);
        // A size of 0 means the rows are stored raw, so the byte count comes from the bitmap: 12
        // pixels by 3 rows takes 2 * 3 = 6 bytes.
        if (size == 0) {
            // Uncompressed rows, each padded to a byte.
            const std::uint64_t bytes = collective.bits.size();
            if (bytes > data.size() - start) fail("collective bitmap ends early");
            std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(start), bytes, collective.bits.begin());
            bits.skip_bytes(bytes);
        } else {
            decode_generic_mmr(context_, data.subspan(start, static_cast<std::size_t>(size)), collective);
            bits.skip_bytes(static_cast<std::size_t>(size));
        }
        std::int64_t x = 0;
        for (std::size_t i = 0; i < widths.size(); ++i) {
            // Widths of 5 and 7 are cut at x = 0 and x = 5.
            Bitmap symbol = sub_bitmap(context_, collective, x, 0, widths[i], height);
            // The placeholder was charged its overhead in keep_symbol, so only the pixels are
            // added here.
            context_.keep(symbol.bits.size());
            symbols_[first + i] = std::make_shared<const Bitmap>(std::move(symbol));
            x += widths[i];
        }
    }

    // Run lengths alternate between skipped and exported symbols, starting with skipped, over the
    // input symbols followed by the new ones. With 2 input and 3 new symbols, runs of 2 and 3
    // export just the new ones. A first run of 0 starts exporting at once.
    void read_exports(IntDecoders& ints) {
        const std::uint64_t total = input_.size() + symbols_.size();
        std::uint64_t index = 0;
        bool exporting = false;
        while (index < total) {
            context_.tick();
            const std::int64_t run = coder_.value(ints.ex, &standard_table(1));
            // Compared with what is left rather than added to index, so a large run cannot
            // overflow the test.
            if (run < 0 || static_cast<std::uint64_t>(run) > total - index) fail("invalid export run");
            if (exporting) {
                for (std::uint64_t i = index; i < index + static_cast<std::uint64_t>(run); ++i) {
                    context_.keep(kSymbolOverhead);
                    result_.exported.push_back(i < input_.size() ? input_[i] : symbols_[i - input_.size()]);
                }
            }
            index += static_cast<std::uint64_t>(run);
            exporting = !exporting;
        }
        // A wrong count is only reported; the runs decide what is exported.
        if (result_.exported.size() != h_.exported && context_.warn)
            context_.warn("symbol dictionary exports a different number of symbols than it declares");
    }

    Context& context_;
    const SymbolDictHeader& h_;
    const SymbolList& input_;
    SymbolDictionary& result_;
    Coder coder_;
    unsigned code_length_ = 0;
    std::optional<IdDecoder> ids_;
    SymbolList symbols_;
    SymbolList all_;  // the input symbols, then the new ones so far
};

}  // namespace

SymbolDictionary decode_symbol_dictionary(Context& context, std::span<const std::uint8_t> data, const SymbolList& input,
                                          const std::vector<const HuffmanTable*>& tables,
                                          const SymbolDictionary* previous) {
    ByteReader reader(data);
    const SymbolDictHeader header = read_header(reader, tables);
    SymbolDictionary result;
    result.huffman = header.huffman;
    result.template_id = header.template_id;
    result.refine_aggregate = header.refine_aggregate;
    result.refine_template = header.refine_template;
    if (header.reuse_contexts && previous && previous->generic_contexts && !previous->huffman) {
        // Copies, so the earlier dictionary's saved state stays as it was.
        result.generic_contexts = std::make_shared<ArithContexts>(*previous->generic_contexts);
        result.refinement_contexts = std::make_shared<ArithContexts>(*previous->refinement_contexts);
    } else {
        result.generic_contexts = std::make_shared<ArithContexts>(generic_context_count(header.template_id));
        result.refinement_contexts = std::make_shared<ArithContexts>(refinement_context_count(header.refine_template));
    }
    SymbolDictDecoder(context, header, input, result).run(reader.rest());
    // Both are dropped together, after decoding has finished with them, so a dictionary that was
    // not asked to retain its contexts offers none to a later one.
    if (!header.retain_contexts) {
        result.generic_contexts.reset();
        result.refinement_contexts.reset();
    }
    return result;
}

}  // namespace weft::jbig2
