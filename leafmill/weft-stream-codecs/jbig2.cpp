/*
 * Decodes a JBIG2 stream, with optional global segments, into one packed page bitmap. jbig2_decode
 * splits the globals and then the stream into segments and feeds both to one SegmentDecoder, so
 * later segments can use what earlier ones left. Dictionaries, tables and intermediate regions are
 * stored by segment number; immediate regions are composed onto the page, which a page information
 * segment has to create first. Corrupt data leaves the page as far as it got, while a reached
 * limit or a cancellation returns no pixels. The work done is charged to the thread and to an
 * optional share at the end.
 */
#include "weft-stream-codecs/jbig2.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <variant>

#include "weft-stream-codecs/jbig2_generic.hpp"
#include "weft-stream-codecs/jbig2_halftone.hpp"
#include "weft-stream-codecs/jbig2_segments.hpp"
#include "weft-stream-codecs/jbig2_symbols.hpp"

namespace weft {
namespace jbig2 {
namespace {

// Marks a height that is not known yet. A page then grows as stripes and regions arrive, and a
// generic region takes its height from the end of its data.
constexpr std::uint32_t kUnknownHeight = 0xFFFFFFFF;

struct RegionInfo {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::int64_t x = 0;
    std::int64_t y = 0;
    ComposeOp op = ComposeOp::Or;
};

// Region information, its size checked against the limits before any field after it is read.
RegionInfo read_region_info(Context& context, ByteReader& reader) {
    RegionInfo info;
    info.width = reader.u32();
    info.height = reader.u32();
    if (info.height != kUnknownHeight) {
        check_pixels(info.width, info.height);
        context.check_size(bitmap_bytes(info.width, info.height));
    }
    info.x = reader.u32();
    info.y = reader.u32();
    // The operator sits in the low three bits; 5 to 7 become 4, so the cast yields nothing above
    // 4.
    info.op = static_cast<ComposeOp>(std::min<std::uint32_t>(reader.u8() & 7, 4));
    return info;
}

struct StoredRegion {
    RegionInfo info;
    Bitmap bitmap;
};
using Stored = std::variant<SymbolDictionary, PatternDictionary, HuffmanTable, StoredRegion>;

// Holds for region segment types: intermediate text is type 4, immediate text 6 and 7, and the
// other region kinds follow the same pattern.
bool is_immediate(std::uint8_t type) { return (type & 2) != 0; }

// Holds what segments share: results by segment number, the page and its flags. One object has to
// see globals and stream in order. process() returns false to end decoding normally and throws on
// bad data.
class SegmentDecoder {
public:
    explicit SegmentDecoder(Context& context) : context_(context) {}

    // Runs the segments in order; false once decoding has to stop.
    bool run(const std::vector<Segment>& segments) {
        for (const auto& segment : segments)
            if (!process(segment)) return false;
        return true;
    }

    Bitmap& page() { return page_; }
    bool has_page() const { return has_page_; }

private:
    bool process(const Segment& s) {
        if (page_done_) return false;
        for (const auto referred : s.referred)
            if (!stored_.contains(referred) && !plain_.contains(referred))
                fail("a segment refers to a segment that does not exist");
        // Recorded after the check above, so a segment that refers to its own number fails, unless
        // an earlier one had that number. Segments that store nothing are entered as well, and may
        // be referred to.
        plain_.insert({s.number, true});
        ByteReader reader(s.data);
        switch (s.type) {
            case kSymbolDictionary: store(s, symbol_dictionary(s)); break;
            case kIntermediateText:
            case kImmediateText:
            case kImmediateLosslessText: text_region(s, reader); break;
            case kPatternDictionary: store(s, decode_pattern_dictionary(context_, s.data)); break;
            case kIntermediateHalftone:
            case kImmediateHalftone:
            case kImmediateLosslessHalftone: halftone_region(s, reader); break;
            case kIntermediateGeneric:
            case kImmediateGeneric:
            case kImmediateLosslessGeneric: generic_region(s, reader); break;
            case kIntermediateRefinement:
            case kImmediateRefinement:
            case kImmediateLosslessRefinement: refinement_region(s, reader); break;
            case kPageInformation: return page_information(reader);
            case kEndOfPage:
            // Before a page exists these markers are ignored, so an end-of-file segment in the
            // globals does not stop the stream that follows.
            case kEndOfFile: page_done_ = has_page_; return !page_done_;
            case kEndOfStripe: end_of_stripe(reader); break;
            case kTables: store(s, read_table_segment(s.data)); break;
            case kProfiles:
            case kExtension: break;
            default:
                if (context_.warn) context_.warn("unknown JBIG2 segment type skipped");
                break;
        }
        return true;
    }

