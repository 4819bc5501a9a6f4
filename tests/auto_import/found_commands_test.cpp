// The found list and dismissal commands through the dispatcher, against the fake service and a real
// scope database: acknowledgement, pruning, files that come back, remote entries, the reply's order,
// writers that change the list meanwhile, the dismissed fingerprints and what the service is told.
#include "auto_import/found_commands.hpp"

#include <filesystem>
#include <fmt/format.h>

#include "account/device_id.hpp"
#include "auto_import/found_list.hpp"
#include "db/kv.hpp"
#include "service_fixture.hpp"
#include "support/command_calls.hpp"
#include "support/dispatched_reply.hpp"
#include "test_files.hpp"

namespace tw::auto_import {
namespace {

using tw::test::Recorded;
using tw::test::Reply;

// Runs the found list and dismissal commands against a fake service and a real key-value store. A
// list call announces stored entries that have no service id, fetches the service's list, merges
// the two, saves the local part and returns everything, remote entries included. A dismissal
// records fingerprints, then removes entries, then tells the service. The tests seed the store
// with found_list_save or db::kv_set, register the service's answers before the call, and
// afterwards compare three things: the reply, the stored keys and the requests received.
constexpr const char* kFoundRoute = "/documents/auto-import/found";
constexpr const char* kResolveRoute = "/documents/auto-import/found/resolve";

// Has the length of a SHA-256 in hex. Letters beyond f are used too, so these strings only stand
// for fingerprints and match no real file.
std::string repeated_sha(char c) { return std::string(64, c); }

// A stored entry whose fingerprint is `c` repeated.
Found listed_entry(char c, std::int64_t found_ms, std::optional<std::string> server_id) {
  const std::string sha = repeated_sha(c);
  // The id is the first 16 characters of the fingerprint, which id_of repeats so that tests can
  // name an entry by its letter. The values are positional and must follow the order of Found's
  // fields.
  return Found{sha.substr(0, 16), std::string("/files/") + c + ".pdf", std::string(1, c) + ".pdf", "pdf", 2048, sha,
               "c1", "BIO 101", "m1", "Cells", found_ms, false, std::move(server_id)};
}

// A service entry found on another device; `changes` replace or add keys.
nlohmann::json served_entry(const std::string& id, const std::string& sha, const nlohmann::json& changes = nlohmann::json::object()) {
  nlohmann::json entry{{"id", id},           {"sha256", sha},        {"name", id + ".pdf"},    {"ext", "pdf"},
                       {"size", 10},         {"courseId", "c2"},     {"courseLabel", "HIST"},  {"moduleId", "h1"},
                       {"moduleTitle", "Rome"}, {"sure", true},      {"source", "desktop"},    {"deviceId", "another-device"},
                       {"locator", "/elsewhere/" + id + ".pdf"}};
  for (const auto& [key, value] : changes.items()) {
    // A null in `changes` removes the key instead of storing null, which is how tests build an
    // entry with a missing field.
    if (value.is_null()) entry.erase(key);
    else entry[key] = value;
  }
  return entry;
}

class FoundCommands : public fixtures::ServiceFixture {
 protected:
  std::string call(std::string command, nlohmann::json args = nlohmann::json::object()) {
    return test::dispatched_wire(found_commands(), std::move(command), std::move(args));
  }
  // A reply without "ok" is recorded as a failure and turned into an empty array, so the caller
  // goes on. An ASSERT could not be used here, because the function returns a value.
  nlohmann::json listed() {
    const std::string wire = call("auto_import_found_list");
    const auto reply = nlohmann::json::parse(wire);
    EXPECT_TRUE(reply.contains("ok")) << wire;
    return reply.value("ok", nlohmann::json::array());
  }
  void serve_list(nlohmann::json items) { svc.on("GET", kFoundRoute, Reply::json(200, {{"items", std::move(items)}})); }
  // Acknowledges every announced entry with "ack-" and the first character of its sha256, except `refused`.
  void acknowledge_all_but(char refused = 0) {
    // The letter is captured by value because the handler runs after this function has returned.
    // With the default of 0 no fingerprint matches, so all items are acknowledged.
    svc.on("POST", kFoundRoute, [refused](const Recorded& request) {
      nlohmann::json items = nlohmann::json::array();
      const nlohmann::json body = request.json();
      for (const auto& item : body["items"]) {
        const std::string sha = item["sha256"];
        if (sha[0] != refused) items.push_back({{"sha256", sha}, {"id", "ack-" + sha.substr(0, 1)}});
      }
      return Reply::json(200, {{"items", items}});
    });
  }
  static std::vector<std::string> ids_of(const nlohmann::json& items) {
    std::vector<std::string> ids;
    for (const auto& item : items) ids.push_back(item["id"]);
    return ids;
  }
  static std::vector<std::string> stored_ids() {
    std::vector<std::string> ids;
    for (const auto& entry : found_list_load()) ids.push_back(entry.id);
    return ids;
  }
  // The outer check is for a failed read and the inner one for an absent key; both come back as
  // "none". A stored empty list gives "[]", so tests can tell it from a key that was not written.
  static std::string stored(std::string_view key) {
    const auto value = db::kv_get(key);
    return value && *value ? **value : "none";
  }
  static std::string id_of(char c) { return repeated_sha(c).substr(0, 16); }
  static Reply service_down() { return Reply::json(500, {{"error", {{"message", "down"}}}}); }
};

// Entries a, c and g have no service id and are announced. The service acknowledges a and g but
// not c, so c is dropped. Entry d carries the id "gone", which the fetched list lacks, so it is
// dropped too. Entry b is confirmed, "back" becomes a local entry again, and rem1 and rem2 are
// shown as remote.
TEST_F(FoundCommands, AcknowledgesPrunesBringsBackAndSorts) {
  test_files::TempFolder folder;
  const std::string kept_bytes = "notes of a file this device reported";
  // The file has to exist with exactly these bytes, because an entry comes back only if the file
  // still has the reported fingerprint.
  test_files::write_bytes(folder / "back.pdf", kept_bytes);
  const std::string back_sha = test_files::sha_of(kept_bytes);
  ASSERT_TRUE(found_list_save({listed_entry('a', 300, std::nullopt), listed_entry('b', 100, "srv-b"),
                               listed_entry('c', 200, std::nullopt), listed_entry('d', 50, "gone"),
                               listed_entry('g', 150, std::nullopt)}));
  acknowledge_all_but('c');
  serve_list({served_entry("ack-a", repeated_sha('a'), {{"deviceId", account::device_id_value()}}),
              served_entry("srv-b", repeated_sha('b')), served_entry("rem1", repeated_sha('e')),
              served_entry("ack-g", repeated_sha('g')),
              served_entry("back", back_sha, {{"deviceId", account::device_id_value()}, {"locator", (folder / "back.pdf").string()}}),
              served_entry("rem2", repeated_sha('f'), {{"source", nullptr}, {"sure", nullptr}})});

  const nlohmann::json reply = listed();
  // Newest first by found time: a at 300, g at 150, b at 100. Entries taken from the service have
  // 0 and follow in the service's order.
  EXPECT_EQ(ids_of(reply), (std::vector<std::string>{id_of('a'), id_of('g'), id_of('b'), back_sha.substr(0, 16),
                                                     "srv-rem1", "srv-rem2"}));
  EXPECT_EQ(reply[0]["serverId"], "ack-a");
  EXPECT_EQ(reply[1]["serverId"], "ack-g");
  // Parsing into nlohmann::json sorts the keys by name, so this checks the values only; the raw
  // wire text below checks the order of the keys.
  EXPECT_EQ(reply[3].dump(),
            R"({"courseId":"c2","courseLabel":"HIST","ext":"pdf","foundMs":0,"id":")" + back_sha.substr(0, 16) +
                R"(","moduleId":"h1","moduleTitle":"Rome","name":"back.pdf","path":")" + (folder / "back.pdf").string() +
                R"(","remote":false,"serverId":"back","sha256":")" + back_sha +
                R"(","size":10,"source":"desktop","sure":true})");
  // The record's own key order, as the page gets it.
  const std::string wire = call("auto_import_found_list");
  // The missing "source" arrives as an empty string and the missing "sure" as false. A remote
  // entry has an empty path and its service id with "srv-" in front as its id.
  EXPECT_NE(wire.find(R"({"id":"srv-rem2","path":"","name":"rem2.pdf","ext":"pdf","size":10,"sha256":")" +
                      repeated_sha('f') +
                      R"(","courseId":"c2","courseLabel":"HIST","moduleId":"h1","moduleTitle":"Rome","foundMs":0,)"
                      R"("sure":false,"serverId":"rem2","remote":true,"source":""})"),
            std::string::npos)
      << wire;

  // The unacknowledged and the unlisted entries left; the entry that came back is stored.
  EXPECT_EQ(stored_ids(), (std::vector<std::string>{id_of('a'), id_of('b'), id_of('g'), back_sha.substr(0, 16)}));
  const auto announces = svc.requests_to("POST", kFoundRoute);
  ASSERT_EQ(announces.size(), 1u);
  const nlohmann::json body = announces[0].json();
  EXPECT_EQ(body["announce"], false);
  EXPECT_EQ(body["source"], "desktop");
  EXPECT_EQ(body["items"].size(), 3u);
  // Announced items follow the stored order a, c, g, which puts c at index 1.
  EXPECT_EQ(body["items"][1]["sha256"], repeated_sha('c'));
  EXPECT_EQ(body["items"][1]["locator"], "/files/c.pdf");
  // The service's list is fetched on both calls, unlike the announcement, which went out only on
  // the first.
  EXPECT_EQ(count("GET", kFoundRoute), 2u);
  EXPECT_EQ(announces.size(), 1u) << "every stored entry had an id by the second call";
}

