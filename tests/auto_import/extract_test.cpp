/*
 * Checks how text and page counts are taken from docx, pptx and pdf files that each test writes
 * into a temporary folder. Most tests call extract_text with a path, an extension, a page limit
 * and a text limit, while two groups go straight to pdf_text and xml_paragraph_text for limits of
 * their own. An absent result means that the file could not be read, whereas a readable file
 * without text gives an empty string. The page count describes the whole document, not just the
 * pages that were read.
 */
#include "auto_import/extract.hpp"

#include <gtest/gtest.h>

#include "auto_import/extract_kinds.hpp"

#include "test_files.hpp"

namespace tw::auto_import {
namespace {

using test_files::Packing;
namespace fs = std::filesystem;

constexpr std::string_view kApp = R"(<?xml version="1.0"?><Properties>)";

// Closes the element that kApp leaves open, so a case supplies only what goes between the tags.
std::string app_xml(std::string_view pages) { return std::string(kApp) + std::string(pages) + "</Properties>"; }

class Extract : public ::testing::Test {
 protected:
  test_files::TempFolder folder;
};

TEST_F(Extract, KindComesFromTheExactExtension) {
  test_files::write_pdf(folder / "a.pdf", {{"Hello"}});
  EXPECT_TRUE(extract_text(folder / "a.pdf", "pdf", 3, 6000).has_value());
  // The file is the PDF that was just read successfully, so only the extension can cause the
  // refusal. It is matched by exact case and never guessed from the content.
  for (const std::string_view ext : {"PDF", "Pdf", "txt", ""})
    EXPECT_FALSE(extract_text(folder / "a.pdf", ext, 3, 6000).has_value()) << ext;
  test_files::write_docx(folder / "a.docx", test_files::docx_document(test_files::docx_paragraphs({"x"})));
  EXPECT_FALSE(extract_text(folder / "a.docx", "Docx", 3, 6000).has_value());
  EXPECT_FALSE(extract_text(folder / "missing.docx", "docx", 3, 6000).has_value());
}

TEST_F(Extract, DocxBodyText) {
  // A newline is added at the end of a paragraph, not between paragraphs. `<w:p/>` adds none,
  // while `<w:p></w:p>` does, so the two spellings of an empty paragraph differ. Decoding happens
  // once: `&amp;amp;` becomes `&amp;` and not a bare ampersand.
  const struct {
    std::string name, body, expected;
  } cases[] = {
      {"runs joined, empty paragraph adds nothing",
       R"(<w:p><w:r><w:t xml:space="preserve">Intro </w:t></w:r><w:r><w:t>to Biology</w:t></w:r></w:p><w:p/>)",
       "Intro to Biology\n"},
      {"tab, table and empty runs add nothing",
       R"(<w:p><w:r><w:t>a</w:t><w:tab/><w:t/><w:t>b</w:t></w:r></w:p><w:tbl><w:tr/></w:tbl><w:p></w:p>)", "ab\n\n"},
      {"entities decoded once", R"(<w:p><w:r><w:t>a &amp;amp; b &lt;c&gt;</w:t></w:r></w:p>)", "a &amp; b <c>\n"},
      {"character references decoded", R"(<w:p><w:r><w:t>caf&#233;</w:t></w:r></w:p>)", "café\n"},
      {"other prefixes are other elements", R"(<w:p><x:t xmlns:x="x">no</x:t><w:r><w:t>yes</w:t></w:r></w:p>)",
       "yes\n"},
  };
  for (const auto& c : cases) {
    test_files::write_docx(folder / "d.docx", test_files::docx_document(c.body));
    const auto got = extract_text(folder / "d.docx", "docx", 3, 6000);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(got->text, c.expected) << c.name;
  }
}

TEST_F(Extract, MalformedXmlKeepsWhatWasGathered) {
  const std::string body = test_files::docx_document(test_files::docx_paragraphs({"kept"}));
  // The body loses its closing tag and gains a paragraph that breaks off in a bad tag. "more" is
  // kept because its text element had ended, but no newline follows it, since its paragraph never
  // closes.
  test_files::write_docx(folder / "d.docx", body.substr(0, body.find("</w:body>")) + "<w:p><w:r><w:t>more</w:t><bro ken");
  const auto got = extract_text(folder / "d.docx", "docx", 3, 6000);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->text, "kept\nmore");
}

TEST_F(Extract, DocxPageCountFromProperties) {
  // Spaces around the number and a plus sign are accepted. A word, a missing element and
  // 4294967296, one more than 32 bits can hold, all give 0 and leave the text readable.
  const std::pair<std::string, std::uint32_t> cases[] = {
      {app_xml("<Pages> 7 </Pages>"), 7}, {app_xml("<Pages>+12</Pages>"), 12}, {app_xml("<Pages>seven</Pages>"), 0},
      {app_xml("<Words>3</Words>"), 0},   {app_xml("<Pages>4294967296</Pages>"), 0}, {"", 0},
  };
  for (const auto& [app, pages] : cases) {
    test_files::write_docx(folder / "d.docx", test_files::docx_document(test_files::docx_paragraphs({"x"})), app);
    const auto got = extract_text(folder / "d.docx", "docx", 3, 6000);
    ASSERT_TRUE(got) << app;
    EXPECT_EQ(got->pages, pages) << app;
  }
}

TEST_F(Extract, UnreadableDocxIsAbsent) {
  const std::string body = test_files::docx_document(test_files::docx_paragraphs({"x"}));
  test_files::write_docx(folder / "bzip2.docx", body, app_xml("<Pages>1</Pages>"), Packing::Bzip2);
  test_files::write_docx(folder / "encrypted.docx", body, app_xml("<Pages>1</Pages>"), Packing::Encrypted);
  test_files::write_zip(folder / "no-body.docx", {{"word/Document.xml", body}});  // names are case-sensitive
  test_files::write_bytes(folder / "not-zip.docx", std::string(2000, 'x'));
  // The literal is split because a hex escape takes as many hex digits as follow, and `b` is one
  // of them.
  test_files::write_docx(folder / "not-utf8.docx", test_files::docx_document(test_files::docx_paragraphs({"a\xff" "b"})));
  for (const char* name : {"bzip2.docx", "encrypted.docx", "no-body.docx", "not-zip.docx", "not-utf8.docx"})
    EXPECT_FALSE(extract_text(folder / name, "docx", 3, 6000).has_value()) << name;
  // The same body stored without compression reads normally, so the bzip2 and encrypted files
  // above fail because of their packing and not their content.
  test_files::write_docx(folder / "stored.docx", body, {}, Packing::Store);
  EXPECT_EQ(extract_text(folder / "stored.docx", "docx", 3, 6000)->text, "x\n");
}

TEST_F(Extract, PptxSlidesInPartNumberOrder) {
  // The numbers are compared as numbers, so slide 2 comes before slide 10 whatever the order in
  // the archive. "slide+1" is read as 1. The relationship file, the names without a number and the
  // folder with a capital S are ignored, which leaves three slides.
  test_files::write_zip(folder / "s.pptx", {
                                         {"ppt/slides/slide10.xml", test_files::pptx_slide({"ten"})},
                                         {"ppt/slides/slide2.xml", test_files::pptx_slide({"two", "two b"})},
                                         {"ppt/slides/_rels/slide1.xml.rels", "<x/>"},
                                         {"ppt/slides/slide.xml", test_files::pptx_slide({"none"})},
                                         {"ppt/slides/slideA.xml", test_files::pptx_slide({"letter"})},
                                         {"ppt/slides/slide+1.xml", test_files::pptx_slide({"one"})},
                                         {"ppt/Slides/slide3.xml", test_files::pptx_slide({"case"})},
                                     });
  const auto got = extract_text(folder / "s.pptx", "pptx", 10, 6000);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->pages, 3u);
  // Each paragraph ends with a newline and each slide adds one more, the last slide included.
  EXPECT_EQ(got->text, "one\n\ntwo\ntwo b\n\nten\n\n");
  EXPECT_EQ(extract_text(folder / "s.pptx", "pptx", 2, 6000)->text, "one\n\ntwo\ntwo b\n\n");
}

