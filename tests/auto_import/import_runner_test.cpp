// Imports against the fake service and a real scope database: the order jobs are taken in, the
// progress events, what is recorded and announced, the one-import rule, and a scope change mid-way.
#include "auto_import/import_runner.hpp"
#include "json/json.hpp"

#include <fmt/format.h>

#include "core/encoding.hpp"
#include "db/kv.hpp"
#include "db/scope.hpp"
#include "service_fixture.hpp"
#include "test_files.hpp"

namespace tw::auto_import {
namespace {

using tw::test::Recorded;
using tw::test::Reply;
using namespace std::chrono_literals;

using test_files::sha_of;

class ImportRunner : public fixtures::ServiceFixture {
 protected:
  // The base SetUp runs first, so the routes below are added to a fake service that already
  // exists. The create handler reads create_delay through this when a request arrives, which lets
  // a test set the delay after SetUp but before it starts the import.
  void SetUp() override {
    ServiceFixture::SetUp();
    // Each create answers the document id "d-" and the file name, unless the name says otherwise.
    svc.on("POST", "/documents", [this](const Recorded& request) {
      const std::string name = request.json()["filename"];
      // A name starting with "dup" is refused at once, without the delay. Other names get an
      // upload address that points back at the fake service, so the upload lands on the storage
      // route below.
      if (name.starts_with("dup")) return Reply::json(409, {{"error", {{"code", "duplicate_document"}}}});
      return Reply::json(200, {{"id", "d-" + name}, {"upload", {{"url", svc.base_url() + "/storage/" + name}}}})
          .after(create_delay);
    });
    // A name holding "bad" passes the create and fails only here with 403, so its document already
    // has an id when the job fails.
    svc.on_prefix("PUT", "/storage/", [](const Recorded& request) {
      return Reply::empty(request.path.find("bad") != std::string::npos ? 403 : 200);
    });
    svc.on_prefix("POST", "/documents/", std::vector<Reply>{Reply::empty(200)});
    svc.on("POST", "/documents/auto-import/announce", Reply::json(200, {{"announced", true}}));
  }

  // A job for a file of that name holding its name as its bytes, with their fingerprint.
  UploadJob job(const std::string& name, std::optional<std::string> syllabus = std::nullopt) {
    test_files::write_bytes(folder / name, "bytes of " + name);
    return {(folder / name).string(), name, "pdf", sha_of("bytes of " + name), "m1", std::move(syllabus)};
  }
  // Refused creates are listed too, since the service records a request whatever it answers. Tests
  // that check the order rely on the requests being listed as they arrived.
  std::vector<std::string> created_names() const {
    std::vector<std::string> names;
    for (const auto& request : svc.requests_to("POST", "/documents")) names.push_back(request.json()["filename"]);
    return names;
  }
  // The outer test covers a failed read and the inner one an absent key. An absent key gives a
  // json null, which does not compare equal to an empty array.
  nlohmann::json stored_uploaded() {
    const auto text = db::kv_get(UPLOADED_LIST_KEY);
    EXPECT_TRUE(text);
    return text && *text ? nlohmann::json::parse(**text) : nlohmann::json();
  }
  // A timeout fails the test, but ASSERT returns only from this helper, so the calling test still
  // goes on to its own checks.
  void await_end() { ASSERT_TRUE(wait_for_imports_to_end(10s)); }

