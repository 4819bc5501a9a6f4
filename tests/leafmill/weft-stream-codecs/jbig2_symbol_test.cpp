// Symbol dictionaries with text regions, refinement regions and halftone regions, encoded here
// and decoded bit for bit.
#include "jbig2_test_support.hpp"
#include "weft-stream-codecs/jbig2_generic.hpp"

namespace weft::test {
namespace {

// Sets target pixels where source is 1 and leaves the rest alone, so overlapping shapes combine as
// OR. Coordinates are signed because a symbol may start left of or above the target.
void draw(Picture& target, const Picture& source, std::int64_t x, std::int64_t y) {
    for (std::uint32_t j = 0; j < source.height; ++j)
        for (std::uint32_t i = 0; i < source.width; ++i)
            if (source.at(i, j)) target.put(x + i, y + j, 1);
}

// Symbol ids in the text tests are indexes into this list, so reordering it changes what the
// strips place.
const std::vector<Picture>& glyphs() {
    static const std::vector<Picture> g{
        Picture::from_rows({"..#..", ".#.#.", "#...#", "#####", "#...#", "#...#", "#...#"}),
        Picture::from_rows({"####.", "#...#", "####.", "#...#", "#...#", "#...#", "####."}),
        Picture::from_rows({".##.", "#..#", ".##."}),
    };
    return g;
}

// Symbol dictionary data, arithmetic coding with template 0; symbols must come in height order.
Bytes symbol_dictionary_data(const std::vector<Picture>& symbols) {
    Bytes data;
    // All-zero flags select arithmetic coding with template 0 and no refinement, which is why four
    // adaptive pixel pairs follow.
    put16(data, 0);
    for (const int v : kDefaultAt0) data.push_back(static_cast<std::uint8_t>(v));
    // The exported count comes first, then the count of new symbols. They are equal because this
    // dictionary imports nothing and exports all it defines.
    put32(data, static_cast<std::uint32_t>(symbols.size()));
    put32(data, static_cast<std::uint32_t>(symbols.size()));
    MqEncoder e;
    IntEncoder dh, dw, ex;
    // One encoder and one set of generic contexts serve all the symbols. The statistics carry over
    // from symbol to symbol, as they do in the decoder, so resetting them per symbol would break
    // decoding.
    Contexts generic(1 << 16);
    std::int64_t height = 0;
    // The inner loop advances i, so each outer pass codes one run of equal heights as a height
    // class. The glyphs, of heights 7, 7 and 3, give two classes with height deltas 7 and -4.
    for (std::size_t i = 0; i < symbols.size();) {
        dh.encode(e, symbols[i].height - height);
        height = symbols[i].height;
        // Width deltas restart from 0 in each class: widths 5 and 5 are coded as 5 and 0, and the
        // next class starts again with 4.
        std::int64_t width = 0;
        for (; i < symbols.size() && symbols[i].height == height; ++i) {
            dw.encode(e, symbols[i].width - width);
            width = symbols[i].width;
            encode_generic(e, generic, symbols[i], 0, kDefaultAt0, false);
        }
        // The out-of-band value ends the height class; the decoder has no count of the symbols in
        // a class.
        dw.encode(e, std::nullopt);
    }
    // Export flags are run lengths that start with the symbols not exported: a run of 0, then one
    // run covering all the symbols.
    ex.encode(e, 0);
    ex.encode(e, static_cast<std::int64_t>(symbols.size()));
    const Bytes coded = e.finish();
    data.insert(data.end(), coded.begin(), coded.end());
    return data;
}

// One placed symbol. s is where its reference corner lies along the strip, not where the symbol
// starts; text_region_data() derives the coded start from it. With refined set, id names the
// symbol used as the reference and refined is the bitmap drawn.
struct Instance {
    std::uint32_t id;
    std::int64_t s;
    std::optional<Picture> refined;  // with rdw, rdh taken from its size and rdx = rdy = 0
};
// Instances sharing one T coordinate. t is absolute here and is turned into a delta from the
// previous strip when coded.
struct Strip {
    std::int64_t t;
    std::vector<Instance> instances;
};

// ds_offset is added by the decoder to each S delta after the first in a strip. It must fit a
// signed 5-bit field, -16 to 15.
struct TextLayout {
    int corner;  // 0 bottom-left, 1 top-left, 2 bottom-right, 3 top-right
    bool transposed;
    int ds_offset;
};

// Rounds towards minus infinity, where plain division rounds towards zero: -3 gives -2, not -1.
// The reference offset of a refined symbol is defined with this rounding.
std::int64_t floor_half(std::int64_t v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

// Text region data with arithmetic coding, one strip per T value; draws the expected region too.
Bytes text_region_data(const std::vector<Picture>& symbols, const std::vector<Strip>& strips, const TextLayout& layout,
                       std::uint32_t width, std::uint32_t height, bool refine, Picture& expected) {
    Bytes data = region_info(width, height, 0, 0);
    // Corner 2 with ds_offset -3 gives 2 << 4 | 29 << 10 = 0x7420, as -3 & 0x1F is 29. The bits
    // left at zero mean arithmetic coding, strips one pixel high and OR combination.
    std::uint16_t flags = static_cast<std::uint16_t>((refine ? 2 : 0) | layout.corner << 4 | (layout.transposed ? 64 : 0) |
                                                     (layout.ds_offset & 0x1F) << 10);
    put16(data, flags);
    // Adaptive pixel bytes, all -1, are present only when refinement is on. They must match the
    // positions passed to encode_refinement() below.
    if (refine)
        for (int i = 0; i < 4; ++i) data.push_back(0xFF);
    std::uint32_t count = 0;
    for (const auto& strip : strips) count += static_cast<std::uint32_t>(strip.instances.size());
    put32(data, count);
    MqEncoder e;
    IntEncoder dt, fs, ds, ri, rdw, rdh, rdx, rdy;
    // The smallest id length that can number all the symbols: three symbols need 2 bits. The
    // decoder derives the same length from the dictionaries referred to.
    unsigned length = 0;
    while ((1U << length) < symbols.size()) ++length;
    IdEncoder ids(length);
    Contexts refinement(1 << 13);
    const bool right = layout.corner == 2 || layout.corner == 3;
    const bool bottom = layout.corner == 0 || layout.corner == 2;
    // True when the reference corner is at the far end of the symbol along S. The decoder then
    // advances S by the symbol's extent less one before placing it, otherwise afterwards. S runs
    // downwards when transposed, so the bottom corners count there and the right corners
    // elsewhere.
    const bool before = layout.transposed ? bottom : right;
    // The initial strip position, before the first strip's own delta. With 0 here, strips at 9 and
    // 21 are coded as 9 and 12.
    dt.encode(e, 0);
    std::int64_t strip_t = 0, first_s = 0;
    for (const auto& strip : strips) {
        dt.encode(e, strip.t - strip_t);
        strip_t = strip.t;
        std::int64_t cur_s = 0;
        for (std::size_t k = 0; k < strip.instances.size(); ++k) {
            const Instance& in = strip.instances[k];
            const Picture& shown = in.refined ? *in.refined : symbols[in.id];
            const std::int64_t along = layout.transposed ? shown.height : shown.width;
            // S before the decoder's advance. A top-right corner at s = 12 on a symbol 5 wide
            // gives 12 - 4 = 8.
            const std::int64_t start = in.s - (before ? along - 1 : 0);
            // The first instance is coded against the start of the previous strip's first
            // instance, so first_s outlives the strip while cur_s does not.
            if (k == 0) {
                fs.encode(e, start - first_s);
                first_s = start;
            } else {
                // With top-right corners, ds_offset 2 and 5-wide symbols at s = 4 and 12, cur_s is
                // 4 and start is 8, so the delta is 8 - 4 - 2 = 2. The decoder adds 4 + 2 + 2 and
                // gets 8 back.
                ds.encode(e, start - cur_s - layout.ds_offset);
            }
            ids.encode(e, in.id);
            // The refinement decision is coded per instance, but exists only if the region's flags
            // turn refinement on.
            if (refine) ri.encode(e, in.refined ? 1 : 0);
            if (in.refined) {
                const Picture& base = symbols[in.id];
                const std::int64_t dw = std::int64_t{shown.width} - base.width;
                const std::int64_t dh = std::int64_t{shown.height} - base.height;
                rdw.encode(e, dw);
                rdh.encode(e, dh);
                rdx.encode(e, 0);
                rdy.encode(e, 0);
                // The halved size differences are the reference's offset inside the refined
                // bitmap, to which the coded rdx and rdy of 0 add nothing. The contexts are shared
                // by all refined instances of the region.
                encode_refinement(e, refinement, shown, base, static_cast<int>(floor_half(dw)), static_cast<int>(floor_half(dh)), 0,
                                  {-1, -1, -1, -1});
            }
            // From here the expected picture is built independently of the coded deltas: the
            // corner goes to (s, t), or to (t, s) when transposed. A bottom corner at t = 9 on a
            // symbol 7 high covers rows 3 to 9.
            const std::int64_t w = shown.width, h = shown.height, t = strip.t;
            std::int64_t x, y;
            if (!layout.transposed) {
                x = right ? in.s - w + 1 : in.s;
                y = bottom ? t - h + 1 : t;
            } else {
                x = right ? t - w + 1 : t;
                y = bottom ? in.s - h + 1 : in.s;
            }
            draw(expected, shown, x, y);
            // Mirrors the decoder's S after placement. An advance made before placement is already
            // in in.s; otherwise S moves to the symbol's last pixel.
            cur_s = in.s + (before ? 0 : along - 1);
        }
        // Out of band ends the strip; the next value is a strip delta, or nothing once the
        // declared instance count is reached.
        ds.encode(e, std::nullopt);
    }
    const Bytes coded = e.finish();
    data.insert(data.end(), coded.begin(), coded.end());
    return data;
}

// The layouts also cover zero, positive and negative ds_offset. In the transposed layouts with
// bottom corners, symbol 0 at s = 4 is 7 high and starts at row 4 - 7 + 1 = -2, so clipping at the
// region's top edge is covered too.
TEST(Jbig2Text, SymbolsArePlacedForEveryCornerAndOrientation) {
    const TextLayout layouts[] = {{1, false, 0}, {0, false, 0}, {3, false, 2}, {2, false, -3},
                                  {1, true, 0},  {0, true, 1},  {3, true, 0},  {2, true, -1}};
    for (const auto& layout : layouts) {
        const std::vector<Strip> strips{{9, {{0, 4, {}}, {1, 12, {}}, {2, 20, {}}}}, {21, {{2, 6, {}}, {0, 15, {}}}}};
        Picture expected = Picture::blank(40, 36);
        Bytes stream;
        append_segment(stream, {0, kPageInfo, {}, 1, page_info(40, 36)});
        append_segment(stream, {1, kSymbols, {}, 0, symbol_dictionary_data(glyphs())});
        append_segment(stream, {2, kText, {1}, 1, text_region_data(glyphs(), strips, layout, 40, 36, false, expected)});
        const Decoded d = decode_jbig2(stream);
        EXPECT_EQ(d.page.outcome, Jbig2Outcome::Complete) << d.page.message;
        EXPECT_EQ(d.page.data, expected.packed()) << "corner " << layout.corner << " transposed " << layout.transposed;
    }
}

// The refined instance sits between two plain ones and is 6 wide where its symbol is 5. The last
// delta is therefore 20 - 16 = 4; a decoder advancing by the symbol's own width would misplace the
// third instance.
TEST(Jbig2Text, RefinedInstancesAndSymbolsFromTheGlobals) {
    Picture wider = Picture::from_rows({"..#...", ".#.#..", "#...##", "######", "#...#.", "#...#.", "#...#.", "#...#."});
    const std::vector<Strip> strips{{10, {{0, 3, {}}, {0, 11, wider}, {1, 20, {}}}}};
    Picture expected = Picture::blank(32, 24);
    Bytes globals;
    append_segment(globals, {1, kSymbols, {}, 0, symbol_dictionary_data(glyphs())});
    Bytes stream;
    append_segment(stream, {2, kPageInfo, {}, 1, page_info(32, 24)});
    append_segment(stream, {3, kText, {1}, 1, text_region_data(glyphs(), strips, {1, false, 0}, 32, 24, true, expected)});
    const Decoded d = decode_jbig2(stream, globals);
    EXPECT_EQ(d.page.outcome, Jbig2Outcome::Complete) << d.page.message;
    EXPECT_EQ(d.page.data, expected.packed());
}

// Flips a fixed, sparse set of pixels, such as x = 0 and x = 23 in row 0. Pixel (0, 0) is always
// flipped, so a decoder that merely copies the reference fails.
Picture altered(const Picture& p) {
    Picture q = p;
    for (std::uint32_t y = 0; y < p.height; ++y)
        for (std::uint32_t x = 0; x < p.width; ++x)
            if ((x * 7 + y * 3) % 23 == 0) q.put(x, y, 1 - p.at(x, y));
    return q;
}

TEST(Jbig2Refinement, RegionsRefineAStoredRegionOrThePage) {
    const Picture reference = sample_picture(33, 21, 9);
    const Picture target = altered(reference);
    for (const int template_id : {0, 1})
        for (const bool from_page : {false, true}) {
            Bytes stream;
            append_segment(stream, {0, kPageInfo, {}, 1, page_info(48, 30)});
            // An intermediate region is kept for the refinement to refer to and is not drawn. An
            // immediate one goes onto the page, and the refinement, referring to no segment, reads
            // its reference from there.
            const std::uint8_t first_type = from_page ? kGeneric : kIntermediateGeneric;
            append_segment(stream, {1, first_type, {}, 1, generic_region_data(reference, 5, 4, 0, 0, kDefaultAt0, false, false)});
            // The position must equal the first region's, as the encoder below assumes offset 0.
            // expected holds target alone, so this region has to overwrite the reference pixels
            // already on the page rather than add to them.
            Bytes data = region_info(target.width, target.height, 5, 4, 4);
            data.push_back(static_cast<std::uint8_t>(template_id));
            const std::array<int, 4> at{-1, -1, -1, -1};
            // Refinement template 1 has no adaptive pixels, so its data goes straight from the
            // flags to the coded bits.
            if (template_id == 0)
                for (const int v : at) data.push_back(static_cast<std::uint8_t>(v));
            MqEncoder e;
            Contexts cx(1 << 13);
            encode_refinement(e, cx, target, reference, 0, 0, template_id, at);
            const Bytes coded = e.finish();
            data.insert(data.end(), coded.begin(), coded.end());
            append_segment(stream, {2, kRefinement, from_page ? std::vector<std::uint32_t>{} : std::vector<std::uint32_t>{1}, 1, data});
            Picture expected = Picture::blank(48, 30);
            draw(expected, target, 5, 4);
            const Decoded d = decode_jbig2(stream);
            EXPECT_EQ(d.page.outcome, Jbig2Outcome::Complete) << d.page.message;
            EXPECT_EQ(d.page.data, expected.packed()) << "template " << template_id << (from_page ? " page" : " stored");
        }
}

struct RefinementCase {
    const char* name;
    std::uint32_t width, height;  // of the refined bitmap; the reference is 33 x 21
    int template_id;
    std::array<int, 4> at;  // coded-image pixel, reference pixel
    int dx, dy;             // the reference's offset
    bool typical;
};

// Every pixel a context reads near the edges of both bitmaps, rows ending inside and at byte
// boundaries, moved adaptive pixels, offsets either way and rows predicted from the reference.
TEST(Jbig2Refinement, EachShapeDecodesToTheEncodedBitmap) {
    // With offset 30, 18 the 9 x 5 bitmap maps to reference columns -30 to -22, wholly outside it.
    // Offset -5, -3 at 30 x 18 reads columns 5 to 34 of 33, so it runs past the right edge.
    const RefinementCase cases[] = {
        {"template 0", 33, 21, 0, {-1, -1, -1, -1}, 0, 0, false},
        {"template 0 predicted", 33, 21, 0, {-1, -1, -1, -1}, 0, 0, true},
        {"template 1", 33, 21, 1, {-1, -1, -1, -1}, 0, 0, false},
        {"template 1 predicted", 33, 21, 1, {-1, -1, -1, -1}, 0, 0, true},
        {"moved adaptive pixels", 33, 21, 0, {-3, 0, 2, 1}, 0, 0, false},
        {"adaptive pixels far off", 40, 22, 0, {-100, -2, 90, -5}, 0, 0, true},
        {"offset right and down", 37, 25, 0, {-1, -1, -1, -1}, 3, 2, true},
        {"offset left and up", 30, 18, 1, {-1, -1, -1, -1}, -5, -3, false},
        {"offset past the reference", 9, 5, 0, {-1, -1, -1, -1}, 30, 18, false},
        {"one column", 1, 21, 0, {-1, -1, -1, -1}, 0, 0, true},
        {"one byte", 8, 21, 1, {-1, -1, -1, -1}, -1, 0, true},
        {"wider than a byte", 9, 21, 0, {-1, -1, -1, -1}, 1, -1, false},
    };
    const Picture reference = sample_picture(33, 21, 9);
    // Rows are padded to whole bytes: 33 pixels take 5. params below points to this bitmap, so it
    // must outlive the decoding.
    jbig2::Bitmap base{reference.width, reference.height, (reference.width + 7) / 8, reference.packed()};
    for (const auto& c : cases) {
        // Moves the reference by the case's offset before altering it, so the target stays close
        // to its reference and predicted rows have matching pixels to work from.
        Picture shifted = Picture::blank(c.width, c.height);
        for (std::uint32_t y = 0; y < c.height; ++y)
            for (std::uint32_t x = 0; x < c.width; ++x) shifted.put(x, y, reference.at(std::int64_t{x} - c.dx, std::int64_t{y} - c.dy));
        const Picture target = altered(shifted);
        MqEncoder e;
        Contexts cx(1 << 13);
        encode_refinement(e, cx, target, reference, c.dx, c.dy, c.template_id, c.at, c.typical);
        const Bytes coded = e.finish();

        // The decoder is called directly, without segments, so that offsets and typical prediction
        // can be set. The region test above leaves both at their defaults.
        jbig2::Context context{kTestLimit, nullptr, {}};
        jbig2::Bitmap out = jbig2::make_bitmap(context, c.width, c.height);
        jbig2::RefinementParams params{c.template_id, c.typical, {}, &base, c.dx, c.dy};
        for (std::size_t i = 0; i < 4; ++i) params.at[i] = static_cast<std::int8_t>(c.at[i]);
        jbig2::ArithDecoder decoder(coded);
        jbig2::ArithContexts contexts(jbig2::refinement_context_count(c.template_id));
        jbig2::decode_refinement(context, decoder, contexts, params, out);
        // Whole bytes are compared, so the padding bits at the row ends must match as well.
        EXPECT_EQ(out.bits, target.packed()) << c.name;
    }
}

struct HalftoneCase {
    int template_id;
    bool mmr;
    bool skip;
};

// Encodes the pattern dictionary and the gray-scale planes by hand, and draws the expected page
// from the same values. The cases take each template once with arithmetic coding, and MMR once.
TEST(Jbig2Halftone, GrayValuesSelectPatternsOnTheGrid) {
    const std::vector<Picture> patterns{
        Picture::from_rows({"...", "...", "..."}), Picture::from_rows({"...", ".#.", "..."}),
        Picture::from_rows({"#..", ".#.", "..#"}), Picture::from_rows({"###", "#.#", "###"}),
        Picture::from_rows({"###", "###", "###"})};
    const HalftoneCase cases[] = {{0, false, false}, {1, false, true}, {2, false, false}, {3, false, true},
                                  {0, true, false}};
    for (const auto& c : cases) {
        const std::uint32_t grid_w = 6, grid_h = 4, count = static_cast<std::uint32_t>(patterns.size());
        // A dictionary is coded as one bitmap with its patterns side by side, here 15 x 3, which
        // the decoder cuts every 3 columns.
        Picture collective = Picture::blank(3 * count, 3);
        for (std::uint32_t i = 0; i < count; ++i) draw(collective, patterns[i], 3 * i, 0);
        Bytes dictionary{static_cast<std::uint8_t>((c.mmr ? 1 : 0) | c.template_id << 1), 3, 3};
        // The field holds the largest gray value, not the number of patterns: 4 for five patterns.
        put32(dictionary, count - 1);
        // The first adaptive pixel lies one pattern width to the left, so the -3 must follow the
        // pattern width.
        const std::array<int, 8> pattern_at{-3, 0, -3, -1, 2, -2, -2, -2};
        std::optional<MqEncoder> e;
        Bytes coded;
        if (c.mmr) {
            coded = encode_g4(collective);
        } else {
            e.emplace();
            Contexts cx(1 << 16);
            encode_generic(*e, cx, collective, c.template_id, pattern_at, false);
            coded = e->finish();
        }
        dictionary.insert(dictionary.end(), coded.begin(), coded.end());

        // Region 16 wide: the grid's last column (x = 1 + 3 * 5 = 16) falls outside it.
        const std::uint32_t region_w = 16, region_h = 12;
        Bytes region = region_info(region_w, region_h, 2, 1);
        region.push_back(static_cast<std::uint8_t>((c.mmr ? 1 : 0) | c.template_id << 1 | (c.skip ? 8 : 0)));
        put32(region, grid_w);
        put32(region, grid_h);
        // Grid offset and vector are in 1/256 pixel: an offset of 256 and a step of 768 put column
        // n at x = 1 + 3n and row m at y = 3m, as computed below.
        put32(region, 256);
        put32(region, 0);
        put16(region, 3 * 256);
        put16(region, 0);
        Picture gray = Picture::blank(grid_w, grid_h);
        Picture skip = Picture::blank(grid_w, grid_h);
        Picture expected = Picture::blank(24, 16);
        std::vector<std::uint32_t> values(grid_w * grid_h);
        for (std::uint32_t m = 0; m < grid_h; ++m)
            for (std::uint32_t n = 0; n < grid_w; ++n) {
                // The first row alone gives 0, 2, 4, 1, 3, 0, so all five patterns are used.
                const std::uint32_t v = (m * 3 + n * 2) % count;
                const std::int64_t x = 1 + 3 * n, y = 3 * m;
                const bool outside = x >= region_w;
                skip.put(n, m, c.skip && outside);
                // Skipped cells are not coded and decode as 0, so the planes must hold 0 there for
                // later contexts to agree with the decoder's.
                values[m * grid_w + n] = c.skip && outside ? 0 : v;
                // The added 2 and 1 are the region's position on the page.
                if (!outside) draw(expected, patterns[v], x + 2, y + 1);
            }
        std::optional<MqEncoder> planes_encoder;
        Contexts plane_cx(1 << 16);
        const std::array<int, 8> plane_at{c.template_id <= 1 ? 3 : 2, -1, -3, -1, 2, -2, -2, -2};
        // Five patterns need 3 bit planes, coded from the highest down. The loop bound is fixed,
        // so it must change if the pattern count leaves the range 5 to 8.
        for (int j = 2; j >= 0; --j) {
            Picture plane = Picture::blank(grid_w, grid_h);
            for (std::uint32_t i = 0; i < values.size(); ++i) {
                // Gray coding: 4 becomes 4 ^ 2 = 6, planes 1, 1, 0. The decoder XORs each plane
                // with the one above it and gets 1, 0, 0 back.
                const std::uint32_t g = values[i] ^ (values[i] >> 1);
                plane.pixels[i] = static_cast<std::uint8_t>((g >> j) & 1);
            }
            // Each MMR plane is a separate run of coded data, appended in order. The arithmetic
            // planes share one encoder and its contexts, so their data is finished once, after the
            // loop.
            if (c.mmr) {
                const Bytes part = encode_g4(plane);
                region.insert(region.end(), part.begin(), part.end());
            } else {
                if (!planes_encoder) planes_encoder.emplace();
                // Without c.skip the mask is blank, so passing it leaves no cell out.
                encode_generic(*planes_encoder, plane_cx, plane, c.template_id, plane_at, false, &skip);
            }
        }
        if (planes_encoder) {
            const Bytes part = planes_encoder->finish();
            region.insert(region.end(), part.begin(), part.end());
        }
        Bytes stream;
        append_segment(stream, {0, kPageInfo, {}, 1, page_info(24, 16)});
        append_segment(stream, {1, kPatterns, {}, 0, dictionary});
        append_segment(stream, {2, kHalftone, {1}, 1, region});
        const Decoded d = decode_jbig2(stream);
        EXPECT_EQ(d.page.outcome, Jbig2Outcome::Complete) << d.page.message;
        EXPECT_EQ(d.page.data, expected.packed()) << "template " << c.template_id << " mmr " << c.mmr << " skip " << c.skip;
    }
}

}  // namespace
}  // namespace weft::test