TEST_F(Extract, PptxUnreadableSlideCountsAgainstThePageLimit) {
  test_files::write_pptx(folder / "s.pptx", {{1, {"secret"}, Packing::Encrypted}, {2, {"two"}}, {3, {"three"}}});
  // A limit of 2 covers slides 1 and 2. The encrypted first slide uses up one of those places, so
  // "three" is not read in its stead, yet all three slides are counted.
  const auto got = extract_text(folder / "s.pptx", "pptx", 2, 6000);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->text, "two\n\n");
  EXPECT_EQ(got->pages, 3u);
  // An archive without slides is still a readable presentation, with no text and 0 pages, rather
  // than an absent result.
  test_files::write_zip(folder / "empty.pptx", {{"ppt/presentation.xml", "<p/>"}});
  const auto empty = extract_text(folder / "empty.pptx", "pptx", 2, 6000);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->text, "");
  EXPECT_EQ(empty->pages, 0u);
}

TEST_F(Extract, PptxStopsOnceTheTextReachesTheLimit) {
  test_files::write_pptx(folder / "s.pptx", {{1, {std::string(30, 'a')}}, {2, {"b"}}});
  // The first slide alone exceeds the limit, so its 30 letters are cut to 20 and nothing of the
  // second slide is added.
  EXPECT_EQ(extract_text(folder / "s.pptx", "pptx", 5, 20)->text, std::string(20, 'a'));
}