// To come back, an entry must name this device and the source "desktop", and its locator must be a
// regular file of a document kind, in any letter case, with the reported fingerprint. Each failing
// case breaks one of these and must then appear as a remote entry instead.
TEST_F(FoundCommands, OnlyAnUnchangedDocumentOfThisDeviceComesBack) {
  test_files::TempFolder folder;
  const std::string bytes = "the reported document's bytes";
  const std::string sha = test_files::sha_of(bytes);
  for (const char* name : {"same.pdf", "UPPER.PDF", "same.txt"}) test_files::write_bytes(folder / name, bytes);
  test_files::write_bytes(folder / "changed.docx", bytes + " and more");
  // The link leads to the right bytes, so comparing fingerprints alone would accept it.
  std::filesystem::create_symlink(folder / "same.pdf", folder / "link.pdf");
  std::filesystem::create_directory(folder / "folder.pdf");
  const std::string device = account::device_id_value();
  // With an empty id for this device, the "no device" case below would describe this device and
  // test nothing.
  ASSERT_FALSE(device.empty());

  const struct {
    std::string label;
    std::string locator;
    nlohmann::json changes;
    bool comes_back;
  } cases[] = {
      {"the same file", "same.pdf", {}, true},
      {"extension in capitals", "UPPER.PDF", {}, true},
      {"changed since it was reported", "changed.docx", {}, false},
      {"a link to the same bytes", "link.pdf", {}, false},
      {"a folder", "folder.pdf", {}, false},
      {"not a document kind", "same.txt", {}, false},
      {"deleted", "gone.pdf", {}, false},
      {"another device", "same.pdf", {{"deviceId", "another-device"}}, false},
      {"no device", "same.pdf", {{"deviceId", ""}}, false},
      {"another source", "same.pdf", {{"source", "web"}}, false},
      {"no source", "same.pdf", {{"source", nullptr}}, false},
  };
  for (const auto& c : cases) {
    // All cases use the same fingerprint, so an entry brought back by one case would still be
    // listed in the next.
    ASSERT_TRUE(db::kv_delete(FOUND_LIST_KEY));
    nlohmann::json changes{{"deviceId", device}, {"locator", (folder / c.locator).string()}};
    // A case written as {} holds a JSON null, and update() throws when given anything but an
    // object.
    if (c.changes.is_object()) changes.update(c.changes);
    serve_list({served_entry("s1", sha, changes)});
    const nlohmann::json reply = listed();
    ASSERT_EQ(reply.size(), 1u) << c.label;
    EXPECT_EQ(reply[0]["remote"], !c.comes_back) << c.label;
    EXPECT_EQ(reply[0]["id"], c.comes_back ? sha.substr(0, 16) : "srv-s1") << c.label;
    EXPECT_EQ(reply[0]["path"], c.comes_back ? (folder / c.locator).string() : "") << c.label;
    // An entry that did not come back is shown but not stored, so it depends on the service's next
    // answer.
    EXPECT_EQ(found_list_load().size(), c.comes_back ? 1u : 0u) << c.label;
  }
}

