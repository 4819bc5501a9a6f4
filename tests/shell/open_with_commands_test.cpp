// The open-with commands through the dispatcher: the queue handed to the page with each file's size,
// reading only files handed over (whole, byte for byte), and uploading one into a module against the
// fake service, its fingerprint recorded as uploaded.
#include "shell/open_with_commands.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "auto_import/found_list.hpp"
#include "core/encoding.hpp"
#include "db/kv.hpp"
#include "shell/open_with.hpp"
#include "support/command_fixture.hpp"
#include "support/dispatched_reply.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

// The temporary stream is flushed and closed at the end of the statement, so the bytes are in the
// file before the next line runs.
void write_opened_bytes(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

std::string sha_hex(const std::string& bytes) { return hex_lower(sha256(bytes)); }

// The list of files handed over is process-wide state, so the fixture clears it both before and
// after each test; otherwise a file from one test would still be readable in the next.
class OpenWithCommands : public test::ServiceCommandWithDatabaseTest {
 protected:
  OpenWithCommands() : ServiceCommandWithDatabaseTest(open_with_commands()) {}
  void SetUp() override {
    ServiceCommandWithDatabaseTest::SetUp();
    reset_open_with_for_test();
    dir = root / "opened";
    fs::create_directories(dir);
  }
  void TearDown() override {
    // The read test ends with the state still poisoned, so the flag is lifted here, before the
    // reset and for whichever test comes next.
    set_open_with_poisoned_for_test(false);
    reset_open_with_for_test();
    ServiceCommandWithDatabaseTest::TearDown();
  }
  // Gives the whole reply as its JSON text, so the tests compare exactly what the page receives,
  // including the order of keys.
  std::string wire(std::string command, nlohmann::json args = nlohmann::json::object()) {
    return test::dispatched_wire(open_with_commands(), std::move(command), std::move(args));
  }
  // Writes the file and hands it over as a command line would.
  fs::path open_file(const std::string& name, const std::string& bytes) {
    write_opened_bytes(dir / name, bytes);
    // The file has to exist with its content before it is handed over: a file put in its place
    // later is refused, as the replacement test below shows.
    handle_open_with(host, {dir / name});
    return dir / name;
  }
  static std::string error_wire(const std::string& text) { return nlohmann::json({{"err", text}}).dump(); }
  static std::string uploaded_list() {
    const auto text = db::kv_get(auto_import::UPLOADED_LIST_KEY);
    // Three steps: the read succeeded, a value is stored, and then the text itself. A failed read
    // and a missing value both show as "none".
    return text && *text ? **text : "none";
  }
  // Holds the files of a test, both those handed over and those that must stay out of reach.
  fs::path dir;
};

TEST_F(OpenWithCommands, TakeAnswersPathNameAndSizeOnce) {
  const fs::path first = open_file("Week 1.pdf", "12345");
  // The byte 0xff is not valid UTF-8, so the reply shows the replacement character in its place,
  // in the path as well as in the name.
  const fs::path odd = open_file("caf\xff.pdf", "1");
  const fs::path gone = open_file("gone.pdf", "123");
  // The size is taken when the page asks, not at the hand-over: this file had 3 bytes then, and
  // the reply lists it with size 0 instead of leaving it out.
  fs::remove(gone);
  EXPECT_EQ(wire("open_with_take"),
            R"({"ok":[{"path":")" + first.string() + R"(","name":"Week 1.pdf","size":5},{"path":")" + dir.string() +
                "/caf\xef\xbf\xbd.pdf\",\"name\":\"caf\xef\xbf\xbd.pdf\",\"size\":1},{\"path\":\"" + gone.string() +
                R"(","name":"gone.pdf","size":0}]})");
  // The first take emptied the queue, so no file is offered to the page twice.
  EXPECT_EQ(wire("open_with_take"), R"({"ok":[]})");
}

