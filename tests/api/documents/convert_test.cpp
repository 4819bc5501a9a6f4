// convert_office: the multipart form the service receives, media types, and its own error texts.
#include <gtest/gtest.h>

#include "api/documents/multipart.hpp"
#include "auto_import/test_files.hpp"
#include "documents_fixture.hpp"
#include "support/closed_port.hpp"
#include "support/multipart_form.hpp"

namespace tw::documents::testing {
namespace {

using test::FormField;

TEST(MediaTypes, FollowTheHttpGrammar) {
  // Parameters may be missing after a semicolon, as in "text/plain ;" and "a/b;;c=d", and a value
  // with a space is accepted when quoted.
  for (const char* good : {"application/pdf", "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
                           "text/plain; charset=utf-8", "text/plain;charset=\"a b\"", "text/plain ;", "a/b;;c=d"})
    EXPECT_TRUE(is_media_type(good)) << good;
  // Each entry breaks one rule: a missing type or subtype, a parameter without "=" or without a
  // name, a space or line break in the wrong place, or a quote that is never closed.
  for (const char* bad : {"", "application", "application/", "/pdf", "text/plain; charset", "text/plain; =x",
                          "te xt/plain", "text/plain\r\nX: 1", "text/plain; a=\"open", "text/plain; a=b c"})
    EXPECT_FALSE(is_media_type(bad)) << bad;
}

TEST(Multipart, NamesCannotForgeHeaders) {
  // In names and file names a quote becomes %22, CR becomes %0D and LF becomes %0A, so a value
  // cannot end its header line. Content is not escaped: "x\r\ny" must come back byte for byte.
  auto form = build_multipart({{"fi\"le", "x\r\ny", "a\"b\r\nContent-Type: evil", "text/plain"}, {"n\nm", ""}});
  ASSERT_TRUE(form) << form.error();
  test::Recorded request;
  request.headers = {{"Content-Type", form->content_type}};
  request.body = form->bytes;
  auto fields = test::parse_multipart(request);
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[0].name, "fi%22le");
  EXPECT_EQ(fields[0].filename, "a%22b%0D%0AContent-Type: evil");
  EXPECT_EQ(fields[0].content_type, "text/plain");
  EXPECT_EQ(fields[0].content, "x\r\ny");
  EXPECT_EQ(fields[1].name, "n%0Am");
  auto again = build_multipart({});
  ASSERT_TRUE(again);
  EXPECT_NE(again->content_type, form->content_type);  // a fresh boundary per body
}

class Convert : public DocumentsTest {
 protected:
  // The docx is read into memory, so its temporary folder can go before the test starts.
  void SetUp() override {
    DocumentsTest::SetUp();
    auto dir = db::testing::make_temp_dir();
    auto_import::test_files::write_docx(dir / "notes.docx", auto_import::test_files::docx_paragraphs({"Week 3", "Cells"}));
    docx = read_file(dir / "notes.docx");
    std::filesystem::remove_all(dir);
  }
  // update() overwrites keys that are already there, so a case can replace a default such as
  // "mime" as well as add a key.
  json args(const json& more = json::object()) const {
    json a = {{"filename", "notes \"1\".docx"}, {"mime", kDocxType}, {"moduleId", "m1"}, {"data", base64_of(docx)}};
    a.update(more);
    return a;
  }
  // The file's bytes are replaced by a marker to keep failure output readable; the test compares
  // the content separately.
  static std::vector<std::pair<std::string, std::string>> names_and_values(const std::vector<FormField>& fields) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& f : fields) out.emplace_back(f.name, f.name == "file" ? "<file>" : f.content);
    return out;
  }

  static constexpr const char* kDocxType = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
  std::string docx;
};

