// The pure pieces: link checks, the child view's rectangle, the request body and the titles.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "web_import/embed_bounds.hpp"
#include "web_import/import_request.hpp"
#include "web_import/web_commands.hpp"
#include "web_import/web_url.hpp"

namespace tw::web_import {
namespace {

// Table tests of the pure helpers beneath the web and Quizlet imports. Each test calls its helper
// directly, without a window, host or service, and compares the result with literal values. The
// rows mix ordinary input with the edges: Unicode blanks, loopback hosts, non-finite numbers and
// byte limits. No state is shared, so the order of the tests does not matter.
TEST(ParseWebUrl, Table) {
  struct Case {
    const char* input;
    const char* href_or_error;
  } cases[] = {
      {" HTTPS://Example.COM ", "https://example.com/"},
      {"\u00a0\u2003http://a.b/x?y#z\n", "http://a.b/x?y#z"},
      {"http://127.0.0.2:8080", "http://127.0.0.2:8080/"},
      {"ftp://x", "[web_invalid_url] only http(s) links can be imported"},
      {"file:///etc/passwd", "[web_invalid_url] only http(s) links can be imported"},
      {"mailto:a@b.c", "[web_invalid_url] only http(s) links can be imported"},
      {"example.com/x", "[web_invalid_url] invalid link"},
      {"", "[web_invalid_url] invalid link"},
      {"   ", "[web_invalid_url] invalid link"},
  };
  for (const auto& c : cases) {
    auto r = parse_web_url(c.input);
    // One column serves both outcomes: the ternary turns a success into its href and a refusal
    // into its error text.
    EXPECT_EQ(r ? r->href() : r.error(), c.href_or_error) << c.input;
  }
}

TEST(ShowableUrl, Table) {
  struct Case {
    const char* url;
    bool shown;
  } cases[] = {
      {"https://example.com/", true},     {"http://LOCALHOST/", false},     {"http://localhost.../", false},
      {"http://a.localhost/", false},     {"http://A.LocalHost./", false},  {"http://127.0.0.1:9/", false},
      {"http://[::1]/", false},           {"http://127.0.0.2/", true},      {"http://192.168.1.4/", true},
      {"http://localhostx/", true},       {"about:blank", true},            {"data:text/html,hi", true},
      {"blob:https://a.b/1", true},       {"file:///etc/passwd", false},    {"ftp://a.b/", false},
      {"javascript:alert(1)", false},     {"twapp://localhost/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_showable_url(std::string_view(c.url)), c.shown) << c.url;
}

TEST(EmbedRect, Table) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double x, y, w, h;
    std::optional<double> dpr, scale;
    Rect want;
  } cases[] = {
      {10, 20, 300, 200, std::nullopt, 2, {10, 20, 300, 200}},
      {10, 20, 300, 200, 0, 2, {10, 20, 300, 200}},
      {10, 20, 300, 200, 2, 2, {10, 20, 300, 200}},
      {10, 20, 300, 200, 3, 2, {15, 30, 450, 300}},
      {10, 20, 300, 200, 0.1, 1, {2.5, 5, 75, 50}},
      {10, 20, 300, 200, 10, 1, {50, 100, 1500, 1000}},
      {10, 20, 300, 200, 1.005, 1, {10, 20, 300, 200}},
      {10, 20, 300, 200, 2, std::nullopt, {10, 20, 300, 200}},
      {10, 20, 300, 200, 2, nan, {10, 20, 300, 200}},
      {-20, 5.25, 0, 0.4, 2, 1, {0, 10.5, 1, 1}},
      {-inf, inf, nan, inf, std::nullopt, 1, {0, 0, 1, 1}},
  };
  for (const auto& c : cases) {
    // The factor is dpr / scale held between 0.25 and 5: 3 / 2 turns a width of 300 into 450, and
    // 10 / 1 gives only 1500. A missing dpr or scale, a zero dpr, a NaN scale or a ratio as close
    // to 1 as 1.005 means no scaling. Negative or non-finite positions become 0, and sizes under 1
    // or non-finite become 1.
    auto r = embed_rect(c.x, c.y, c.w, c.h, c.dpr, c.scale);
    EXPECT_DOUBLE_EQ(r.x, c.want.x);
    EXPECT_DOUBLE_EQ(r.y, c.want.y);
    EXPECT_DOUBLE_EQ(r.width, c.want.width);
    EXPECT_DOUBLE_EQ(r.height, c.want.height);
  }
}

TEST(WebImportBody, TitleLanguageAndBlankFields) {
  // Title and language are trimmed, while url, html and pageText must pass through with their
  // spaces.
  auto body = web_import_body({" u ", "m", "  Some title  ", "  <p>x</p> ", "  text  ", " en "});
  EXPECT_EQ(body, (nlohmann::json{{"url", " u "}, {"moduleId", "m"}, {"title", "Some title"},
                                  {"html", "  <p>x</p> "}, {"pageText", "  text  "}, {"language", "en"}}));
  // Blank optional fields lose their key altogether instead of being sent as empty strings;
  // Unicode spaces count as blank too.
  auto blanks = web_import_body({"u", "m", " \t", "\u3000\n", " ", "\u00a0"});
  EXPECT_EQ(blanks, (nlohmann::json{{"url", "u"}, {"moduleId", "m"}}));
  EXPECT_EQ(web_import_body({"u", "m", {}, {}, {}, {}}), (nlohmann::json{{"url", "u"}, {"moduleId", "m"}}));
}

TEST(WebImportBody, SizeLimits) {
  std::string html_max(kMaxHtmlBytes, 'h');
  EXPECT_TRUE(web_import_body({"u", "m", {}, html_max, "t", {}}).contains("html"));
  // One byte over the limit drops the html whole, since cut markup would be broken, and leaves
  // pageText in place.
  auto over = web_import_body({"u", "m", {}, html_max + "h", "t", {}});
  EXPECT_FALSE(over.contains("html"));
  EXPECT_EQ(over["pageText"], "t");

  struct Case {
    std::string text;
    std::size_t kept;
  } cases[] = {
      {std::string(kMaxPageTextBytes, 'a'), kMaxPageTextBytes},
      {std::string(kMaxPageTextBytes + 1, 'a'), kMaxPageTextBytes},
      // "é" (2 bytes) spanning the limit, then "€" (3 bytes) ending one short of it.
      {std::string(kMaxPageTextBytes - 1, 'a') + "\u00e9", kMaxPageTextBytes - 1},
      {std::string(kMaxPageTextBytes - 2, 'a') + "\u20ac", kMaxPageTextBytes - 2},
      {std::string(kMaxPageTextBytes - 3, 'a') + "\U0001F600", kMaxPageTextBytes - 3},
      {std::string(kMaxPageTextBytes, 'a') + "\U0001F600", kMaxPageTextBytes},
  };
  for (const auto& c : cases) {
    // Long text is cut, not dropped, and only between characters: limit - 1 letters plus a 2-byte
    // "é" keep limit - 1 bytes. Half a character would be invalid UTF-8, which the JSON library
    // refuses to serialise.
    auto sent = web_import_body({"u", "m", {}, {}, c.text, {}})["pageText"].get<std::string>();
    EXPECT_EQ(sent.size(), c.kept);
    EXPECT_EQ(sent, c.text.substr(0, c.kept));
  }
}

TEST(Titles, QuizletCleanUpAndWindowTitles) {
  struct Case {
    const char* page;
    const char* sent;
  } cases[] = {
      {"Biology 101 | Quizlet", "Biology 101"},
      {"  Biology 101 | Quizlet  ", "Biology 101"},
      {"Bio| Quizlet| Quizlet", "Bio"},
      {"Bio | Quizlet | Quizlet", "Bio | Quizlet"},
      {"| Quizlet", ""},
      {"Plain", "Plain"},
  };
  // Directly adjacent suffixes all go, but a space left before the next one ends the stripping, so
  // "Bio | Quizlet | Quizlet" keeps one.
  for (const auto& c : cases) EXPECT_EQ(clean_quizlet_title(c.page), c.sent) << c.page;

  EXPECT_EQ(title_or(std::nullopt, "d"), "d");
  EXPECT_EQ(title_or(std::string(""), "d"), "d");
  EXPECT_EQ(title_or(std::string(" \u00a0 "), "d"), "d");
  // Blankness decides only whether the default is used; a title with content keeps its outer
  // spaces.
  EXPECT_EQ(title_or(std::string("  My page  "), "d"), "  My page  ");
}

TEST(ReaderScript, WrapsTheLibraryOnItsOwnLinesBeforeThePageScript) {
  auto script = reader_script("class Readability {}");
  // The newlines on both sides keep a line comment at the library's end from swallowing the code
  // after it.
  auto library = script.find("\nclass Readability {}\n");
  auto store = script.find("window.__twReadability = Readability;");
  auto page = script.find("__twWebExtract");
  // Must stop the test here: npos is the largest value, so the next comparison would pass without
  // a library.
  ASSERT_NE(library, std::string::npos);
  EXPECT_LT(script.find("var module = undefined, exports = undefined;"), library);
  EXPECT_LT(library, store);
  EXPECT_LT(store, page);
  EXPECT_EQ(script.find("__TW_TICK_MS__"), std::string::npos);
  EXPECT_NE(script.find("var TICK_MS = 700;"), std::string::npos);
}

}  // namespace
}  // namespace tw::web_import