TEST_F(OpenWithCommands, ReadAnswersWholeFilesHandedOverOnly) {
  // The length is given because the content has a zero byte, which would end a plain C string: 8
  // characters, the zero, 0xff and 7 more make 17.
  const std::string bytes("%PDF-1.7\0\xff binary", 17);
  const fs::path opened = open_file("Notes.pdf", bytes);
  open_file("empty.pdf", "");
  open_file("deleted.pdf", "x");
  fs::remove(dir / "deleted.pdf");
  // Written next to the opened files but not handed over, so sharing their folder must not be
  // enough to read it.
  write_opened_bytes(dir / "beside.pdf", bytes);
  const auto as_bytes = [](const std::string& data) {
    return nlohmann::json({{"bytes", base64_encode(std::span(reinterpret_cast<const unsigned char*>(data.data()), data.size()))}}).dump();
  };
  // Extra slashes and a dot in the path still reach the opened file, while another case or a
  // backslash does not. The deleted file was handed over, so it passes that check and gives the
  // system's own error; the others stop at "not an opened file".
  const struct {
    nlohmann::json args;
    std::string wire;
  } cases[] = {
      {{{"path", opened.string()}}, as_bytes(bytes)},
      {{{"path", dir.string() + "//./Notes.pdf"}}, as_bytes(bytes)},
      {{{"path", (dir / "empty.pdf").string()}}, R"({"bytes":""})"},
      {{{"path", (dir / "deleted.pdf").string()}}, error_wire("No such file or directory (os error 2)")},
      {{{"path", (dir / "notes.pdf").string()}}, error_wire("not an opened file")},
      {{{"path", (dir / "beside.pdf").string()}}, error_wire("not an opened file")},
      {{{"path", dir.string() + "\\Notes.pdf"}}, error_wire("not an opened file")},
      {nlohmann::json::object(),
       error_wire("invalid args `path` for command `open_with_read`: command open_with_read missing required key path")},
  };
  for (const auto& c : cases) EXPECT_EQ(wire("open_with_read", c.args), c.wire) << c.args.dump();

  // Poisoned state refuses even a file that was read a moment ago. This comes last because the
  // flag stays set until TearDown.
  set_open_with_poisoned_for_test(true);
  EXPECT_EQ(wire("open_with_read", {{"path", opened.string()}}), error_wire("not an opened file"));
}

TEST_F(OpenWithCommands, UploadSendsTheOpenedFileAndRecordsItsFingerprint) {
  const std::string bytes = "%PDF-1.4 lecture notes";
  const fs::path opened = open_file("Lecture 3.pdf", bytes);
  // An upload takes three requests: the first creates the document and answers with its id and the
  // storage address, the second puts the bytes there and the third completes it.
  svc.on("POST", "/documents",
         test::Reply::json(200, {{"id", "doc1"}, {"upload", {{"url", svc.base_url() + "/storage/doc1"}}}}));
  svc.on("PUT", "/storage/doc1", test::Reply::empty(200));
  svc.on("POST", "/documents/doc1/complete", test::Reply::json(200, nlohmann::json::object()));

  EXPECT_EQ(wire("open_with_upload", {{"path", opened.string()}, {"moduleId", "m1"}, {"language", ""}}), R"({"ok":"doc1"})");
  auto created = svc.requests_to("POST", "/documents");
  ASSERT_EQ(created.size(), 1u);
  // The comparison covers the whole body, so it also shows that an empty language is left out. The
  // title is the file name without its extension.
  EXPECT_EQ(created[0].json(), (nlohmann::json{{"filename", "Lecture 3.pdf"},
                                                {"mime", "application/pdf"},
                                                {"moduleId", "m1"},
                                                {"materialTitle", "Lecture 3"},
                                                {"fingerprint", "sha256:" + sha_hex(bytes)},
                                                {"origin", "auto_import"}}));
  EXPECT_EQ(svc.requests_to("PUT", "/storage/doc1").at(0).body, bytes);
  // The stored list holds the bare hex digest, without the "sha256:" that the request carries.
  EXPECT_EQ(uploaded_list(), R"([")" + sha_hex(bytes) + R"("])");

  // Already held by the service: null, and recorded again. A language goes along.
  svc.on("POST", "/documents", test::Reply::json(409, {{"error", {{"code", "duplicate_document"}}}}));
  EXPECT_EQ(wire("open_with_upload", {{"path", opened.string()}, {"moduleId", "m1"}, {"language", "fr"}}), R"({"ok":null})");
  // Requests add up over the test, so the second upload is at index 1.
  EXPECT_EQ(svc.requests_to("POST", "/documents").at(1).json()["language"], "fr");
  // Recording appends without looking for repeats, so the same digest now stands in the list
  // twice.
  EXPECT_EQ(uploaded_list(), R"([")" + sha_hex(bytes) + R"(",")" + sha_hex(bytes) + R"("])");

  // Refused by the service: its text, nothing recorded.
  svc.on("POST", "/documents", test::Reply::json(500, {{"error", {{"message", "storage full"}}}}));
  // Leaving the language out is no argument error; the call gets as far as the service, which
  // refuses it.
  const std::string refused = wire("open_with_upload", {{"path", opened.string()}, {"moduleId", "m1"}});
  EXPECT_NE(refused.find("storage full"), std::string::npos) << refused;
  // Still the two entries from before, so a refused upload adds none.
  EXPECT_EQ(uploaded_list(), R"([")" + sha_hex(bytes) + R"(",")" + sha_hex(bytes) + R"("])");
}

