// The text device's callbacks driven directly: glyph boxes and directions, the Type 3 measure,
// graphic marks and clips inside replacement texts, merging, and the debug dump's formatting.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "debug_dump.h"
#include "page_text_support.hpp"

namespace leafmill::text::test {
namespace {

// The area is twice as wide as the largest glyph accepted below, so a glyph of 10001 is dropped
// for its size and not for its position.
constexpr std::array<double, 4> kArea{0, 0, 20000, 20000};

// A width of nullopt means the glyph carries none, which is a different case from a width of 0.
weft::Glyph glyph_of(std::string_view text, std::optional<double> width, const weft::Font* font = nullptr) {
  weft::Glyph glyph;
  glyph.font = font;
  glyph.text = text;
  glyph.width = width;
  return glyph;
}

// The boxes span -200 to 800 in glyph units. At scale 0.012 a width of 500 gives 6, and the
// heights become -2.4 and 9.6. Classes 0 to 3 stand for right, up, left and down, and an exact
// diagonal goes to the horizontal class. A box from -5 to 0 merely touches the area's edge and is
// dropped, while one from -2.5 to 2.5 is kept without being cut.
TEST(TextDevice, GlyphBoxesAndDirections) {
  const weft::Matrix identity;
  const struct {
    const char* name;
    weft::Matrix glyph_transform;
    double width;
    std::array<double, 4> area;
    bool recorded;
    std::array<float, 4> bounds;
    std::uint64_t direction_class;
  } cases[] = {
      {"scaled 0.012", {0.012, 0, 0, 0.012, 0, 0}, 500, {-100, -100, 100, 100}, true, {0, -2.4f, 6, 9.6f}, 0},
      {"exactly 10000 wide", {1, 0, 0, 1, 0, 300}, 10000, kArea, true, {0, 100, 10000, 1100}, 0},
      {"wider than 10000", {1, 0, 0, 1, 0, 300}, 10001, kArea, false, {}, 0},
      {"touching the edge", {0.01, 0, 0, 0.01, -5, 50}, 500, {0, 0, 100, 100}, false, {}, 0},
      {"half outside, kept whole", {0.01, 0, 0, 0.01, -2.5, 50}, 500, {0, 0, 100, 100}, true, {-2.5f, 48, 2.5f, 58}, 0},
      {"font size 0", {0, 0, 0, 0, 10, 10}, 500, kArea, false, {}, 0},
      {"upward (0, 1)", {0, 0.01, -0.01, 0, 50, 50}, 500, kArea, true, {42, 50, 52, 55}, 1},
      {"leftward (-1, 0)", {-0.01, 0, 0, -0.01, 50, 50}, 500, kArea, true, {45, 42, 50, 52}, 2},
      {"downward (0, -1)", {0, -0.01, 0.01, 0, 50, 50}, 500, kArea, true, {48, 45, 58, 50}, 3},
      {"diagonal (1, 1) ties to 0", {0.01, 0.01, -0.01, 0.01, 50, 50}, 500, kArea, true, {}, 0},
      {"diagonal (-1, 1) ties to 2", {-0.01, 0.01, -0.01, -0.01, 50, 50}, 500, kArea, true, {}, 2},
  };
  for (const auto& c : cases) {
    TextDevice device({}, c.area);
    device.record_glyph(glyph_of("A", c.width), identity, c.glyph_transform, weft::DrawMode::Fill);
    // A dropped glyph leaves no span, so the size has to be certain before spans[0] is read.
    ASSERT_EQ(device.spans.size(), c.recorded ? 1u : 0u) << c.name;
    if (!c.recorded) continue;
    EXPECT_EQ(device.spans[0].direction_class, c.direction_class) << c.name;
    // All-zero bounds in the table mean that the box is not checked; the recorded diagonal cases
    // use this and test just the direction class.
    if (c.bounds != std::array<float, 4>{}) {
      for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(device.spans[0].bounds[i], c.bounds[i], 1e-4) << c.name << " " << i;
    }
  }
}

TEST(TextDevice, GlyphTextRules) {
  const weft::Matrix place{0.01, 0, 0, 0.01, 10, 10};
  // A glyph with no text, or with control characters alone, is dropped in ordinary text but kept
  // inside a replacement, where missing text becomes an empty string. Ligatures are spelled out,
  // yet a character that merely shares their first byte EF stays as it is. The literal "\x03" "A"
  // is split because A is a hex digit and would otherwise be read into the escape.
  const struct {
    const char* name;
    std::optional<std::string> text;
    bool in_replacement;
    std::optional<std::string> recorded;
  } cases[] = {
      {"no text", std::nullopt, false, std::nullopt},
      {"no text inside a replacement", std::nullopt, true, ""},
      {"control only", "\x03", false, std::nullopt},
      {"control inside a replacement", "\x03", true, "\x03"},
      {"control then letter", "\x03" "A", false, "\x03" "A"},
      {"fi ligature", "\xEF\xAC\x81", false, "fi"},
      {"st ligatures", "\xEF\xAC\x85\xEF\xAC\x86", false, "stst"},
      {"a ffi x", "a\xEF\xAC\x83x", false, "affix"},
      {"another character from EF", "\xEF\xBC\xA1", false, "\xEF\xBC\xA1"},
      {"a lone byte past ASCII reads as a replacement character", "\xA0", false, "\xA0"},
      {"delete only", "\x7F", false, std::nullopt},
  };
  for (const auto& c : cases) {
    TextDevice device({}, kArea);
    if (c.in_replacement) device.replacement = OpenReplacement{"R", 1, {}};
    weft::Glyph glyph = glyph_of("", 500);
    // The text is set here because glyph_of takes a string_view and cannot express a glyph without
    // text.
    glyph.text = c.text;
    device.record_glyph(glyph, {}, place, weft::DrawMode::Fill);
    // While a replacement is open its glyphs collect in the replacement's own list, not in spans.
    const auto& list = c.in_replacement ? device.replacement->glyphs : device.spans;
    ASSERT_EQ(list.size(), c.recorded ? 1u : 0u) << c.name;
    if (c.recorded) {
      EXPECT_EQ(list[0].text, *c.recorded) << c.name;
    }
  }
}

TEST(TextDevice, WidthsOfType3AndOutlineGlyphs) {
  // A Type 3 font's matrix sets the scale of its glyph units. With the unit matrix the box runs
  // from -0.2 to 0.8 instead of -200 to 800, and size 10 at y 50 gives 48 to 58 either way.
  weft::Font unit_matrix;
  unit_matrix.kind = weft::FontKind::Type3;
  unit_matrix.font_matrix = {1, 0, 0, 1, 0, 0};
  weft::Font thousandth = unit_matrix;
  thousandth.font_matrix = {0.001, 0, 0, 0.001, 0, 0};
  // A Type 3 width of zero or below is replaced by 0.6 of the size, so the box ends at 6. An
  // outline glyph with a missing or zero width gets half the size and ends at 5. The real widths
  // 0.5 and 500 also end at 5, through their different font matrices.
  const struct {
    const char* name;
    const weft::Font* font;
    bool type3;
    std::optional<double> width;
    weft::Matrix glyph_transform;  // the interpreter's: font matrix, then size 10
    std::array<float, 4> bounds;
  } cases[] = {
      {"type 3, unit font matrix", &unit_matrix, true, 0.5, {10, 0, 0, 10, 0, 50}, {0, 48, 5, 58}},
      {"type 3, 0.001 font matrix", &thousandth, true, 500, {0.01, 0, 0, 0.01, 0, 50}, {0, 48, 5, 58}},
      {"type 3, zero width", &thousandth, true, 0, {0.01, 0, 0, 0.01, 0, 50}, {0, 48, 6, 58}},
      {"type 3, negative width", &thousandth, true, -3, {0.01, 0, 0, 0.01, 0, 50}, {0, 48, 6, 58}},
      {"outline without width or outline", nullptr, false, std::nullopt, {0.01, 0, 0, 0.01, 0, 50}, {0, 48, 5, 58}},
      {"outline with zero width", nullptr, false, 0, {0.01, 0, 0, 0.01, 0, 50}, {0, 48, 5, 58}},
  };
  for (const auto& c : cases) {
    TextDevice device({}, kArea);
    weft::Glyph glyph = glyph_of("A", c.width, c.font);
    glyph.type3 = c.type3;
    device.record_glyph(glyph, {}, c.glyph_transform, weft::DrawMode::Fill);
    ASSERT_EQ(device.spans.size(), 1u) << c.name;
    for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(device.spans[0].bounds[i], c.bounds[i], 1e-4) << c.name << " " << i;
  }
}

TEST(TextDevice, VerticalGlyphRunsDownTheGlyphSpace) {
  // With no scaling, the coordinates stay in glyph units and go below zero, so the area has to
  // extend to the negative side.
  TextDevice device({}, {-2000, -2000, 2000, 2000});
  weft::Glyph glyph = glyph_of("\xE3\x81\x82", 1000);
  glyph.vertical = true;
  device.record_glyph(glyph, {}, {}, weft::DrawMode::Fill);
  ASSERT_EQ(device.spans.size(), 1u);
  EXPECT_EQ(device.spans[0].direction, (std::array<double, 2>{0, -1}));
  EXPECT_EQ(device.spans[0].direction_class, 3u);
  // The run begins at 800 and ends at -200, which matches the downward direction and its class 3.
  EXPECT_EQ(device.spans[0].quad[1], 800);
  EXPECT_EQ(device.spans[0].quad[3], -200);
}

TEST(TextDevice, SuppressionAndFillAndStroke) {
  TextDevice device({}, kArea);
  const weft::Matrix place{0.01, 0, 0, 0.01, 10, 10};
  device.record_glyph(glyph_of("a", 500), {}, place, weft::DrawMode::Fill);
  // The same glyph filled and then stroked in the same place gives two spans: the device does not
  // drop the repeat while recording.
  device.record_glyph(glyph_of("a", 500), {}, place, weft::DrawMode::Stroke);
  EXPECT_EQ(device.spans.size(), 2u);
  device.replacement = OpenReplacement{"R", 1, {}};
  device.suppressed_from_depth = 2;
  device.record_glyph(glyph_of("b", 500), {}, place, weft::DrawMode::Fill);
  // The suppressed glyph leaves no entry in the replacement, only this flag, so that later steps
  // can tell a replacement whose glyphs were hidden from one that had none.
  EXPECT_TRUE(device.replacement_had_suppressed_glyphs);
  EXPECT_TRUE(device.replacement->glyphs.empty());
}

// Bit for bit: a string taken whole must keep what its glyphs taken one by one keep.
template <typename T>
bool same_memory(const T& a, const T& b) {
  // Comparing bytes tells 0.0 from -0.0, which == treats as equal, and lets identical NaN patterns
  // match. It suits the plain arrays of numbers passed here, which have no padding.
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

void expect_same_spans(const std::vector<TextSpan>& whole, const std::vector<TextSpan>& single, const char* name) {
  // ASSERT returns from this helper alone, which keeps the loop within both lists; the calling
  // test carries on with its own checks.
  ASSERT_EQ(whole.size(), single.size()) << name;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    EXPECT_EQ(whole[i].text, single[i].text) << name << " " << i;
    EXPECT_TRUE(same_memory(whole[i].bounds, single[i].bounds)) << name << " " << i;
    EXPECT_TRUE(same_memory(whole[i].quad, single[i].quad)) << name << " " << i;
    EXPECT_TRUE(same_memory(whole[i].direction, single[i].direction)) << name << " " << i;
    EXPECT_TRUE(same_memory(whole[i].direction_f32, single[i].direction_f32)) << name << " " << i;
    EXPECT_EQ(whole[i].direction_class, single[i].direction_class) << name << " " << i;
  }
}

// Two devices in the same state receive the same string, one through record_glyphs and one through
// a record_glyph call per glyph. Spans, replacement glyphs and flags must then agree to the last
// bit, so a shortcut in either path has to keep the same order of floating-point operations.
TEST(TextDevice, AStringTakenWholeKeepsWhatItsGlyphsOneByOneKeep) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const auto glyph = [](std::optional<std::string_view> text, std::optional<double> width, double e, double f) {
    weft::ShownGlyph shown;
    shown.code = {static_cast<std::uint32_t>(text && !text->empty() ? (*text)[0] : 0), 1};
    // Presence is kept apart from the value, so an absent text or width can be told from an empty
    // text or a width of 0.
    shown.has_text = text.has_value();
    shown.text = text.value_or("");
    shown.has_width = width.has_value();
    shown.width = width.value_or(0);
    shown.e = e;
    shown.f = f;
    return shown;
  };
  // Nine glyphs, of which two are dropped outside a replacement: the one without text and the
  // control character. That gives 7 kept there and 9 inside a replacement. The missing, zero and
  // negative widths do not cause a drop.
  const std::vector<weft::ShownGlyph> line = {
      glyph("T", 611, 72, 700), glyph("h", 500, 78.11, 700), glyph(" ", 250, 83.11, 700),
      glyph("\xEF\xAC\x81", 556, 85.61, 700), glyph(std::nullopt, 500, 91.17, 700), glyph("x", std::nullopt, 96.17, 700),
      glyph("y", 0, 101.17, 700), glyph("z", -20, 106.17, 700), glyph("\x03", 500, 111.17, 700)};
  // Only f survives. The others have a NaN position, a width of 2e6 that becomes 20000 at scale
  // 0.01 and exceeds the limit of 10000, a place far left of the page, or values near the top of
  // the double range. Being inside a replacement does not save them.
  const std::vector<weft::ShownGlyph> odd = {glyph("a", 500, nan, 700), glyph("b", 500, 10, nan), glyph("c", 2e6, 10, 10),
                                             glyph("d", 500, -5000, 10), glyph("e", 1e308, 1e308, 10), glyph("f", 500, 50, 50)};
  // Placed so that a corner's x is a sum of zeros whose sign depends on every term.
  const std::vector<weft::ShownGlyph> at_zero = {glyph("w", 500, -0.0, 700)};
  // The linear part is shared by the whole string, and each glyph adds its own e and f. The two
  // invisible rows differ only in exclude_figures: without it all 9 glyphs stay, with it none do,
  // so invisible text counts as part of the excluded figures.
  const struct {
    const char* name;
    const std::vector<weft::ShownGlyph>& glyphs;
    weft::Matrix glyph_linear;
    weft::Matrix transform;
    weft::DrawMode mode;
    bool in_replacement;
    bool exclude_figures;
    std::size_t kept;
  } cases[] = {
      {"upright line", line, {0.01, 0, 0, 0.01, 0, 0}, {1, 0, 0, -1, 0, 792}, weft::DrawMode::Fill, false, false, 7},
      {"turned and sheared", line, {0.007, 0.007, -0.003, 0.01, 0, 0}, {0.5, 0.1, -0.2, 0.9, 300, 4}, weft::DrawMode::Stroke, false, false, 7},
      {"negative zeros", line, {-0.0, 0.01, -0.01, -0.0, 0, 0}, {1, -0.0, -0.0, 1, 0, 0}, weft::DrawMode::Fill, false, false, 7},
      {"inside a replacement", line, {0.01, 0, 0, 0.01, 0, 0}, {}, weft::DrawMode::Invisible, true, false, 9},
      {"invisible with figures excluded", line, {0.01, 0, 0, 0.01, 0, 0}, {}, weft::DrawMode::Invisible, true, true, 0},
      {"not numbers, too large, outside", odd, {0.01, 0, 0, 0.01, 0, 0}, {}, weft::DrawMode::Fill, true, false, 1},
      {"a linear part not a number", odd, {nan, 0, 0, 0.01, 0, 0}, {}, weft::DrawMode::Fill, false, false, 0},
      {"a linear part not a number, inside a replacement", odd, {nan, 0, 0, 0.01, 0, 0}, {}, weft::DrawMode::Fill, true, false, 0},
      {"zeros of either sign", at_zero, {0.01, 0, 0, 0.01, 0, 0}, {1, 0, -0.0, 1, -0.0, 0}, weft::DrawMode::Fill, false, false, 1},
      {"size zero", line, {0, 0, 0, 0, 0, 0}, {}, weft::DrawMode::Fill, false, false, 0},
  };
  for (const auto& c : cases) {
    TextDevice whole({}, {0, 0, 612, 792}), single({}, {0, 0, 612, 792});
    for (TextDevice* device : {&whole, &single}) {
      if (c.in_replacement) device->replacement = OpenReplacement{"R", 1, {}};
      device->exclude_figures = c.exclude_figures;
    }
    // The single path takes its glyphs and matrices from this same object, so both paths start
    // from identical numbers.
    const weft::ShownString shown{nullptr, c.glyph_linear, c.glyphs};
    whole.record_glyphs(shown, c.transform, c.mode);
    for (const auto& g : c.glyphs) single.record_glyph(shown.glyph(g), c.transform, shown.glyph_transform(g), c.mode);
    expect_same_spans(whole.spans, single.spans, c.name);
    if (c.in_replacement) expect_same_spans(whole.replacement->glyphs, single.replacement->glyphs, c.name);
    EXPECT_EQ(whole.replacement_had_clipped_glyphs, single.replacement_had_clipped_glyphs) << c.name;
    EXPECT_EQ(whole.replacement_had_suppressed_glyphs, single.replacement_had_suppressed_glyphs) << c.name;
    // The fixed count catches the case where both paths agree with each other but are wrong
    // together, such as both dropping everything.
    EXPECT_EQ((c.in_replacement ? whole.replacement->glyphs : whole.spans).size(), c.kept) << c.name;
  }
}

TEST(TextDevice, GraphicMarksInsideReplacementTexts) {
  const weft::Path square = weft::rectangle_path({10, 10, 30, 20});
  struct Case {
    const char* name;
    std::function<void(TextDevice&)> draw;
    bool extent;
    bool clipped;
    bool suppressed;
  };
  // The clipped flag is set for a mark off the page but not for one hidden by a pushed clip, and
  // neither gives an extent. Excluded images and paths set the suppressed flag instead.
  const Case cases[] = {
      {"rectangle", [&](TextDevice& d) { d.record_path_bounds(square, {}); }, true, false, false},
      {"outside the page", [&](TextDevice& d) { d.record_path_bounds(square, {1, 0, 0, 1, 5000, 0}); }, false, true, false},
      {"outside the clip", [&](TextDevice& d) {
         d.push_clip_bounds(weft::rectangle_path({50, 50, 60, 60}));
         d.record_path_bounds(square, {});
       }, false, false, false},
      {"disjoint nested clips hide until popped", [&](TextDevice& d) {
         // The two clips do not overlap, so nothing is visible while both are pushed. Popping the
         // second restores the first, which contains the whole square.
         d.push_clip_bounds(weft::rectangle_path({0, 0, 40, 40}));
         d.push_clip_bounds(weft::rectangle_path({50, 50, 60, 60}));
         d.record_path_bounds(square, {});
         EXPECT_FALSE(d.replacement_extent);
         d.pop_clip_bounds();
         d.record_path_bounds(square, {});
       }, true, false, false},
      {"image with figures excluded", [&](TextDevice& d) {
         d.exclude_figures = true;
         // The matrix places the image at 10 to 30 on both axes, well inside the page, so it is
         // missing only because figures are excluded.
         d.record_image_bounds(4, 4, {20, 0, 0, -20, 10, 30});
       }, false, false, true},
      {"excluded path", [&](TextDevice& d) {
         d.suppressed_from_depth = 1;
         d.record_path_bounds(square, {});
       }, false, false, true},
      {"infinite point skipped", [&](TextDevice& d) {
         // The path is copied because the other cases share the same square.
         weft::Path path = square;
         path.push_back({weft::PathVerb::LineTo, {weft::Point{INFINITY, 0}}});
         d.record_path_bounds(path, {});
         // The infinite point must not stretch the extent: its end stays at 30, the right edge of
         // the square.
         EXPECT_EQ(d.replacement_extent->along_max, 30);
       }, true, false, false},
  };
  for (const auto& c : cases) {
    TextDevice device({}, {0, 0, 100, 100});
    // The replacement has to be open before anything is drawn, since marks made without one are
    // ignored.
    device.replacement = OpenReplacement{"R", 1, {}};
    c.draw(device);
    EXPECT_EQ(device.replacement_extent.has_value(), c.extent) << c.name;
    EXPECT_EQ(device.replacement_had_clipped_graphics, c.clipped) << c.name;
    EXPECT_EQ(device.replacement_had_suppressed_graphics, c.suppressed) << c.name;
  }
  // Marks outside a replacement text change nothing; the first mark's axis sets the direction.
  TextDevice device({}, {0, 0, 100, 100});
  device.record_path_bounds(square, {});
  EXPECT_FALSE(device.replacement_extent);
  device.replacement = OpenReplacement{"R", 1, {}};
  // This matrix sends the x axis to (0, -2), which becomes the unit direction (0, -1). The square
  // lands at x 20 to 40 and y 0 to 40, still on the page, so the mark counts.
  device.record_path_bounds(square, {0, -2, 2, 0, 0, 60});
  ASSERT_TRUE(device.replacement_extent);
  EXPECT_EQ(device.replacement_extent->direction, (std::array<double, 2>{0, -1}));
  EXPECT_EQ(device.replacement_extent->direction_class, 3u);
}

TEST(TextDevice, MergeNeedsOneDirectionAndOneLine) {
  const struct {
    const char* name;
    std::vector<TextSpan> glyphs;
    bool merged;
  } cases[] = {
      {"two letters on one line", {upright_span("f", 0, 0, 5, 10), upright_span("i", 5, 0, 8, 10)}, true},
      {"two lines", {upright_span("f", 0, 0, 5, 10), upright_span("i", 0, 20, 5, 30)}, false},
      {"none", {}, false},
  };
  for (const auto& c : cases) {
    // A merge yields one span whose bounds enclose all the glyphs: 0 to 5 and 5 to 8 become 0 to
    // 8. An empty list gives no span.
    const auto merged = merge_replacement_span(c.glyphs, "fi");
    EXPECT_EQ(merged.has_value(), c.merged) << c.name;
    if (merged) {
      EXPECT_EQ(merged->bounds, (std::array<float, 4>{0, 0, 8, 10})) << c.name;
    }
  }
  auto opposite = upright_span("i", 5, 0, 8, 10);
  // Here and in the tilted case only the direction vector is changed. The refusal therefore has to
  // come from comparing the vectors, not the direction classes.
  opposite.direction = {-1, 0};
  EXPECT_FALSE(merge_replacement_span({upright_span("f", 0, 0, 5, 10), opposite}, "fi"));
  auto tilted = upright_span("i", 5, 0, 8, 10);
  tilted.direction = {std::cos(0.2), std::sin(0.2)};
  EXPECT_FALSE(merge_replacement_span({upright_span("f", 0, 0, 5, 10), tilted}, "fi"));
}

TEST(TextDevice, ReplacementOverFigureExtent) {
  const weft::Path figure = weft::rectangle_path({10, 10, 30, 20});
  // A replacement without glyphs can still take its place from the figure drawn inside it. Closing
  // it then adds one span, unless no_empty_replacements is set.
  for (const bool no_empty : {false, true}) {
    TextOptions options;
    options.no_empty_replacements = no_empty;
    TextDevice device(std::move(options), {0, 0, 100, 100});
    device.replacement = OpenReplacement{"Fig", 1, {}};
    device.record_path_bounds(figure, {});
    device.close_replacement_text();
    EXPECT_EQ(device.spans.size(), no_empty ? 0u : 1u);
  }
}

TEST(TextDebugDump, NumbersMatricesAndQuotes) {
  // Whole numbers get a trailing .0 and the sign of negative zero is kept. Plain notation reaches
  // from 0.0001 to 1e15 in these rows, and an exponent appears at 1e-5 and from 1e16.
  const struct {
    double value;
    const char* text;
  } numbers[] = {{72, "72.0"},     {0, "0.0"},     {-0.0, "-0.0"}, {1e-5, "1e-5"},
                 {1e20, "1e20"},   {1e16, "1e16"}, {0.0001, "0.0001"}, {1e15, "1000000000000000.0"},
                 {1.5e-5, "1.5e-5"}, {0.012, "0.012"}, {NAN, "NaN"}, {INFINITY, "inf"}, {-INFINITY, "-inf"}};
  for (const auto& n : numbers) EXPECT_EQ(debug_number(n.value), n.text) << n.text;
  EXPECT_EQ(debug_matrix({0.012, 0, 0, 0.012, 72, 700}), "[0.012, 0.0, 0.0, 0.012, 72.0, 700.0]");
  const struct {
    const char* text;
    const char* quoted;
  } quotes[] = {{"fi", "\"fi\""},
                {"a\"b\\c", "\"a\\\"b\\\\c\""},
                {"\t\r\n", "\"\\t\\r\\n\""},
                {"\xC2\xA0", "\"\\u{a0}\""},
                {"'", "\"'\""},
                {"e\xCC\x81", "\"e\\u{301}\""},
                {"\xE2\x80\x8B", "\"\\u{200b}\""}};
  for (const auto& q : quotes) EXPECT_EQ(debug_quoted(q.text), q.quoted) << q.text;
  // The length is given explicitly, because a plain C string would end at the null byte and be
  // quoted as empty.
  EXPECT_EQ(debug_quoted(std::string_view("\0", 1)), "\"\\0\"");
}

}  // namespace
}  // namespace leafmill::text::test