    // Keeps a result under its segment number, replacing an earlier one with that number. It runs
    // after the segment is decoded, when the pointers from referred_of are no longer needed.
    template <class T>
    void store(const Segment& s, T value) {
        stored_.insert_or_assign(s.number, Stored(std::move(value)));
    }

    // Picks the referred results that hold a T, in the order the segment lists them, and passes
    // over the rest, so one list can mix dictionaries and tables. The pointers lead into stored_
    // and stay valid while other numbers are added, as std::map does not move its elements.
    template <class T>
    std::vector<const T*> referred_of(const Segment& s) const {
        std::vector<const T*> found;
        for (const auto referred : s.referred) {
            const auto it = stored_.find(referred);
            if (it != stored_.end())
                if (const auto* value = std::get_if<T>(&it->second)) found.push_back(value);
        }
        return found;
    }

    std::vector<const HuffmanTable*> tables_of(const Segment& s) const { return referred_of<HuffmanTable>(s); }

    // Joins the exported symbols in referral order, which symbol IDs count through: after a first
    // dictionary of 10 symbols, the second one starts at ID 10.
    SymbolList symbols_of(const Segment& s) const {
        SymbolList symbols;
        for (const auto* dictionary : referred_of<SymbolDictionary>(s))
            symbols.insert(symbols.end(), dictionary->exported.begin(), dictionary->exported.end());
        return symbols;
    }

    SymbolDictionary symbol_dictionary(const Segment& s) {
        const auto dictionaries = referred_of<SymbolDictionary>(s);
        // The last dictionary is also passed by itself, since JBIG2 lets a new dictionary carry on
        // with the coding contexts that one retained.
        return decode_symbol_dictionary(context_, s.data, symbols_of(s), tables_of(s),
                                        dictionaries.empty() ? nullptr : dictionaries.back());
    }

    // Runs `decode` on `region`, then composes or stores it, also when decoding failed part way.
    template <class Decode>
    void finish_region(const Segment& s, const RegionInfo& info, Bitmap& region, Decode&& decode) {
        try {
            decode();
        } catch (const DecodeError& e) {
            // Corrupt data still places what was decoded so far. After a limit or a cancellation
            // nothing is placed, as jbig2_decode returns no page then.
            if (e.kind == DecodeError::Kind::Corrupt) place(s, info, region);
            throw;
        }
        place(s, info, region);
    }

    void place(const Segment& s, const RegionInfo& info, Bitmap& region) {
        if (!is_immediate(s.type)) {
            // Counted before the move below takes the bits away.
            context_.keep(region.bits.size());
            store(s, StoredRegion{info, std::move(region)});
            return;
        }
        if (!has_page_) fail("a region comes before the page information");
        // Rows are added before composing, so that the region's lower part has somewhere to go: a
        // page 100 high grows to 140 for a region 50 high at y = 90. The cap keeps the height from
        // becoming the unknown marker.
        if (page_unknown_height_) {
            const std::int64_t bottom = info.y + region.height;
            if (bottom > page_.height) grow_height(context_, page_, static_cast<std::uint32_t>(std::min<std::int64_t>(bottom, kUnknownHeight - 1)), default_pixel_);
        }
        compose(page_, region, info.x, info.y, info.op);
    }