TEST_F(OpenWithCommands, UploadRefusesBeforeSendingAnything) {
  const fs::path opened = open_file("a.pdf", "%PDF");
  open_file("deleted.pdf", "%PDF");
  fs::remove(dir / "deleted.pdf");
  write_opened_bytes(dir / "watched.pdf", "%PDF");
  // A bare file name does not match, although that file was opened by its full path. A deleted
  // file gives "unreadable" here, where reading it gives the system's error text. The language may
  // be missing, but if present it must be a string.
  const struct {
    nlohmann::json args;
    std::string wire;
  } cases[] = {
      {{{"path", "a.pdf"}, {"moduleId", "m"}}, error_wire("not an opened file")},
      {{{"path", (dir / "watched.pdf").string()}, {"moduleId", "m"}}, error_wire("not an opened file")},
      {{{"path", (dir / "deleted.pdf").string()}, {"moduleId", "m"}}, error_wire("unreadable")},
      {{{"path", opened.string()}},
       error_wire("invalid args `moduleId` for command `open_with_upload`: command open_with_upload missing required key moduleId")},
      {{{"path", opened.string()}, {"moduleId", "m"}, {"language", 5}},
       error_wire("invalid args `language` for command `open_with_upload`: invalid type: integer `5`, expected a string")},
  };
  for (const auto& c : cases) EXPECT_EQ(wire("open_with_upload", c.args), c.wire) << c.args.dump();
  // Not even the creating request goes out, so a refusal leaves no half-made document at the
  // service.
  EXPECT_TRUE(svc.requests().empty());
  EXPECT_EQ(uploaded_list(), "none");
}

TEST_F(OpenWithCommands, AHandedOverFileReplacedSinceIsNeitherReadNorSent) {
  write_opened_bytes(dir / "secret", "private key");
  // The service is ready to accept an upload, so a replaced file that slipped through would be
  // sent and show up in the request list.
  svc.on("POST", "/documents",
         test::Reply::json(200, {{"id", "doc1"}, {"upload", {{"url", svc.base_url() + "/storage/doc1"}}}}));
  svc.on("PUT", "/storage/doc1", test::Reply::empty(200));
  // Each row swaps the file after the hand-over. The second puts another regular file under the
  // same name, so checking the path or the file type alone would not notice it. A FIFO is told
  // apart by its type, and the two commands word that refusal differently.
  const struct {
    std::string name;
    std::function<void(const fs::path&)> replace;
    std::string read_error, upload_error;
  } cases[] = {
      {"by a link", [&](const fs::path& p) { fs::remove(p); fs::create_symlink(dir / "secret", p); },
       kFileReplaced, kFileReplaced},
      {"by another file", [&](const fs::path& p) {
         write_opened_bytes(dir / "other", "%PDF-1.4 the other file");
         fs::rename(dir / "other", p);
       }, kFileReplaced, kFileReplaced},
      {"by a FIFO", [&](const fs::path& p) { fs::remove(p); ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       kNotARegularFile, "unreadable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row has a file name of its own, so a replacement left by one row cannot affect the
    // next.
    const fs::path opened = open_file(c.name + ".pdf", "%PDF-1.4 the chosen file");
    c.replace(opened);
    EXPECT_EQ(wire("open_with_read", {{"path", opened.string()}}), error_wire(c.read_error));
    EXPECT_EQ(wire("open_with_upload", {{"path", opened.string()}, {"moduleId", "m1"}}), error_wire(c.upload_error));
  }
  EXPECT_TRUE(svc.requests().empty());

  // A link handed over is read where it led then.
  const std::string behind = "%PDF-1.4 behind a link";
  write_opened_bytes(dir / "target.pdf", behind);
  // Unlike the first row above, the link is there before the hand-over, so following it is what
  // the user chose and the target's bytes come back.
  fs::create_symlink(dir / "target.pdf", dir / "link.pdf");
  handle_open_with(host, {dir / "link.pdf"});
  EXPECT_EQ(wire("open_with_read", {{"path", (dir / "link.pdf").string()}}),
            nlohmann::json({{"bytes", base64_encode(std::span(reinterpret_cast<const unsigned char*>(behind.data()),
                                                              behind.size()))}}).dump());
}

}  // namespace
}  // namespace tw