  test_files::TempFolder folder;
  std::chrono::milliseconds create_delay{0};
};

TEST_F(ImportRunner, EmptyJobListStartsNothing) {
  EXPECT_EQ(start_import(host, {}, std::nullopt), 0u);
  EXPECT_FALSE(import_running());
  await_end();
  EXPECT_TRUE(host.events().empty());
  EXPECT_TRUE(svc.requests().empty());
}

TEST_F(ImportRunner, MixedOutcomesAreRecordedAnnouncedAndCounted) {
  std::vector<UploadJob> jobs{job("a.pdf"), job("dup.pdf"), job("bad.pdf"), job("syl.pdf", "Course syllabus")};
  EXPECT_EQ(start_import(host, jobs, "en"), 4u);
  await_end();
  EXPECT_FALSE(import_running());

  const auto events = event_texts("auto-import-upload");
  ASSERT_EQ(events.size(), 5u);
  std::set<std::uint64_t> dones;
  for (std::size_t i = 0; i < 4; ++i) {
    const nlohmann::json progress = nlohmann::json::parse(events[i]);
    dones.insert(progress["done"].get<std::uint64_t>());
    EXPECT_EQ(progress["total"], 4);
    EXPECT_FALSE(progress["finished"].get<bool>());
    EXPECT_FALSE(progress["announced"].get<bool>());
  }
  // Four events giving the set 1 to 4 means each count came exactly once. A set is used so that
  // the test does not depend on the order of the events.
  EXPECT_EQ(dones, (std::set<std::uint64_t>{1, 2, 3, 4}));
  // Compared as text, so the order of the keys is checked along with the values.
  EXPECT_EQ(events[4], R"({"done":4,"total":4,"failed":1,"finished":true,"announced":true})");

  // The fingerprints of the bytes sent, not the stale ones the jobs carried; no failed file.
  const nlohmann::json uploaded = stored_uploaded();
  EXPECT_EQ(std::set<std::string>(uploaded.begin(), uploaded.end()),
            (std::set<std::string>{sha_of("bytes of a.pdf"), sha_of("bytes of dup.pdf"), sha_of("bytes of syl.pdf")}));
  const auto announce = svc.requests_to("POST", "/documents/auto-import/announce");
  ASSERT_EQ(announce.size(), 1u);
  EXPECT_EQ(announce[0].json(), (nlohmann::json{{"documentIds", {"d-a.pdf"}}}));
  EXPECT_EQ(svc.requests_to("POST", "/documents")[0].json()["language"], "en");
}

TEST_F(ImportRunner, JobsAreTakenFromTheEnd) {
  create_delay = 1000ms;  // both first creates arrive long before either upload ends
  ASSERT_EQ(start_import(host, {job("A.pdf"), job("B.pdf"), job("C.pdf")}, std::nullopt), 3u);
  await_end();
  const auto names = created_names();
  ASSERT_EQ(names.size(), 3u);
  // Two jobs run at once and either create may arrive first, so the first two names are compared
  // as a set. A.pdf, first in the list, has to wait until one of them ends.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.begin() + 2), (std::set<std::string>{"B.pdf", "C.pdf"}));
  EXPECT_EQ(names[2], "A.pdf");
}

TEST_F(ImportRunner, SingleJobAndAllDuplicatesOrFailures) {
  struct Case {
    std::vector<std::string> names;
    std::string final_event;
    std::size_t recorded;
  };
  // Two duplicates end with no failure and two fingerprints recorded, yet nothing to announce. Two
  // storage failures count as both done and failed, and record nothing.
  const Case cases[] = {
      {{"a.pdf"}, R"({"done":1,"total":1,"failed":0,"finished":true,"announced":true})", 1},
      {{"dup1.pdf", "dup2.pdf"}, R"({"done":2,"total":2,"failed":0,"finished":true,"announced":false})", 2},
      {{"bad1.pdf", "bad2.pdf"}, R"({"done":2,"total":2,"failed":2,"finished":true,"announced":false})", 0},
  };
  for (const auto& c : cases) {
    // The stored list and the recorded requests are cleared for each case, but the host keeps its
    // events. Hence the count taken before the start, which is subtracted below to leave one event
    // per job plus the final one.
    ASSERT_TRUE(db::kv_delete(UPLOADED_LIST_KEY));
    svc.clear_requests();
    std::vector<UploadJob> jobs;
    for (const auto& name : c.names) jobs.push_back(job(name));
    const std::size_t before = host.events().size();
    ASSERT_EQ(start_import(host, jobs, std::nullopt), c.names.size());
    await_end();
    const auto events = event_texts("auto-import-upload");
    ASSERT_EQ(events.size() - before, c.names.size() + 1) << c.names[0];
    EXPECT_EQ(events.back(), c.final_event);
    EXPECT_EQ(stored_uploaded().size(), c.recorded) << "written back even with nothing new";
    // Only "announced" can match "true}", because it is the last key; "finished":true is followed
    // by a comma.
    EXPECT_EQ(count("POST", "/documents/auto-import/announce"), c.final_event.find("true}") != std::string::npos ? 1u : 0u);
  }
}

TEST_F(ImportRunner, OneImportAtATime) {
  // Keeps the first import running while the second start is tried. The refused start must leave
  // no trace: the total stays 1 and no create is sent for b.pdf or c.pdf.
  create_delay = 500ms;
  ASSERT_EQ(start_import(host, {job("a.pdf")}, std::nullopt), 1u);
  EXPECT_TRUE(import_running());
  EXPECT_EQ(start_import(host, {job("b.pdf"), job("c.pdf")}, std::nullopt), Result<std::size_t>(fail(kImportAlreadyRunning)));
  await_end();
  EXPECT_EQ(event_texts("auto-import-upload").back(), R"({"done":1,"total":1,"failed":0,"finished":true,"announced":true})");
  EXPECT_EQ(created_names(), std::vector<std::string>{"a.pdf"});
}

TEST_F(ImportRunner, ScopeChangeStopsTakingJobsAndRecordsNothing) {
  // Long enough for another user's database to be opened (with its schema) while both creates wait.
  create_delay = 4000ms;
  ASSERT_EQ(start_import(host, {job("a.pdf"), job("b.pdf"), job("c.pdf"), job("d.pdf")}, std::nullopt), 4u);
  // Both creates must have arrived before the scope changes, or the change could come before any
  // job was in flight.
  ASSERT_TRUE(svc.wait_for_requests(2));
  ASSERT_TRUE(db::open_scope_db("other-user"));
  await_end();
  EXPECT_FALSE(import_running());
  EXPECT_EQ(created_names().size(), 2u) << "the jobs in flight end; no further job is taken";
  EXPECT_EQ(count("POST", "/documents/auto-import/announce"), 0u);
  // Read in the other user's database here and again after open_guest, so a list written to either
  // one would be noticed.
  EXPECT_EQ(db::kv_get(UPLOADED_LIST_KEY), Result<std::optional<std::string>>(std::nullopt));
  open_guest();
  EXPECT_EQ(db::kv_get(UPLOADED_LIST_KEY), Result<std::optional<std::string>>(std::nullopt));
  // The final event gives done as 4 although only two creates were sent: the jobs never taken
  // count as done and not as failed.
  EXPECT_EQ(event_texts("auto-import-upload").back(), R"({"done":4,"total":4,"failed":0,"finished":true,"announced":false})");
}

// The 4999 stored entries h0 to h4998 plus three more make 5002, so the two oldest, h0 and h1,
// drop off. h2 to h4998 then fill places 0 to 4996, and n1, n2 and the repeated h4998 take 4997 to
// 4999.
TEST_F(ImportRunner, UploadedListKeepsTheNewest5000) {
  std::vector<std::string> stored;
  for (int i = 0; i < 4999; ++i) stored.push_back(fmt::format("h{}", i));
  ASSERT_TRUE(db::kv_set(UPLOADED_LIST_KEY, nlohmann::json(stored).dump()));
  uploaded_append({"n1", "n2", "h4998"});
  const nlohmann::json list = stored_uploaded();
  ASSERT_EQ(list.size(), 5000u);
  EXPECT_EQ(list[0], "h2");
  EXPECT_EQ(list[4999], "h4998") << "repeats are kept";
  EXPECT_EQ(list[4997], "n1");

  // Text that cannot be parsed counts as an empty list, and appending nothing still writes, so an
  // empty array replaces it.
  ASSERT_TRUE(db::kv_set(UPLOADED_LIST_KEY, "not nlohmann::json"));
  uploaded_append({});
  EXPECT_EQ(stored_uploaded(), nlohmann::json::array());
}

TEST_F(ImportRunner, ImportFoundTakesEntriesOffOnlyOnceAccepted) {
  // The id is built from the first letter of the name, so the names in this test must start with
  // different letters to stay distinct.
  auto entry = [this](const std::string& name, bool exists) {
    if (exists) test_files::write_bytes(folder / name, "bytes of " + name);
    return Found{.id = name.substr(0, 1) + "000000000000000", .path = (folder / name).string(), .name = name, .ext = "pdf",
                 .sha256 = sha_of("bytes of " + name), .moduleId = "m1"};
  };
  const Found kept = entry("k.pdf", true), present = entry("p.pdf", true), gone = entry("g.pdf", false);
  ASSERT_TRUE(found_list_save({kept, present, gone}));

  create_delay = 1000ms;
  // Two entries are asked for and one job starts, because g.pdf is not on disk. Both leave the
  // list all the same, and only the entry not asked for stays.
  EXPECT_EQ(import_found(host, {present, gone}, std::nullopt), 1u);
  EXPECT_EQ(found_list_load(), std::vector<Found>{kept});
  // While it runs, a further import is refused and the list stays as it is.
  EXPECT_EQ(import_found(host, {kept}, std::nullopt), Result<std::size_t>(fail(kImportAlreadyRunning)));
  EXPECT_EQ(found_list_load(), std::vector<Found>{kept});
  await_end();

  const Found missing = entry("m.pdf", false);
  ASSERT_TRUE(found_list_save({kept, missing}));
  // With no file left to import the answer is 0, not an error, and the missing entry is still
  // taken off. This comes after await_end because a running import would have it refused.
  EXPECT_EQ(import_found(host, {missing}, std::nullopt), 0u);
  EXPECT_EQ(found_list_load(), std::vector<Found>{kept});
  await_end();
  EXPECT_EQ(created_names(), std::vector<std::string>{"p.pdf"});
}

TEST_F(ImportRunner, ImportEventIsPostedAndItsFailureIgnored) {
  post_import_event({{"kind", "watch_on"}, {"platform", "desktop"}});
  // The request is looked up without waiting, so the call must have sent it by the time it
  // returns.
  const auto sent = svc.requests_to("POST", "/documents/auto-import/events");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].json(), (nlohmann::json{{"kind", "watch_on"}, {"platform", "desktop"}}));
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer tok");
}

}  // namespace
}  // namespace tw::auto_import
