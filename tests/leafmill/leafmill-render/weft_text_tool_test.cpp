// `weft text` as a process: pages ended by form feeds, failing pages, files that do not open, the
// per-glyph debug lines on standard error, and the exit status of a page that needs a system font.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "leafmill/pdf_from_objects.hpp"
#include "support/program_path.hpp"

namespace {

namespace fs = std::filesystem;

// A PDF file with one page per content stream (200 x 100 points, Helvetica as /F1).
std::string pdf_with_pages(const std::vector<std::string>& contents) {
  // pdf_from_objects numbers objects by position, so the push order must match the references:
  // catalog 1, page tree 2, then page i at 3 + 2i and its content at 4 + 2i. Three pages give the
  // kids 3, 5 and 7, with contents 4, 6 and 8.
  std::vector<std::string> objects;
  std::string kids;
  const std::size_t pages = contents.size();
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  for (std::size_t i = 0; i < pages; ++i) kids += std::to_string(3 + 2 * i) + " 0 R ";
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " /MediaBox [0 0 200 100] >>");
  for (std::size_t i = 0; i < pages; ++i) {
    objects.push_back("<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(4 + 2 * i) +
                      " 0 R /Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> >>");
    // Length counts the content bytes alone, without the line breaks that separate them from the
    // stream keywords.
    objects.push_back("<< /Length " + std::to_string(contents[i].size()) + " >>\nstream\n" + contents[i] + "\nendstream");
  }
  return leafmill_test::pdf_from_objects(objects);
}

// What one run of the tool left behind: both output streams, kept apart, and its exit code.
struct ToolRun {
  std::string out, err;
  int status = 0;
};

// Standard output comes through the pipe and standard error through a temporary file, so the two
// never mix. `environment` is put in front of the command, so it can hold variable assignments or
// an `env` call.
ToolRun run_weft(const std::string& arguments, const std::string& environment = "") {
  // The name is the same for each run in this process, so runs must follow one another and not
  // overlap.
  const fs::path err_file = fs::temp_directory_path() / ("weft-text-err-" + std::to_string(::getpid()));
  const std::string command = environment + " " + tw::test::program_path("weft") + " " + arguments + " 2>'" + err_file.string() + "'";
  ToolRun run;
  FILE* pipe = popen(command.c_str(), "r");
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.out.append(buffer, n);
  // pclose waits for the command to end, so the error file is complete when it is read below.
  // WEXITSTATUS takes the exit code out of the wait status.
  run.status = WEXITSTATUS(pclose(pipe));
  std::ifstream in(err_file);
  run.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  fs::remove(err_file);
  return run;
}

// Writes a three-page file before each test and removes it afterwards: two lines of text, an empty
// page, then one line.
class WeftText : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = fs::temp_directory_path() / ("weft-text-" + std::to_string(::getpid()) + ".pdf");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the tool opens it.
    std::ofstream(path_, std::ios::binary) << pdf_with_pages({"BT /F1 10 Tf 10 70 Td (first line) Tj 0 -20 Td (second) Tj ET",
                                                              "", "BT /F1 10 Tf 10 50 Td (last) Tj ET"});
  }
  void TearDown() override { fs::remove(path_); }
  std::string file() const {
    std::string out = "'";
    out += path_.string();
    out += '\'';
    return out;
  }
  fs::path path_;
};

TEST_F(WeftText, PagesLinesAndFormFeeds) {
  const ToolRun all = run_weft("text " + file());
  EXPECT_EQ(all.status, 0);
  // A form feed ends each page rather than separating pages, so the empty second page adds a lone
  // one and the output ends with one.
  EXPECT_EQ(all.out, "first line\nsecond\n\f\flast\n\f");
  const ToolRun third = run_weft("text " + file() + " --page 3");
  EXPECT_EQ(third.out, "last\n\f");
  const ToolRun beyond = run_weft("text " + file() + " --page 4");
  // A page past the end still gives its form feed; the failure shows on standard error.
  EXPECT_EQ(beyond.out, "\f");
  EXPECT_NE(beyond.err.find("the page could not be read"), std::string::npos);
}

// Status 1 is for a file that does not open, with the error as JSON on standard output. Status 2
// is for wrong arguments: pages count from 1, so 0 is refused, and so is a missing file name.
TEST_F(WeftText, FilesThatDoNotOpenAndUsage) {
  const ToolRun missing = run_weft("text /nonexistent/file.pdf");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "{\"error\":\"cannot open /nonexistent/file.pdf\"}\n");
  EXPECT_EQ(run_weft("text " + file() + " --page 0").status, 2);
  EXPECT_EQ(run_weft("text").status, 2);
}

TEST_F(WeftText, DebugLinesPerGlyph) {
  const ToolRun quiet = run_weft("text " + file() + " --page 3");
  EXPECT_EQ(quiet.err, "");
  // Being set is what turns the debug lines on: even "0" and an empty value do so.
  for (const char* value : {"LEAFMILL_TEXT_DEBUG=0", "LEAFMILL_TEXT_DEBUG="}) {
    const ToolRun debug = run_weft("text " + file() + " --page 3", value);
    EXPECT_EQ(debug.out, "last\n\f");
    // rfind with position 0 matches only at the start, so this checks the first line. The
    // transform flips y over the 100-point page height, and 0.01 is the font size 10 over 1000
    // glyph units.
    EXPECT_EQ(debug.err.rfind("ol \"l\" transform=[1.0, 0.0, 0.0, -1.0, 0.0, 100.0] glyph_transform=[0.01, 0.0, 0.0, 0.01, 10.0, 50.0]\n", 0), 0u)
        << debug.err;
    // One line for each of the four glyphs of "last".
    EXPECT_EQ(std::count(debug.err.begin(), debug.err.end(), '\n'), 4);
  }
}

// A page in a Japanese font that is not embedded: the lookup of a system font starts fontconfig,
// whose records left at exit are none of ours, and the status says the command succeeded.
TEST(WeftTextSystemFonts, UnembeddedJapaneseFontEndsCleanly) {
  // The hex string holds two 2-byte codes, 3042 and 3044, which the UCS2 encoding reads as Unicode
  // values. The expected output below is the same two characters in UTF-8.
  const std::string content = "BT /F1 20 Tf 20 50 Td <30423044> Tj ET";
  const fs::path path = fs::temp_directory_path() / ("weft-text-cjk-" + std::to_string(::getpid()) + ".pdf");
  std::ofstream(path, std::ios::binary) << leafmill_test::pdf_from_objects({
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
      "<< /Type /Font /Subtype /Type0 /BaseFont /HeiseiMin-W3 /Encoding /UniJIS-UCS2-H /DescendantFonts [6 0 R] >>",
      "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /HeiseiMin-W3 /CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) "
      "/Supplement 2 >> /FontDescriptor 7 0 R >>",
      "<< /Type /FontDescriptor /FontName /HeiseiMin-W3 /Flags 6 /FontBBox [0 -141 1000 859] /ItalicAngle 0 /Ascent 859 "
      "/Descent -141 /CapHeight 709 /StemV 69 >>"});
  // `env -u` removes these variables for the tool, so settings of the calling shell do not reach
  // its font lookup.
  const ToolRun run = run_weft("text '" + path.string() + "'", "env -u WINDIR -u SystemRoot -u LEAFMILL_SYSTEM_FONTS");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "\xe3\x81\x82\xe3\x81\x84\n\f");
  fs::remove(path);
}

}  // namespace