TEST_F(Extract, FinalCutKeepsWholeCharacters) {
  const std::string euro = "\xe2\x82\xac";
  // The euro sign takes three bytes. After 5,998 letters only two of them would fit into 6,000, so
  // the result ends at 5,998; after 5,997 all three fit.
  const struct {
    std::size_t before;
    std::size_t expected;
  } cases[] = {
      {5998, 5998},  // the character takes bytes 5999 to 6001: dropped whole
      {5997, 6000},  // it ends exactly at byte 6000: kept
  };
  for (const auto& c : cases) {
    test_files::write_docx(folder / "d.docx", test_files::docx_document(test_files::docx_paragraphs({std::string(c.before, 'a') + euro + "tail"})));
    const auto got = extract_text(folder / "d.docx", "docx", 3, 6000);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->text.size(), c.expected) << c.before;
  }
}

// A body larger than its 8 MiB cap whose cut falls inside a character keeps its text; a body with
// ill-formed UTF-8 anywhere else stays unreadable.
TEST_F(Extract, BodyCutInsideACharacterAtItsCap) {
  // The opening of a document without its closing tags, with one short paragraph and the start of
  // a long one. The short text comes first, so it must survive the cut far behind it.
  const std::string head = test_files::docx_document("").substr(0, test_files::docx_document("").find("</w:body>")) +
                           "<w:p><w:r><w:t>Course Title: Cell Biology</w:t></w:r></w:p><w:p><w:r><w:t>";
  constexpr std::size_t kCap = 8'388'608;
  std::string body = head + std::string(kCap - head.size() - 1, 'a') + "\xc3\xa9" + "</w:t></w:r></w:p></w:body></w:document>";
  // Confirms that the character's first byte is the last one inside the cap. If the helper's
  // markup changed and moved the cut, the test would otherwise pass without testing it.
  ASSERT_EQ(body.substr(kCap - 1, 2), "\xc3\xa9");
  test_files::write_docx(folder / "cut.docx", body);
  const auto got = extract_text(folder / "cut.docx", "docx", 3, 6000);
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->text.starts_with("Course Title: Cell Biology\naaa")) << got->text.substr(0, 40);
  EXPECT_EQ(got->text.size(), 6000u);

  // This bad byte lies ten letters into the filler, far before the cap. Only a character broken by
  // the cut itself is excused, so the whole body is refused.
  body[head.size() + 10] = '\xff';
  test_files::write_docx(folder / "bad.docx", body);
  EXPECT_FALSE(extract_text(folder / "bad.docx", "docx", 3, 6000).has_value());
  // Not cut: an incomplete last character of a whole entry is ill-formed.
  test_files::write_docx(folder / "short.docx", test_files::docx_document(test_files::docx_paragraphs({"x"})) + "\xc3");
  EXPECT_FALSE(extract_text(folder / "short.docx", "docx", 3, 6000).has_value());
}

TEST(XmlParagraphText, StopsOnceTheLimitIsReached) {
  std::string part = "<w:body>";
  for (int i = 0; i < 1000; ++i) part += "<w:p><w:r><w:t>word</w:t></w:r></w:p>";
  part += "</w:body>";
  // The limit stops the gathering but does not cut a run. After two words and their newlines there
  // are 10 bytes, below 12, so the third word is added whole and makes 14. Reading stops there,
  // before that paragraph's newline.
  const std::string text = xml_paragraph_text(part, "w:t", "w:p", 12);
  EXPECT_EQ(text, "word\nword\nword");
  EXPECT_EQ(xml_paragraph_text(part, "w:t", "w:p", 0), "");
}