TEST_F(FoundCommands, FailedOrOddAnswersLeaveTheListAlone) {
  // Offline with nothing stored: an empty answer, an empty list stored.
  test::point_api_at_closed_port();
  // Neither request can connect, yet the command answers normally and still saves its result.
  EXPECT_EQ(call("auto_import_found_list"), R"({"ok":[]})");
  EXPECT_EQ(stored(FOUND_LIST_KEY), "[]");
  set_api_base_url(svc.base_url());

  // One entry waits for acknowledgement and one has a service id, so the effects of the two
  // requests can be told apart: the announcement decides about a, the fetched list about b.
  const std::vector<Found> stored_list{listed_entry('a', 2, std::nullopt), listed_entry('b', 1, "srv-b")};
  // A failed request changes nothing, while a successful but empty answer removes entries. In the
  // second case the announcement succeeds and acknowledges nothing, so a is dropped, and b stays
  // because the fetch failed. In the fourth the fetch succeeds with no entries, so b is dropped,
  // and a stays because the announcement failed. In the third, entry y has lost its moduleId,
  // which discards x as well.
  const struct {
    std::string label;
    Reply announce;
    Reply list;
    std::vector<std::string> kept;
    std::size_t shown;
  } cases[] = {
      {"both requests fail", service_down(), service_down(), {id_of('a'), id_of('b')}, 2},
      {"an announce answer without items drops the unannounced", Reply::json(200, nlohmann::json::object()),
       service_down(), {id_of('b')}, 1},
      {"a list with one unreadable entry counts as failed", service_down(),
       Reply::json(200, {{"items", {served_entry("x", repeated_sha('x')), served_entry("y", repeated_sha('y'), {{"moduleId", nullptr}})}}}),
       {id_of('a'), id_of('b')}, 2},
      {"an empty list prunes the acknowledged only", service_down(),
       Reply::json(200, {{"items", nlohmann::json::array()}}), {id_of('a')}, 1},
      {"a list without items counts as failed", service_down(), Reply::json(200, nlohmann::json::object()),
       {id_of('a'), id_of('b')}, 2},
  };
  for (const auto& c : cases) {
    // Saved anew for each case, since a merge may have removed entries. Registering a route again
    // replaces its earlier answer.
    ASSERT_TRUE(found_list_save(stored_list));
    svc.on("POST", kFoundRoute, c.announce);
    svc.on("GET", kFoundRoute, c.list);
    EXPECT_EQ(listed().size(), c.shown) << c.label;
    EXPECT_EQ(stored_ids(), c.kept) << c.label;
  }

  // Every entry acknowledged already: no announce.
  svc.clear_requests();
  ASSERT_TRUE(found_list_save({listed_entry('b', 1, "srv-b")}));
  serve_list({served_entry("srv-b", repeated_sha('b'))});
  EXPECT_EQ(ids_of(listed()), std::vector<std::string>{id_of('b')});
  // Counts from the clear above; the announcements made in the loop would be included otherwise.
  EXPECT_EQ(count("POST", kFoundRoute), 0u);
}