    // Bit 0 of the flags selects MMR, bits 1 and 2 the template and bit 3 typical prediction: 0x0C
    // means arithmetic coding with template 2 and typical prediction.
    void generic_region(const Segment& s, ByteReader& reader) {
        RegionInfo info = read_region_info(context_, reader);
        const std::uint32_t flags = reader.u8();
        if (flags & 0x10) fail("extended generic templates are not supported");
        const bool mmr = flags & 1;
        GenericParams params;
        params.template_id = static_cast<int>((flags >> 1) & 3);
        params.typical_prediction = (flags >> 3) & 1;
        if (!mmr) {
            // The adaptive pixel offsets are signed byte pairs, four for template 0 and one for
            // the others. MMR regions have none, so reading them there would eat coded data.
            const int count = params.template_id == 0 ? 8 : 2;
            for (int i = 0; i < count; ++i) params.at[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(reader.i8());
        }
        auto coded = reader.rest();
        if (info.height == kUnknownHeight && coded.size() >= 4) {
            // Unknown length: the row count after the end marker gives the height.
            ByteReader tail(coded.subspan(coded.size() - 4));
            info.height = tail.u32();
            // Taken off so that the decoder does not read the row count as coded data.
            coded = coded.first(coded.size() - 4);
        }
        Bitmap region = make_bitmap(context_, info.width, info.height);
        finish_region(s, info, region, [&] {
            if (mmr) {
                decode_generic_mmr(context_, coded, region);
                return;
            }
            // Every row of an arithmetically coded region is decoded, at a step a pixel and a row.
            context_.expect(std::uint64_t{info.height} * (std::uint64_t{info.width} + 1));
            ArithDecoder decoder(coded);
            ArithContexts contexts(generic_context_count(params.template_id));
            decode_generic(context_, decoder, contexts, params, region);
        });
    }

    // Refines an existing bitmap into a new one. The reference is the first stored region among
    // the referred segments or, without one, the part of the page that the region covers.
    void refinement_region(const Segment& s, ByteReader& reader) {
        const RegionInfo info = read_region_info(context_, reader);
        const std::uint32_t flags = reader.u8();
        RefinementParams params;
        params.template_id = static_cast<int>(flags & 1);
        params.typical_prediction = (flags >> 1) & 1;
        if (params.template_id == 0)
            for (auto& v : params.at) v = static_cast<std::int8_t>(reader.i8());
        const auto regions = referred_of<StoredRegion>(s);
        // Declared outside the branch because params.reference may point at it until decoding
        // ends.
        Bitmap from_page;
        if (!regions.empty()) {
            params.reference = &regions.front()->bitmap;
        } else {
            if (!has_page_) fail("a refinement comes before the page information");
            from_page = sub_bitmap(context_, page_, info.x, info.y, info.width, info.height);
            params.reference = &from_page;
        }
        Bitmap region = make_bitmap(context_, info.width, info.height);
        finish_region(s, info, region, [&] {
            ArithDecoder decoder(reader.rest());
            ArithContexts contexts(refinement_context_count(params.template_id));
            decode_refinement(context_, decoder, contexts, params, region);
        });
    }

    // Reads the header in stream order: flags, Huffman table choices, refinement offsets, instance
    // count, symbol ID lengths. Some of these depend on the flags, and a read too many or too few
    // would shift all that follows.
    void text_region(const Segment& s, ByteReader& reader) {
        const RegionInfo info = read_region_info(context_, reader);
        const std::uint32_t flags = reader.u16();
        const bool huffman = flags & 1;
        TextParams params;
        params.refine = (flags >> 1) & 1;
        params.log_strips = (flags >> 2) & 3;
        params.corner = static_cast<Corner>((flags >> 4) & 3);
        params.transposed = (flags >> 6) & 1;
        params.op = static_cast<ComposeOp>((flags >> 7) & 3);
        const int default_pixel = (flags >> 9) & 1;
        const std::int64_t offset = (flags >> 10) & 0x1F;
        // Five-bit two's complement: 15 stays 15, 16 becomes -16 and 31 becomes -1.
        params.ds_offset = offset >= 16 ? offset - 32 : offset;
        params.refine_template = (flags >> 15) & 1;
        const SymbolList symbols = symbols_of(s);
        if (huffman) select_text_tables(reader.u16(), tables_of(s), params);
        if (params.refine && params.refine_template == 0)
            for (auto& v : params.refine_at) v = static_cast<std::int8_t>(reader.i8());
        params.instances = reader.u32();
        // Declared before the lambda, as params and the coder point at these two during decoding.
        // A bad ID table throws ahead of finish_region, so nothing of the region is placed.
        std::optional<BitReader> bits;
        HuffmanTable id_table;
        if (huffman) {
            bits.emplace(reader.rest());
            id_table = read_symbol_id_table(*bits, symbols.size());
            params.symbol_ids = &id_table;
        }
        Bitmap region = make_bitmap(context_, info.width, info.height, default_pixel);
        finish_region(s, info, region, [&] {
            IntDecoders ints;
            ArithContexts refinement(refinement_context_count(params.refine_template));
            if (huffman) {
                decode_text_region(context_, params, symbols, Coder{nullptr, &ints, &*bits}, nullptr, refinement, region);
                return;
            }
            const unsigned length = code_length_for(symbols.size());
            // The checked size doubles with each bit of the ID length, 2048 for 10 bits, and is
            // tested before the ID decoder is built.
            context_.check_size(std::uint64_t{2} << length);
            IdDecoder ids(length);
            ArithDecoder decoder(reader.rest());
            decode_text_region(context_, params, symbols, Coder{&decoder, &ints, nullptr}, &ids, refinement, region);
        });
    }

    // Selector 3 takes the next custom table among the referred ones. `used` is shared by the
    // picks, so their order here decides which field gets which table. For `fs`, selector 0 gives
    // standard table 6, 1 gives table 7 and 2 fails.
    static void select_text_tables(std::uint32_t flags, const std::vector<const HuffmanTable*>& tables,
                                   TextParams& params) {
        std::size_t used = 0;
        auto pick = [&](unsigned selector, std::initializer_list<int> standard) -> const HuffmanTable* {
            if (selector == 3) return next_custom_table(tables, used);
            if (selector >= standard.size()) fail("invalid text region table selection");
            return &standard_table(standard.begin()[selector]);
        };
        params.fs = pick(flags & 3, {6, 7});
        params.ds = pick((flags >> 2) & 3, {8, 9, 10});
        params.dt = pick((flags >> 4) & 3, {11, 12, 13});
        params.rdw = pick((flags >> 6) & 3, {14, 15});
        params.rdh = pick((flags >> 8) & 3, {14, 15});
        params.rdx = pick((flags >> 10) & 3, {14, 15});
        params.rdy = pick((flags >> 12) & 3, {14, 15});
        // This field is one bit wide, so here 1 means a custom table.
        params.rsize = (flags >> 14) & 1 ? next_custom_table(tables, used) : &standard_table(1);
    }

    // The symbol ID code lengths, themselves coded with a table of run codes.
    HuffmanTable read_symbol_id_table(BitReader& bits, std::size_t count) {
        std::vector<std::uint8_t> run_lengths(35);
        for (auto& length : run_lengths) length = static_cast<std::uint8_t>(bits.bits(4));
        const HuffmanTable runs = table_from_lengths(run_lengths);
        std::vector<std::uint8_t> lengths;
        lengths.reserve(count);
        // Codes 0 to 31 are lengths themselves. Code 32 repeats the last length 3 to 6 times, 33
        // writes 3 to 10 zeros and 34 writes 11 to 138.
        while (lengths.size() < count) {
            context_.tick();
            const std::int64_t code = runs.decode_value(bits);
            std::size_t repeat = 1;
            std::uint8_t value = static_cast<std::uint8_t>(code);
            if (code == 32) {
                if (lengths.empty()) fail("symbol ID lengths repeat nothing");
                value = lengths.back();
                repeat = 3 + bits.bits(2);
            } else if (code == 33) {
                value = 0;
                repeat = 3 + bits.bits(3);
            } else if (code == 34) {
                value = 0;
                repeat = 11 + bits.bits(7);
            } else if (code > 34) {
                fail("invalid symbol ID run code");
            }
            if (repeat > count - lengths.size()) fail("symbol ID lengths exceed the symbol count");
            lengths.insert(lengths.end(), repeat, value);
        }
        // The symbol instances start on a byte boundary and are read through this same reader.
        bits.align();
        return table_from_lengths(lengths);
    }

    void halftone_region(const Segment& s, ByteReader& reader) {
        const RegionInfo info = read_region_info(context_, reader);
        const auto patterns = referred_of<PatternDictionary>(s);
        if (patterns.empty()) fail("halftone region refers to no pattern dictionary");
        Bitmap region = make_bitmap(context_, info.width, info.height);
        // The header fields after the region information are left to decode_halftone_region. Of
        // several pattern dictionaries, the first is used.
        finish_region(s, info, region, [&] { decode_halftone_region(context_, reader.rest(), *patterns.front(), region); });
    }

    bool page_information(ByteReader& reader) {
        if (has_page_) return false;  // a second page: the stream holds one image
        const std::uint32_t width = reader.u32();
        const std::uint32_t height = reader.u32();
        // The two resolutions are not used, but have to be read to reach the flags.
        reader.u32();
        reader.u32();
        const std::uint32_t flags = reader.u8();
        reader.u16();
        default_pixel_ = (flags >> 2) & 1;
        page_unknown_height_ = height == kUnknownHeight;
        // A page of unknown height starts with no rows and gains them in place() and
        // end_of_stripe().
        context_.keep(bitmap_bytes(width, page_unknown_height_ ? 0 : height));
        page_ = make_bitmap(context_, width, page_unknown_height_ ? 0 : height, default_pixel_);
        has_page_ = true;
        return true;
    }

    void end_of_stripe(ByteReader& reader) {
        const std::uint32_t end_row = reader.u32();
        // The field is the index of the stripe's last row: 99 makes the page 100 rows high. The
        // bound keeps the sum below the unknown marker.
        if (has_page_ && page_unknown_height_ && end_row < kUnknownHeight - 1)
            grow_height(context_, page_, end_row + 1, default_pixel_);
    }

    Context& context_;
    std::map<std::uint32_t, Stored> stored_;
    std::map<std::uint32_t, bool> plain_;  // every segment seen, stored or not
    Bitmap page_;
    bool has_page_ = false;
    bool page_unknown_height_ = false;
    bool page_done_ = false;
    int default_pixel_ = 0;
};

}  // namespace
}  // namespace jbig2

namespace {

thread_local std::uint64_t work_on_this_thread = 0;

// Counts the decode's work on the thread and takes it from the share, once the decode ends.
struct WorkTaken {
    const jbig2::Context& context;
    Jbig2WorkShare* share;
    ~WorkTaken() {
        work_on_this_thread += context.work;
        if (!share) return;
        // The minimum keeps the unsigned remainder from wrapping: 100 left and 130 done gives 0.
        share->left -= std::min(share->left, context.work);
        // True if the decode ran out of its own allowance, not of a smaller one set by the share.
        share->own_bound_reached = context.over_work && context.work_allowed == jbig2::work_bound(context.limit);
    }
};

}  // namespace

std::uint64_t jbig2_work_bound(std::uint64_t limit) { return jbig2::work_bound(limit); }

std::uint64_t jbig2_work_on_this_thread() { return work_on_this_thread; }

Jbig2Page jbig2_decode(std::span<const std::uint8_t> stream, std::span<const std::uint8_t> globals,
                       const Jbig2Options& options) {
    using namespace jbig2;
    Context context{options.limit, options.cancel, options.warn};
    if (options.share) context.work_allowed = std::min(context.work_allowed, options.share->left);
    // Declared after the context it refers to, so it is destroyed first, and its destructor
    // settles the work on every return below.
    const WorkTaken taken{context, options.share};
    SegmentDecoder decoder(context);
    Jbig2Page result;
    auto stop = [&](Jbig2Outcome outcome, std::string message) {
        result.outcome = outcome;
        result.message = std::move(message);
    };
    try {
        // Globals go first because the stream's segments may refer to them. A false from run() is
        // a normal end, not an error.
        for (const auto part : {globals, stream}) {
            if (part.empty()) continue;
            const SegmentList list = split_segments(part);
            try {
                if (!decoder.run(list.segments)) break;
            } catch (const DecodeError& e) {
                if (e.kind == DecodeError::Kind::Limit) stop(Jbig2Outcome::OverLimit, e.message);
                else if (e.kind == DecodeError::Kind::Cancelled) stop(Jbig2Outcome::Cancelled, e.message);
                else stop(Jbig2Outcome::Damaged, e.message);
                break;
            }
            // Damage found while splitting is reported after the segments ahead of it have run, so
            // their pixels are kept.
            if (!list.damage.empty()) {
                stop(Jbig2Outcome::Damaged, list.damage);
                break;
            }
        }
    } catch (const std::bad_alloc&) {
        // A size too large to allocate is treated like one over the limit.
        stop(Jbig2Outcome::OverLimit, "decoded data exceeds the decode limit");
    } catch (const std::length_error&) {
        stop(Jbig2Outcome::OverLimit, "decoded data exceeds the decode limit");
    }
    if (result.outcome == Jbig2Outcome::OverLimit || result.outcome == Jbig2Outcome::Cancelled) return result;
    if (!decoder.has_page()) {
        // Damage met before any page keeps its message but is reported as NoPage.
        if (result.outcome == Jbig2Outcome::Complete) stop(Jbig2Outcome::NoPage, "the stream has no page information");
        else result.outcome = Jbig2Outcome::NoPage;
        return result;
    }
    // The page is still returned after damage, with the outcome left as Damaged.
    if (result.outcome == Jbig2Outcome::Damaged && options.warn) options.warn(result.message);
    Bitmap& page = decoder.page();
    // Bits past the width are not pixels; a default pixel of 1 or an XNOR may have set them.
    if (page.width % 8 != 0)
        for (std::uint32_t y = 0; y < page.height; ++y) page.row(y)[page.stride - 1] &= static_cast<std::uint8_t>(0xFF00U >> (page.width % 8));
    result.width = page.width;
    result.height = page.height;
    result.data = std::move(page.bits);
    return result;
}

}  // namespace weft