TEST_F(Extract, PdfTextOfTheFirstPages) {
  std::vector<std::vector<std::string>> twelve;
  // Parentheses delimit strings inside a PDF, so these lines also check that they come through as
  // text.
  for (int page = 1; page <= 12; ++page) twelve.push_back({"Page " + std::to_string(page), "Unit (" + std::to_string(page) + ")"});
  test_files::write_pdf(folder / "twelve.pdf", twelve);
  test_files::write_pdf(folder / "empty-page.pdf", {{}, {"Grading"}});
  const struct {
    std::string name;
    std::string file;
    std::uint32_t page_limit;
    std::size_t text_limit;
    std::string expected;
  } cases[] = {
      {"pages 1 to 3 of 12, lines kept, a blank line between pages", "twelve.pdf", 3, 6000,
       "Page 1\nUnit (1)\n\nPage 2\nUnit (2)\n\nPage 3\nUnit (3)\n"},
      {"one page", "twelve.pdf", 1, 6000, "Page 1\nUnit (1)\n"},
      {"cut at the text limit", "twelve.pdf", 12, 20, "Page 1\nUnit (1)\n\nPag"},
      {"a page without text", "empty-page.pdf", 3, 6000, "\nGrading\n"},
  };
  for (const auto& c : cases) {
    const auto got = extract_text(folder / c.file, "pdf", c.page_limit, c.text_limit);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(got->text, c.expected) << c.name;
  }
  // The page limit bounds what is read, not what is counted.
  EXPECT_EQ(extract_text(folder / "twelve.pdf", "pdf", 3, 6000)->pages, 12u);
  EXPECT_EQ(extract_text(folder / "empty-page.pdf", "pdf", 3, 6000)->pages, 2u);
}

TEST_F(Extract, PdfPagesPastTheirTimeLimitAddNoText) {
  test_files::write_pdf(folder / "plain.pdf", {{"Syllabus"}, {"Grading"}});
  // Read first with the default time limit, which shows that the file has text and that only the
  // spent limit removes it below.
  EXPECT_EQ(pdf_text(folder / "plain.pdf", 3, 6000)->text, "Syllabus\n\nGrading\n");
  // A limit already spent skips every page; the file still counts its pages.
  const auto skipped = pdf_text(folder / "plain.pdf", 3, 6000, std::chrono::milliseconds(0));
  ASSERT_TRUE(skipped);
  EXPECT_EQ(skipped->text, "");
  EXPECT_EQ(skipped->pages, 2u);
}

TEST_F(Extract, PdfReadStopsAtThePageThatWentPastItsLimit) {
  // Page 1 takes about a second of processor time in an optimised build and several in the
  // sanitised one, far past the limit; page 2 a few milliseconds.
  test_files::write_pdf_contents(folder / "scattered.pdf", {test_files::scattered_letters_content(100'000),
                                                            "BT /F1 12 Tf 72 720 Td (Grading) Tj ET\n"});
  // The slow page goes past 250 ms, so its own text is dropped and the quick page after it is not
  // tried. The result is still present, with both pages counted.
  const auto read = pdf_text(folder / "scattered.pdf", 3, 6000, std::chrono::milliseconds(250));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->text, "");
  EXPECT_EQ(read->pages, 2u);
}

TEST_F(Extract, PdfEncryptionAndBrokenFiles) {
  test_files::write_pdf(folder / "plain.pdf", {{"Syllabus"}, {"Grading"}});
  // An empty user password lets the file open without one, so it reads exactly like the plain
  // file. With a real password the result is absent, the same as for bytes that are not a PDF.
  test_files::encrypt_pdf(folder / "plain.pdf", folder / "permissions.pdf", "");
  test_files::encrypt_pdf(folder / "plain.pdf", folder / "locked.pdf", "user-secret");
  const auto permissions = extract_text(folder / "permissions.pdf", "pdf", 3, 6000);
  ASSERT_TRUE(permissions);
  EXPECT_EQ(permissions->pages, 2u);
  EXPECT_EQ(permissions->text, "Syllabus\n\nGrading\n");
  EXPECT_FALSE(extract_text(folder / "locked.pdf", "pdf", 3, 6000).has_value());
  test_files::write_bytes(folder / "garbage.pdf", std::string(4000, 'z'));
  EXPECT_FALSE(extract_text(folder / "garbage.pdf", "pdf", 3, 6000).has_value());
}

}  // namespace
}  // namespace tw::auto_import