// Entry z has an id the fetched list does not contain and is dropped. Entry x has one too, but was
// stored after the merge began, so the fetched list says nothing about it and it must stay. Entry
// y must stay although this merge did not announce it.
TEST_F(FoundCommands, EntriesStoredMeanwhileStayAsTheyAre) {
  ASSERT_TRUE(found_list_save({listed_entry('a', 100, std::nullopt), listed_entry('z', 90, "srv-z")}));
  acknowledge_all_but();
  // While the list is being fetched the watcher stores two more entries, one already acknowledged
  // by an id the fetched list cannot know yet, and one not announced by this merge.
  svc.on("GET", kFoundRoute, [](const Recorded&) {
    // The write is done before the fetch is answered, so when the merge saves, the list is no
    // longer the one it started from. Saving its own copy over it would lose x and y.
    EXPECT_TRUE(update_found_list([](std::vector<Found> list) -> std::optional<std::vector<Found>> {
      list.push_back(listed_entry('x', 500, "srv-x-new"));
      list.push_back(listed_entry('y', 400, std::nullopt));
      return list;
    }));
    return Reply::json(200, {{"items", {served_entry("ack-a", repeated_sha('a'))}}});
  });
  // The reply is sorted by found time, 500, 400, 100, while the stored order below remains a, x,
  // y.
  EXPECT_EQ(ids_of(listed()), (std::vector<std::string>{id_of('x'), id_of('y'), id_of('a')}));
  const auto list = found_list_load();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].serverId, "ack-a");
  EXPECT_EQ(list[1].serverId, "srv-x-new");
  EXPECT_EQ(list[2].serverId, std::nullopt);
}

