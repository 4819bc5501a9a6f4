// save_download and export_writer: files written into the Downloads folder of a private HOME.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <span>

#include "download_fixture.hpp"
#include "net/http_client.hpp"

namespace tw::downloads {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using nlohmann::json;

// Drives the saving, exporting and byte-fetching commands and compares the path they return with
// what lies in the Downloads folder. SetUp points HOME at the test's data root and creates
// Downloads there, so nothing reaches the real user's folder; TearDown puts HOME back. Tests then
// call a command through the shared fixture, compare its outcome with saved(), which builds the
// expected reply for a file name, and read the file or the request the fake service recorded.
// Refusals are checked the other way round: no request, and an empty listing.
class SaveExport : public DownloadTest {
 protected:
  void SetUp() override {
    DownloadTest::SetUp();
    const char* home = std::getenv("HOME");
    saved_home = home ? std::optional<std::string>(home) : std::nullopt;
    setenv("HOME", root.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    fs::create_directories(downloads());
  }
  void TearDown() override {
    if (saved_home) setenv("HOME", saved_home->c_str(), 1);
    DownloadTest::TearDown();
  }
  fs::path downloads() const { return root / "Downloads"; }
  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(downloads())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string saved(const std::string& name) const { return "ok " + json((downloads() / name).string()).dump(); }

  std::optional<std::string> saved_home;
};

TEST_F(SaveExport, SaveWritesTheSanitizedNameAndReplaces) {
  EXPECT_EQ(outcome(call("save_download", {{"filename", "notes.md"}, {"content", "first"}})), saved("notes.md"));
  // The second save overwrites the first under the same name, and its line ending is written as
  // given.
  EXPECT_EQ(outcome(call("save_download", {{"filename", "notes.md"}, {"content", "é\r\n"}})), saved("notes.md"));
  EXPECT_EQ(read_file(downloads() / "notes.md"), "é\r\n");
  // The slash turns into an underscore and the leading dots go, so the name cannot climb out of
  // Downloads; empty content still makes a file.
  EXPECT_EQ(outcome(call("save_download", {{"filename", "../x"}, {"content", ""}})), saved("_x"));
  EXPECT_EQ(fs::file_size(downloads() / "_x"), 0u);
  EXPECT_EQ(listing(), (std::vector<std::string>{"_x", "notes.md"}));
}

TEST_F(SaveExport, FailedWritesLeaveEarlierFilesAndLinkTargets) {
  write_file(root / "elsewhere.txt", "outside");
  fs::create_symlink(root / "elsewhere.txt", downloads() / "link.txt");
  EXPECT_EQ(outcome(call("save_download", {{"filename", "link.txt"}, {"content", "new"}})), saved("link.txt"));
  EXPECT_EQ(read_file(root / "elsewhere.txt"), "outside");  // the link is replaced, not written through
  EXPECT_EQ(read_file(downloads() / "link.txt"), "new");

  // A missing Downloads folder is an error and is not made on the fly; without HOME the folder
  // cannot even be named.
  fs::remove_all(downloads());
  EXPECT_EQ(outcome(call("save_download", {{"filename", "a"}, {"content", "x"}})), "err No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(downloads()));  // never created
  unsetenv("HOME");
  EXPECT_EQ(outcome(call("save_download", {{"filename", "a"}, {"content", "x"}})), "err unknown path");
}

TEST_F(SaveExport, ExportSendsTheRequestAndSavesTheFormat) {
  // The explicit length 10 keeps the zero byte, which would otherwise end the string after 4
  // characters.
  svc.on("POST", "/writer/export", Reply::text(200, std::string("%PDF\0bytes", 10), "application/pdf"));
  // The format is accepted in any case and its extension is added even when the name already ends
  // in it: essay.pdf becomes essay.pdf.pdf.
  EXPECT_EQ(outcome(call("export_writer", {{"html", "<p>x</p>"}, {"format", "PDF"}, {"filename", "essay.pdf"}, {"marginCm", 2}})),
            saved("essay.pdf.pdf"));
  EXPECT_EQ(read_file(downloads() / "essay.pdf.pdf"), std::string("%PDF\0bytes", 10));
  // The whole number 2 is sent as 2.0, a missing defaults as null, and the format in lower case.
  EXPECT_EQ(svc.requests().back().body,
            R"({"defaults":null,"filename":"essay.pdf","format":"pdf","html":"<p>x</p>","marginCm":2.0})");
  // An empty name is sent to the service as it is; only the local file falls back to "essay".
  EXPECT_EQ(outcome(call("export_writer", {{"html", ""}, {"format", "docx"}, {"filename", ""}, {"marginCm", nullptr},
                                           {"defaults", {{"font", "x"}}}})),
            saved("essay.docx"));
  EXPECT_EQ(svc.requests().back().body, R"({"defaults":{"font":"x"},"filename":"","format":"docx","html":"","marginCm":null})");
}

TEST_F(SaveExport, ExportRefusalsAndFailuresWriteNothing) {
  struct Case {
    json args;
    std::string outcome;
  } cases[] = {
      {{{"html", ""}, {"format", " pdf"}, {"filename", "a"}}, "err format must be pdf or docx"},
      {{{"html", ""}, {"format", "pdf"}, {"filename", "a"}, {"marginCm", "2"}},
       "err invalid args `marginCm` for command `export_writer`: invalid type: string \"2\", expected f64"},
      {{{"format", "pdf"}, {"filename", "a"}},
       "err invalid args `html` for command `export_writer`: command export_writer missing required key html"},
  };
  // These are refused before any request; " pdf" shows that the format is not trimmed.
  for (const auto& c : cases) EXPECT_EQ(outcome(call("export_writer", c.args)), c.outcome) << c.args;
  EXPECT_TRUE(svc.requests().empty());

  // An error without a code shows just its message and status, with no bracketed prefix.
  svc.on("POST", "/writer/export", Reply::json(500, {{"error", {{"message", "render failed"}}}}));
  EXPECT_EQ(outcome(call("export_writer", {{"html", ""}, {"format", "pdf"}, {"filename", "a"}})), "err render failed (500)");
  set_api_base_url("http://127.0.0.1:9");
  EXPECT_EQ(outcome(call("export_writer", {{"html", ""}, {"format", "pdf"}, {"filename", "a"}})), std::string("err ") + kNetwork);
  EXPECT_TRUE(listing().empty());
}

std::string b64(std::string_view bytes) {
  return base64_encode(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

// The four bytes are the signature that opens a zip file. What follows is no real zip, so a save
// that succeeds shows that the content is not parsed further.
const std::string kDocx = std::string("PK\x03\x04", 4) + "rest of a zip";

TEST_F(SaveExport, WordExportPicksAFreeName) {
  auto word = [&](json args) { return outcome(call("export_word_document", args)); };
  EXPECT_EQ(word({{"docxB64", b64(kDocx)}, {"format", "DOCX"}, {"filename", "a/b:c"}}), saved("a_b_c.docx"));
  // Whitespace around the base64 is ignored and an existing .docx ending is removed in any case,
  // so the name collides with the first file and gets a number.
  EXPECT_EQ(word({{"docxB64", " " + b64(kDocx) + "\n"}, {"format", "docx"}, {"filename", "a/b:c.DOCX"}}), saved("a_b_c (1).docx"));
  EXPECT_EQ(read_file(downloads() / "a_b_c (1).docx"), kDocx);
  fs::create_directory(downloads() / "Report.docx");  // a folder is taken too
  fs::create_symlink(root / "nowhere", downloads() / "Report (1).docx");  // so is a dangling link
  EXPECT_EQ(word({{"docxB64", b64(kDocx)}, {"format", "docx"}, {"filename", " Report.docx "}}), saved("Report (2).docx"));
  // Writing through the dangling link would have created its target.
  EXPECT_FALSE(fs::exists(root / "nowhere"));
  // Nothing usable is left of "..", so the default name steps in.
  EXPECT_EQ(word({{"docxB64", b64(kDocx)}, {"format", "docx"}, {"filename", ".."}}), saved("essay.docx"));
  EXPECT_TRUE(svc.requests().empty());

  svc.on("POST", "/writer/export", Reply::text(200, "%PDF-1.7", "application/pdf"));
  // Only the PDF format goes to the service, which gets the base64 without its leading tab. The
  // name keeps .docx here, and .pdf is added after it.
  EXPECT_EQ(word({{"docxB64", "\t" + b64(kDocx)}, {"format", "Pdf"}, {"filename", "Report.docx"}}), saved("Report.docx.pdf"));
  EXPECT_EQ(svc.requests().back().json(), (json{{"docx", b64(kDocx)}, {"format", "pdf"}, {"filename", "Report.docx"}}));
  EXPECT_EQ(read_file(downloads() / "Report.docx.pdf"), "%PDF-1.7");
}

// 90 characters of 3 bytes: 270 bytes, more than a file name may have.
std::string long_japanese_title() {
  std::string title;
  for (int i = 0; i < 9; ++i) title += "日本語の長い題名です";
  return title;
}

TEST_F(SaveExport, ALongJapaneseTitleIsCutSoTheWholeNameFits) {
  const std::string title = long_japanese_title();
  // Cuts fall between characters of 3 bytes each. With ".txt", 83 of them make 249 + 4 = 253
  // bytes; 84 would make 256, over the usual limit of 255.
  auto first = [&](int characters) { return title.substr(0, 3 * static_cast<std::size_t>(characters)); };
  EXPECT_EQ(outcome(call("save_download", {{"filename", title + ".txt"}, {"content", "x"}})), saved(first(83) + ".txt"));

  svc.on("POST", "/writer/export", Reply::text(200, "%PDF-1.7", "application/pdf"));
  EXPECT_EQ(outcome(call("export_writer", {{"html", "<p>x</p>"}, {"format", "pdf"}, {"filename", title}})),
            saved(first(83) + ".pdf"));
  EXPECT_EQ(svc.requests().back().json()["filename"], title);  // the service gets the title as it is

  // Room is kept for the number of a free name.
  for (const char* file : {".docx", " (1).docx"})
    EXPECT_EQ(outcome(call("export_word_document", {{"docxB64", b64(kDocx)}, {"format", "docx"}, {"filename", title}})),
              saved(first(81) + file));
  // One text file, one PDF and two Word files. The Word names stop at 81 characters, or 243 bytes,
  // which leaves 12 for the number and extension; " (1).docx" takes 9.
  EXPECT_EQ(listing().size(), 4u);
}

TEST_F(SaveExport, WordExportRefusesBadDataBeforeAnyRequest) {
  // The default is pdf, the format that needs the service, so an empty request log shows that the
  // data was checked first.
  auto word = [&](std::string data, std::string format = "pdf") {
    return outcome(call("export_word_document", {{"docxB64", data}, {"format", format}, {"filename", "x"}}));
  };
  EXPECT_EQ(word(b64(kDocx), " pdf"), "err format must be pdf or docx");
  EXPECT_EQ(word(""), "err not a .docx");
  EXPECT_EQ(word(b64("%PDF not a zip")), "err not a .docx");
  // Whitespace is dropped only at the ends: the newline (byte 10) inside, at offset 4, is an
  // error. Without it the text would decode to the zip signature.
  EXPECT_EQ(word("UEsD\nBA=="), "err bad document data: Invalid symbol 10, offset 4.");
  EXPECT_TRUE(svc.requests().empty());
  // An error reply with no body leaves only the status to report.
  svc.on("POST", "/writer/export", Reply::empty(502));
  EXPECT_EQ(word(b64(kDocx)), "err request failed (502)");
  EXPECT_TRUE(listing().empty());
}

TEST_F(SaveExport, RelaysAndByteFetch) {
  svc.on("GET", "/documents/a%2Fb%20c/preview", Reply::json(200, {{"kind", "pdf"}}));
  // A blank answer to the download-url request becomes null.
  svc.on("GET", "/documents//download-url", Reply::text(200, " "));
  EXPECT_EQ(outcome(call("document_preview", {{"docId", "a/b c"}})), R"(ok {"kind":"pdf"})");
  EXPECT_EQ(outcome(call("document_download_url", {{"docId", ""}})), "ok null");
  EXPECT_EQ(svc.requests().front().header("Authorization").has_value(), false);  // no token stored here

  // Bytes 00 FF are not valid text, which is why the reply is base64: AP8=.
  svc.on("GET", "/storage/b", Reply::text(200, std::string("\0\xff", 2)));
  svc.on("GET", "/storage/empty", Reply::empty(204));
  // 204 is a success with no bytes, while 304 counts as a failure although it is no error status.
  svc.on("GET", "/storage/gone", Reply::empty(304));
  EXPECT_EQ(outcome(call("fetch_bytes", {{"url", storage_url("b")}})), R"(ok "AP8=")");
  EXPECT_EQ(outcome(call("fetch_bytes", {{"url", storage_url("empty")}})), R"(ok "")");
  EXPECT_EQ(outcome(call("fetch_bytes", {{"url", storage_url("gone")}})), "err fetch failed (304)");
  // Requests to storage addresses must not carry the app's own header.
  EXPECT_EQ(svc.requests_to("GET", "/storage/b").front().header("X-App-Channel"), std::nullopt);
  auto local = call("fetch_bytes", {{"url", "file:///etc/hostname"}});
  ASSERT_FALSE(local);
}

TEST_F(SaveExport, ByteFetchStopsAtTheWholeBodyCap) {
  // One byte over the cap, sent once as a single body and once in chunks. In the chunked reply the
  // first piece fills the cap exactly, so the last byte has to trigger the refusal while the body
  // is arriving.
  auto over = std::make_shared<const std::string>(kMaxBodyInMemoryBytes + 1, 'a');
  svc.on("GET", "/storage/declared", Reply::slice(200, over, 0, over->size(), "application/pdf"));
  svc.on("GET", "/storage/undeclared", Reply::chunked({std::string(kMaxBodyInMemoryBytes, 'a'), "a"}));
  const std::string refused = "err the answer's body is larger than 67108864 bytes";
  EXPECT_EQ(outcome(call("fetch_bytes", {{"url", storage_url("declared")}})), refused);
  EXPECT_EQ(outcome(call("fetch_bytes", {{"url", storage_url("undeclared")}})), refused);
}

}  // namespace
}  // namespace tw::downloads