TEST_F(Convert, SendsTheFileAndTheFieldsInOrder) {
  using Fields = std::vector<std::pair<std::string, std::string>>;
  const Fields base = {{"file", "<file>"}, {"moduleId", "m1"}, {"filename", "notes \"1\".docx"}};
  auto plus = [&](Fields more) {
    Fields all = base;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  struct Case {
    json more;
    // The title goes out only with a non-empty "replaces" and only if it is not blank, and then
    // untrimmed: " T " stays " T ". allowDuplicate goes out only when true and without a non-empty
    // "replaces". An empty fingerprint is sent, a null one is not.
    Fields fields;
  } cases[] = {
      {json::object(), base},
      {{{"fingerprint", ""}, {"replaces", "r"}, {"allowDuplicate", true}, {"materialTitle", " T "}},
       plus({{"fingerprint", ""}, {"replaces", "r"}, {"materialTitle", " T "}})},
      {{{"replaces", "r"}, {"materialTitle", " \t"}}, plus({{"replaces", "r"}})},
      {{{"replaces", ""}, {"allowDuplicate", true}, {"materialTitle", "T"}}, plus({{"allowDuplicate", "true"}})},
      {{{"allowDuplicate", false}, {"fingerprint", nullptr}, {"materialTitle", "T"}}, base},
  };
  svc.on("POST", "/documents/convert", Reply::json(200, {{"id", "d9"}}));
  for (const auto& c : cases) {
    // Clearing the earlier requests lets the count below stand for this case alone.
    svc.clear_requests();
    EXPECT_EQ(run("convert_office", args(c.more)), R"(ok {"id":"d9"})");
    auto sent = svc.requests();
    ASSERT_EQ(sent.size(), 1u);
    auto fields = test::parse_multipart(sent[0]);
    EXPECT_EQ(names_and_values(fields), c.fields) << c.more;
    EXPECT_EQ(fields[0].content, docx);
    EXPECT_EQ(fields[0].filename, "notes %221%22.docx");
    EXPECT_EQ(fields[0].content_type, kDocxType);
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer tok-1");
    EXPECT_EQ(sent[0].header("Content-Length"), std::to_string(sent[0].body.size()));
    // A Content-Length equal to the body size and no Transfer-Encoding mean the form is sent
    // whole, not in chunks.
    for (const char* absent : {"X-App-Channel", "X-App-Version", "Transfer-Encoding"}) EXPECT_FALSE(sent[0].header(absent));
  }
}

TEST_F(Convert, ErrorsAreItsOwn) {
  // The refresh token and a working refresh route make a refresh possible, so the single request
  // below shows that convert_office does not try one.
  ASSERT_TRUE(net::store_refresh_token("ref-1"));
  svc.on("POST", "/auth/refresh", Reply::json(200, {{"accessToken", "tok-2"}, {"refreshToken", "ref-2"}}));
  svc.on("POST", "/documents/convert", Reply::json(401, {{"error", {{"code", "expired"}, {"message", "sign in"}}}}));
  EXPECT_EQ(run("convert_office", args()), "err [expired] sign in (401)");
  EXPECT_EQ(svc.requests().size(), 1u);  // no refresh, no second request

  // An empty 200 reply is a parse error here, while the thin commands answer null for it.
  svc.on("POST", "/documents/convert", Reply::text(200, ""));
  EXPECT_EQ(run("convert_office", args()), "err EOF while parsing a value at line 1 column 0");
  // The error text is the code, a colon and the "details" object as compact JSON.
  svc.on("POST", "/documents/convert", Reply::json(409, {{"error", {{"code", "duplicate_document"}, {"details", {{"id", "d1"}}}}}}));
  EXPECT_EQ(run("convert_office", args()), R"(err duplicate_document:{"id":"d1"})");
  svc.clear_requests();

  // "YQ" lacks its "==" padding. In "YW\nJj" the line feed, byte 10, stands at offset 2, and the
  // text names both numbers.
  EXPECT_EQ(run("convert_office", args({{"data", "YQ"}})), "err Invalid padding");
  EXPECT_EQ(run("convert_office", args({{"data", "YW\nJj"}})), "err Invalid symbol 10, offset 2.");
  // "docx" has no slash and so is not a media type.
  EXPECT_EQ(run("convert_office", args({{"mime", "docx"}})), "err builder error");
  EXPECT_EQ(run("convert_office", args({{"allowDuplicate", "yes"}})),
            "err invalid args `allowDuplicate` for command `convert_office`: invalid type: string \"yes\", expected a boolean");
  // The four calls above are refused before a request is made.
  EXPECT_TRUE(svc.requests().empty());

  // The network error quotes the full URL, so the expected text is built from the same base
  // address.
  const std::string refused = "http://127.0.0.1:" + std::to_string(test::closed_port());
  set_api_base_url(refused);
  EXPECT_EQ(run("convert_office", args()), "err error sending request for url (" + refused + "/documents/convert)");
}

}  // namespace
}  // namespace tw::documents::testing