// The command answers with the number of entries still stored, here 1 for c. Fingerprints are
// recorded in the order of the stored list, not of the arguments, and the repeated id counts once:
// a, then b, after "old".
TEST_F(FoundCommands, DismissRecordsRemovesAndTellsTheService) {
  ASSERT_TRUE(found_list_save({listed_entry('a', 3, "srv-a"), listed_entry('b', 2, std::nullopt),
                               listed_entry('c', 1, "srv-c")}));
  ASSERT_TRUE(db::kv_set(DISMISSED_LIST_KEY, R"(["old"])"));
  svc.on("POST", kResolveRoute, Reply::json(200, nlohmann::json::object()));
  EXPECT_EQ(call("auto_import_found_dismiss", {{"ids", {id_of('b'), id_of('a'), "srv-x", "srv-", "nomatch", id_of('a')}}}),
            R"({"ok":1})");
  EXPECT_EQ(stored_ids(), std::vector<std::string>{id_of('c')});
  EXPECT_EQ(stored(DISMISSED_LIST_KEY), R"(["old",")" + repeated_sha('a') + R"(",")" + repeated_sha('b') + R"("])");
  const auto resolved = svc.requests_to("POST", kResolveRoute);
  ASSERT_EQ(resolved.size(), 1u);
  // Entry a contributes its service id and b has none to send. An id starting with "srv-" is sent
  // without that prefix, so "srv-" alone becomes an empty string, and "nomatch" is left out.
  EXPECT_EQ(resolved[0].body, R"({"ids":["srv-a","x",""],"status":"dismissed"})");
  EXPECT_EQ(resolved[0].header("Authorization"), "Bearer tok");

  // Nothing named: the dismissed list is written all the same, nothing is sent.
  svc.clear_requests();
  ASSERT_TRUE(db::kv_delete(DISMISSED_LIST_KEY));
  // The answer is 1 because c is still stored, not because something was dismissed.
  EXPECT_EQ(call("auto_import_found_dismiss", {{"ids", nlohmann::json::array()}}), R"({"ok":1})");
  EXPECT_EQ(stored(DISMISSED_LIST_KEY), "[]");
  // A local entry without a service id: recorded and removed, nothing sent.
  ASSERT_TRUE(found_list_save({listed_entry('b', 2, std::nullopt)}));
  EXPECT_EQ(call("auto_import_found_dismiss", {{"ids", {id_of('b')}}}), R"({"ok":0})");
  EXPECT_EQ(stored(DISMISSED_LIST_KEY), R"([")" + repeated_sha('b') + R"("])");
  EXPECT_TRUE(svc.requests().empty());
}

// Two fingerprints are added to 5000, so the two oldest, h0 and h1, are cut from the front. That
// leaves h2 first, h4999 at index 4997, a at 4998 and b at 4999.
TEST_F(FoundCommands, DismissedListKeepsTheNewest5000) {
  nlohmann::json full = nlohmann::json::array();
  for (int i = 0; i < 5000; ++i) full.push_back(fmt::format("h{}", i));
  ASSERT_TRUE(db::kv_set(DISMISSED_LIST_KEY, full.dump()));
  ASSERT_TRUE(found_list_save({listed_entry('a', 2, std::nullopt), listed_entry('b', 1, std::nullopt)}));
  EXPECT_EQ(call("auto_import_found_dismiss", {{"ids", {id_of('a'), id_of('b')}}}), R"({"ok":0})");
  const auto dismissed = dismissed_load();
  ASSERT_EQ(dismissed.size(), 5000u);
  EXPECT_EQ(dismissed.front(), "h2");
  EXPECT_EQ(dismissed[4997], "h4999");
  EXPECT_EQ(dismissed.back(), repeated_sha('b'));
}

