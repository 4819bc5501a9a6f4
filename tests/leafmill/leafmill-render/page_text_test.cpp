// The page text driver over small in-memory pages: marked content, replacement texts, exclusions,
// annotations and the page's failures.
#include <gtest/gtest.h>

#include "document/load.hpp"
#include "leafmill/pdf_from_objects.hpp"
#include "leafmill/text/pdf_text.h"
#include "page_text_support.hpp"
#include "replacement_duplicates.h"

namespace leafmill::text::test {
namespace {

using weft::test::one_page;

// Failures come back as a line starting with "error: ", so one expected string can stand for
// either the text or the reason there is none.
std::string page_lines(std::string_view content, TextOptions options = {}, std::string_view extra = "") {
  return lines_of(extract(one_page(content, std::string(kHelvetica) + " " + std::string(extra)), std::move(options)));
}

TextOptions with_mcid(std::int32_t mcid) {
  TextOptions options;
  options.excluded_mcids = {mcid};
  return options;
}

TextOptions tables_excluded() {
  TextOptions options;
  options.exclude_tables = true;
  return options;
}

TextOptions figures_excluded() {
  TextOptions options;
  options.exclude_figures = true;
  return options;
}

TEST(PageText, MarkedContentAndReplacementTexts) {
  // Leaves the text object open, so each case that starts with it has to end with ET.
  const std::string body = "BT /F1 10 Tf 10 50 Td ";
  // An outer replacement text hides those inside it, and an exclusion covers all that is nested in
  // it: in the inline MCID case "c" goes with "b", and "d" is back after both EMC. A replacement
  // that spans kept and excluded glyphs fails the page, because "AB" cannot be split between them;
  // with no kept glyph there is no failure. In the clipped case "b" lands at x = 510, off the
  // page, so "a" comes out as itself.
  const struct {
    const char* name;
    std::string content;
    TextOptions options;
    std::string expected;
  } cases[] = {
      {"plain text", body + "(Hello) Tj ET", TextOptions{}, "Hello\n"},
      {"merged fi", body + "(o) Tj /Span <</ActualText (fi)>> BDC (f) Tj (i) Tj EMC (x) Tj ET", TextOptions{}, "ofix\n"},
      {"inner ActualText ignored", body + "/Span <</ActualText (AB)>> BDC (a) Tj /Span <</ActualText (ZZ)>> BDC (b) Tj EMC EMC ET", TextOptions{}, "AB\n"},
      {"empty ActualText removes glyphs", body + "(a) Tj /Span <</ActualText ()>> BDC (bc) Tj EMC ET", TextOptions{}, "a\n"},
      {"ActualText as a name opens nothing", body + "/Span <</ActualText /fi>> BDC (xy) Tj EMC ET", TextOptions{}, "xy\n"},
      {"UTF-16 ActualText", body + "/Span <</ActualText <FEFF00E9>>> BDC (e) Tj EMC ET", TextOptions{}, "\xC3\xA9\n"},
      {"inline MCID excluded", body + "(a) Tj /P <</MCID 5>> BDC (b) Tj /X BMC (c) Tj EMC EMC (d) Tj ET", with_mcid(5), "ad\n"},
      {"real MCID counts", body + "(a) Tj /P <</MCID 5.0>> BDC (b) Tj EMC ET", with_mcid(5), "a\n"},
      {"named MCID not excluded", body + "(a) Tj /P /MC0 BDC (b) Tj EMC ET", with_mcid(5), "ab\n"},
      {"TD excluded", body + "(a) Tj /TD BMC (b) Tj EMC /Table BMC (c) Tj EMC ET", tables_excluded(), "a\n"},
      {"table tags are case-sensitive and whole", body + "/Td BMC (a) Tj EMC /table BMC (b) Tj EMC /TDx BMC (c) Tj EMC ET", tables_excluded(), "abc\n"},
      {"table tags kept without the flag", body + "/TD BMC (a) Tj EMC ET", TextOptions{}, "a\n"},
      {"Figure with ActualText suppressed", body + "(a) Tj /Figure <</ActualText (F)>> BDC (b) Tj EMC ET", figures_excluded(), "a\n"},
      {"invisible text dropped with figures", body + "(a) Tj 3 Tr (b) Tj ET", figures_excluded(), "a\n"},
      {"invisible text kept otherwise", body + "(a) Tj 3 Tr (b) Tj ET", TextOptions{}, "ab\n"},
      {"EMC at depth 0", "EMC " + body + "/Span <</ActualText (Q)>> BDC (a) Tj EMC ET", TextOptions{}, "Q\n"},
      {"mixed replacement fails", body + "/Span <</ActualText (AB)>> BDC (a) Tj /P <</MCID 5>> BDC (b) Tj EMC EMC ET", with_mcid(5),
       std::string("error: ") + kMixedReplacement},
      {"suppressed only, no glyphs: no failure", body + "/Span <</ActualText (AB)>> BDC /P <</MCID 5>> BDC (b) Tj EMC EMC (c) Tj ET", with_mcid(5), "c\n"},
      {"figure drawn as paths", "/Span <</ActualText (Fig)>> BDC 10 10 30 20 re f EMC", TextOptions{}, "Fig\n"},
      {"clipped glyphs keep glyphs, lose replacement", body + "/Span <</ActualText (AB)>> BDC (a) Tj 500 0 Td (b) Tj EMC ET", TextOptions{}, "a\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(page_lines(c.content, c.options), c.expected) << c.name;
}

TEST(PageText, ReplacementDuplicates) {
  // A record for "fi" over glyphs f (10..15) and i (15..18) on a line 10 tall at y 40..50.
  const ReplacementRecord fi{0, "fi", {{"f", {10, 40, 15, 50}}, {"i", {15, 40, 18, 50}}}};
  // The spans that the marked content would leave behind: f and i joined into a single "fi".
  const TextSpan merged = *merge_replacement_span({upright_span("f", 10, 40, 15, 50), upright_span("i", 15, 40, 18, 50)}, "fi");
  // Draws f and i again as plain spans, moved by (dx, dy). Another second letter makes a run whose
  // text does not match the record.
  auto repeat = [](float dx, float dy, const char* second) {
    return std::vector<TextSpan>{upright_span("f", 10 + dx, 40 + dy, 15 + dx, 50 + dy), upright_span(second, 15 + dx, 40 + dy, 18 + dx, 50 + dy)};
  };
  // The line is 10 tall, so 20 percent is 2: a shift of 1.9 still counts as the same place and 2.1
  // does not. A match turns the two plain spans into one more "fi", while an empty replacement
  // takes them out. With pieces 1360 tall the record is not searched for, and the plain f and i
  // stay.
  const struct {
    const char* name;
    std::vector<TextSpan> duplicate;
    ReplacementRecord record;
    std::vector<std::string> texts;
  } cases[] = {
      {"same place", repeat(0, 0, "i"), fi, {"fi", "fi"}},
      {"shifted within 20 percent", repeat(1.9f, -1.9f, "i"), fi, {"fi", "fi"}},
      {"shifted beyond 20 percent", repeat(2.1f, 0, "i"), fi, {"fi", "f", "i"}},
      {"one byte differs", repeat(0, 0, "j"), fi, {"fi", "f", "j"}},
      {"empty replacement removes the run", repeat(0, 0, "i"), {std::nullopt, "", fi.pieces}, {"fi"}},
      {"a piece too tall to search", repeat(0, 0, "i"),
       {0, "fi", {{"f", {10, 40, 15, 1400}}, {"i", {15, 40, 18, 1400}}}}, {"fi", "f", "i"}},
  };
  for (const auto& c : cases) {
    std::vector<TextSpan> spans{merged};
    spans.insert(spans.end(), c.duplicate.begin(), c.duplicate.end());
    // Works on the list in place. The merged span stands first, so the leading "fi" in each
    // expected list is the original and the rest is what became of the duplicate.
    resolve_replacement_duplicates(spans, {c.record});
    std::vector<std::string> texts;
    for (const auto& span : spans) texts.push_back(span.text);
    EXPECT_EQ(texts, c.texts) << c.name;
  }
  // Through the driver: the duplicate drawn a second time without marked content becomes "fi" too.
  const auto text = std::get<PageText>(extract(one_page(
      "BT /F1 10 Tf 10 50 Td /Span <</ActualText (fi)>> BDC (f) Tj (i) Tj EMC ET BT /F1 10 Tf 100 50 Td (x) Tj ET "
      "BT /F1 10 Tf 10 50 Td (fi) Tj ET",
      kHelvetica)));
  // A lone "f" or "i" here would mean that the second drawing was not recognised.
  for (const auto& item : text.items) EXPECT_TRUE(item.text == "fi" || item.text == "x") << item.text;
}

TEST(PageText, AnnotationsFollowThePageAndShareItsSuppression) {
  // Adds one annotation whose appearance is a form with its own font resources. Rect and BBox are
  // both 80 by 20, so the note is drawn without scaling.
  auto annotated = [](std::string_view content) {
    auto source = one_page(content, std::string(kHelvetica) + " /Annots [6 0 R]");
    source.add(6, "<< /Type /Annot /Subtype /FreeText /Rect [100 10 180 30] /AP << /N 7 0 R >> >>");
    source.add_stream(7, std::string("<< /Subtype /Form /BBox [0 0 80 20] ") + std::string(kHelvetica) + " >>",
                      "BT /F1 10 Tf 2 5 Td (note) Tj ET");
    return source;
  };
  EXPECT_EQ(lines_of(extract(annotated("BT /F1 10 Tf 10 80 Td (body) Tj ET"))), "body\nnote\n");
  // The page's content opens MCID 1 after its text and does not close it. The body stays, and the
  // note falls under the exclusion that is still open.
  EXPECT_EQ(lines_of(extract(annotated("BT /F1 10 Tf 10 80 Td (body) Tj ET /P <</MCID 1>> BDC"), with_mcid(1))), "body\n");
  // A replacement text left open by the page content ends before the annotation's glyphs.
  EXPECT_EQ(lines_of(extract(annotated("BT /F1 10 Tf 10 80 Td /Span <</ActualText (B)>> BDC (body) Tj ET"))), "B\nnote\n");
}

TEST(PageText, PageFailuresAndFlags) {
  const auto source = one_page("BT /F1 10 Tf 10 50 Td (a) Tj ET", kHelvetica);
  const auto catalog = source.load({1, 0});
  const auto pages = weft::collect_pages(source, catalog);
  const auto config = weft::read_optional_content(source, catalog);
  // Page indices count from 0, so index 1 is past the end of a document with one page.
  const auto missing = extract_page_text({source, config, pages}, 1, {}, with_mcid(3));
  ASSERT_TRUE(std::holds_alternative<std::string>(missing));
  EXPECT_EQ(std::get<std::string>(missing), kPageUnreadable);

  // Content cut short still gives the text read before the cut.
  const auto result = extract(one_page("BT /F1 10 Tf 10 50 Td (a) Tj ET [ (unterminated", kHelvetica));
  ASSERT_TRUE(std::holds_alternative<PageText>(result));
  // The flag is how a caller learns that the text may lack its end; the extraction itself still
  // counts as a success.
  EXPECT_TRUE(std::get<PageText>(result).content_incomplete);
  EXPECT_EQ(lines_of(result), "a\n");
  EXPECT_FALSE(std::get<PageText>(extract(source)).content_incomplete);
}

// Two pages that show "a".
std::string two_page_file() {
  // Both pages use content stream 4, so they show the same text.
  const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R " + std::string(kHelvetica) + " >>";
  // The references rely on the list order: catalog 1, page tree 2, first page 3, content 4, second
  // page 5. The stream's /Length of 31 is the exact byte count of its one line and has to follow
  // any change to it.
  return leafmill_test::pdf_from_objects(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>", page,
       "<< /Length 31 >>\nstream\nBT /F1 10 Tf 10 50 Td (a) Tj ET\nendstream", page});
}

TEST(PageText, APageOverItsTimeLimitIsSkippedWithThePoolsMessage) {
  const std::string file = two_page_file();
  const auto parsed = weft::parse_with_renderer(std::make_shared<const weft::Bytes>(file.begin(), file.end()), "");
  // Must be fatal, since the document is dereferenced from here on.
  ASSERT_TRUE(parsed);
  const weft::InterpreterSettings settings = text_job_settings();
  weft::RunDeadline pool_limit(weft::kPageTimeLimit);
  EXPECT_EQ(lines_of(document_page_text(**parsed, 0, settings, pool_limit)), "a\n");
  // A limit already spent: the page is skipped with the words of the render pool (which shows a
  // limit below a second as 1 s).
  weft::RunDeadline spent(std::chrono::milliseconds(0));
  // Index 1 is reported as page 2: messages count pages from 1.
  const auto skipped = document_page_text(**parsed, 1, settings, spent);
  EXPECT_EQ(lines_of(skipped), "error: text extraction for page 2 took longer than 1 s and was skipped; the page may be damaged or "
                               "extremely complex");
  // A page that does not exist is called unreadable even when the time is already spent, so that
  // reason comes before the time limit.
  EXPECT_EQ(lines_of(document_page_text(**parsed, 2, settings, spent)), std::string("error: ") + kPageUnreadable);
}

TEST(PageText, PdfTextGivesPagesAsLinesOrWhyNot) {
  const std::string file = two_page_file();
  const std::vector<std::uint8_t> bytes(file.begin(), file.end());
  using Page = std::variant<std::string, PageTextSkipped>;
  auto document = PdfText::open(bytes, page_time_limit());
  ASSERT_TRUE(document);
  EXPECT_EQ(document->page_count(), 2u);
  // Index 1 is the second and last page, so index 2 in the next check is past the end.
  EXPECT_EQ(document->page_lines(1), Page(std::string("a\n")));
  EXPECT_EQ(document->page_lines(2), Page(PageTextSkipped::Unreadable));
  // A limit of zero does not stop the file from opening; it shows when a page's lines are asked
  // for.
  auto spent = PdfText::open(bytes, std::chrono::milliseconds(0));
  ASSERT_TRUE(spent);
  EXPECT_EQ(spent->page_lines(0), Page(PageTextSkipped::PastTimeLimit));
  // Bytes that are no PDF give no document at all, unlike a page that cannot be read in a document
  // that opened.
  EXPECT_FALSE(PdfText::open(std::vector<std::uint8_t>(4000, 'z'), page_time_limit()));
}

// Three pages whose resources all name their font /F1: pages 1 and 3 the same font object (a
// ToUnicode map past the entry limit of the test's settings), page 2 another one (a Differences
// encoding). Neither font's program can be found, as the settings have no font provider.
weft::test::MemorySource pages_naming_two_fonts_alike() {
  weft::test::MemorySource source;
  source.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  source.add(2, "<< /Type /Pages /Kids [3 0 R 5 0 R 6 0 R] /Count 3 /MediaBox [0 0 200 100] >>");
  source.add(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << /Font << /F1 10 0 R >> >> >>");
  // All three pages draw this same "a", so any difference in their text comes from the font behind
  // /F1.
  source.add_stream(4, "<< >>", "BT /F1 10 Tf 10 50 Td (a) Tj ET");
  source.add(5, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << /Font << /F1 11 0 R >> >> >>");
  source.add(6, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << /Font << /F1 10 0 R >> >> >>");
  source.add(10, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 12 0 R >>");
  // Code 97 is the letter a; this encoding names it b, so page 2 reads "b".
  source.add(11, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Differences [97 /b] >> >>");
  // Two entries against a limit of one: the first maps code 61 hex, the letter a, to X and still
  // takes effect, while the second goes past the limit.
  source.add_stream(12, "<< >>", "beginbfchar\n<61> <0058>\n<62> <0059>\nendbfchar");
  return source;
}

TEST(PageText, PagesSharingTheDocumentsFontsKeepTheirOwnTextAndWarnings) {
  const auto source = pages_naming_two_fonts_alike();
  const auto catalog = source.load({1, 0});
  const auto pages = weft::collect_pages(source, catalog);
  const auto config = weft::read_optional_content(source, catalog);
  // Stands before the settings because their sink writes into it by reference, so it has to live
  // longer than they do.
  std::vector<std::uint8_t> warnings;
  weft::InterpreterSettings settings;
  settings.font_provider = nullptr;
  settings.limits.cmap_entries = 1;
  settings.warning_sink = std::make_shared<weft::WarningSink>(
      [&warnings](std::uint8_t kind, std::string_view) { warnings.push_back(kind); });
  constexpr auto kLimit = static_cast<std::uint8_t>(weft::WarningKind::LimitReached);
  constexpr auto kSubstituted = static_cast<std::uint8_t>(weft::WarningKind::FontSubstituted);
  // Pages 1 and 3 expect the same warnings. Page 3 must report them again even when its font was
  // already loaded for page 1.
  const struct {
    std::string lines;
    std::vector<std::uint8_t> warnings;
  } expected[] = {{"X\n", {kLimit, kSubstituted}}, {"b\n", {kSubstituted}}, {"X\n", {kLimit, kSubstituted}}};

  // Clears the list before each page, so a warning that is missing or comes at the wrong page
  // shows up there.
  const auto read_pages = [&](DocumentTextCache* shared) {
    for (std::size_t page = 0; page < 3; ++page) {
      warnings.clear();
      EXPECT_EQ(lines_of(extract_page_text({source, config, pages}, page, settings, {}, shared)), expected[page].lines) << page;
      EXPECT_EQ(warnings, expected[page].warnings) << page;
    }
  };
  // The run without a cache comes first and sets the standard; sharing fonts may change neither
  // the text nor the warnings.
  read_pages(nullptr);
  DocumentTextCache shared;
  read_pages(&shared);
  // Loaded once each, by object: the two fonts named /F1.
  EXPECT_EQ(shared.fonts.fonts.size(), 2u);
}

TEST(PageText, GeometryFollowsThePageSpace) {
  // A 200 x 100 page: text at y = 50 from the bottom lies 50 below the top, its box -2 to 8 around
  // the baseline at font size 10.
  const auto text = std::get<PageText>(extract(one_page("BT /F1 10 Tf 10 50 Td (H) Tj ET", kHelvetica)));
  ASSERT_EQ(text.items.size(), 1u);
  EXPECT_FLOAT_EQ(text.items[0].bounds[0], 10);
  // y = 50 from the bottom of a page 100 high is also 50 from the top. The box reaches 8 above the
  // baseline, to 42, and 2 below it, to 52.
  EXPECT_FLOAT_EQ(text.items[0].bounds[1], 42);
  EXPECT_FLOAT_EQ(text.items[0].bounds[3], 52);
  // Rotated a quarter turn, the same text runs downward.
  const auto turned = std::get<PageText>(extract(one_page("BT /F1 10 Tf 10 50 Td (H) Tj ET", std::string(kHelvetica) + " /Rotate 90")));
  ASSERT_EQ(turned.items.size(), 1u);
  // Page space has y pointing down, so (0, 1) is text running towards the bottom of the page.
  EXPECT_FLOAT_EQ(turned.items[0].direction[0], 0);
  EXPECT_FLOAT_EQ(turned.items[0].direction[1], 1);
}

}  // namespace
}  // namespace leafmill::text::test