TEST_F(FoundCommands, DismissOfflineAndAFailedSave) {
  ASSERT_TRUE(found_list_save({listed_entry('a', 2, "srv-a"), listed_entry('b', 1, "srv-b")}));
  test::point_api_at_closed_port();
  // The service cannot be reached, but the dismissal stands locally and no error is returned; the
  // 1 is the remaining entry b.
  EXPECT_EQ(call("auto_import_found_dismiss", {{"ids", {id_of('a')}}}), R"({"ok":1})");
  EXPECT_EQ(stored_ids(), std::vector<std::string>{id_of('b')});
  set_api_base_url(svc.base_url());

  // The found list cannot be written: the fingerprint is recorded already, the service is not told.
  exec(R"sql(
    CREATE TRIGGER refuse_found_insert BEFORE INSERT ON kv WHEN NEW.key = 'auto_import.found'
      BEGIN SELECT RAISE(ABORT, 'found list refused'); END;
    CREATE TRIGGER refuse_found_update BEFORE UPDATE ON kv WHEN NEW.key = 'auto_import.found'
      BEGIN SELECT RAISE(ABORT, 'found list refused'); END;
  )sql");
  // The triggers refuse only the found list's key, so the dismissed list can still be written.
  // There is one for inserts and one for updates, so the write is refused whichever way it reaches
  // the table.
  const std::string reply = call("auto_import_found_dismiss", {{"ids", {id_of('b'), "srv-q"}}});
  EXPECT_NE(reply.find("found list refused"), std::string::npos) << reply;
  EXPECT_EQ(reply.substr(0, 8), R"({"err":")");
  // Shows the order of the steps: the fingerprint of b is saved before the found list is touched.
  // After the failure b is both dismissed and still listed.
  EXPECT_EQ(dismissed_load(), (std::vector<std::string>{repeated_sha('a'), repeated_sha('b')}));
  EXPECT_EQ(stored_ids(), std::vector<std::string>{id_of('b')});
  // Covers the whole test so far, since the earlier dismissal went to the closed port and did not
  // reach this service.
  EXPECT_TRUE(svc.requests().empty());

  // The found list command still answers when its save fails.
  serve_list(nlohmann::json::array());
  svc.on("POST", kFoundRoute, service_down());
  // The triggers are still in place, so b stays in the database, but the reply is built from the
  // merged list, from which the service's empty answer removed it.
  EXPECT_EQ(listed().size(), 0u);
}

TEST_F(FoundCommands, DismissArgumentErrors) {
  ASSERT_TRUE(found_list_save({listed_entry('a', 2, std::nullopt)}));
  const struct {
    nlohmann::json args;
    std::string error;
  } cases[] = {
      {nlohmann::json::object(),
       "invalid args `ids` for command `auto_import_found_dismiss`: command auto_import_found_dismiss missing required key ids"},
      {{{"ids", id_of('a')}}, "invalid args `ids` for command `auto_import_found_dismiss`: invalid type: string \"" + id_of('a') + "\", expected a sequence"},
      {{{"ids", {id_of('a'), 5}}}, "invalid args `ids` for command `auto_import_found_dismiss`: invalid type: integer `5`, expected a string"},
  };
  // The expected text is made with dump() so that the quotes inside a message are escaped as they
  // are on the wire.
  for (const auto& c : cases)
    EXPECT_EQ(call("auto_import_found_dismiss", c.args), nlohmann::json({{"err", c.error}}).dump()) << c.args.dump();
  // In the last case the first id is valid. It must not be dismissed, because the arguments are
  // checked as a whole before anything is changed.
  EXPECT_EQ(stored_ids(), std::vector<std::string>{id_of('a')});
  EXPECT_EQ(stored(DISMISSED_LIST_KEY), "none");
}

}  // namespace
}  // namespace tw::auto_import
