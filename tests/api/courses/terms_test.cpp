// The term commands and the stored term list they keep: the listing with its offline answer, the term
// changes, term deletion with its local follow-up, and writers that overlap or outlive the user.
#include <atomic>
#include <set>
#include <thread>

#include "courses_fixture.hpp"

namespace tw::api::courses::testing {
namespace {

// The body is reused with statuses 404, 409 and 500. The number in an error text comes from the
// HTTP status and not from the body, so with 409 it reads `[not_found] gone (409)`.
const json kNotFound = {{"error", {{"code", "not_found"}, {"message", "gone"}}}};

class Terms : public CoursesTest {
 protected:
  // Takes raw text rather than json so that tests can store broken lists too. A failed ASSERT_TRUE
  // in here leaves only this helper; the calling test is marked as failed but goes on.
  void store_terms(const std::string& text) { ASSERT_TRUE(db::kv_set("terms.list", text)); }
};

// ---- the listing --------------------------------------------------------------------------------

TEST_F(Terms, ListingStoresTheServiceListWholeAndAnswersItAlone) {
  // The first row shows that keys beside `terms` are dropped and that ids keep their type, number
  // or text. In the others there is no array under `terms`: the key is missing, it holds an object
  // (nlohmann reads `{{"id", 1}}` as one), or the whole reply is an array. Each of these counts as
  // an empty list, not as an error.
  struct Case {
    json reply;
    std::string outcome, stored;
  } cases[] = {
      {{{"terms", {{{"name", "Fall"}, {"id", 1}}, {{"id", "2"}}}}, {"other", 1}},
       R"(ok {"terms":[{"id":1,"name":"Fall"},{"id":"2"}]})", R"([{"id":1,"name":"Fall"},{"id":"2"}])"},
      {{{"other", 1}}, R"(ok {"terms":[]})", "[]"},
      {{{"terms", {{"id", 1}}}}, R"(ok {"terms":[]})", "[]"},
      {json::array({{{"id", 1}}}), R"(ok {"terms":[]})", "[]"},
  };
  for (const auto& c : cases) {
    // Every round starts from an old entry, so a listing that merged with the stored list, or
    // skipped writing an empty one, would leave `old` behind and fail.
    store_terms(R"([{"id":"old"}])");
    svc.on("GET", "/terms", Reply::json(200, c.reply));
    EXPECT_EQ(call("list_terms"), c.outcome) << c.reply;
    EXPECT_EQ(stored_terms(), c.stored) << c.reply;
  }
  // The route from the last row is still registered, so the service answers as before and only the
  // storing has nowhere to go.
  db::reset_db_for_test();
  EXPECT_EQ(call("list_terms"), R"(ok {"terms":[]})") << "the service's list needs no database";
}

TEST_F(Terms, FailedListingAnswersTheStoredListWithLocalCourseCounts) {
  // Four kinds of entry: a number id, which is answered as the text "7"; an empty id, which keeps
  // its stored count; an object without an id; and a value that is no object. The last two must
  // pass through untouched.
  store_terms(R"([{"id":7},{"id":"","courses":9},{"name":"no id"},"odd"])");
  // Term 7 has two local courses, which gives `"courses":2`. Term 8 has one but is not in the
  // stored list, and the count must not add an entry for it.
  exec("INSERT INTO courses (id, title, term_id) VALUES ('a', 'A', '7'), ('b', 'B', '7'), ('c', 'C', '8')");
  go_offline();
  EXPECT_EQ(call("list_terms"), R"(ok {"terms":[{"courses":2,"id":"7"},{"courses":9,"id":""},{"name":"no id"},"odd"]})");

  // Takes back go_offline, so that the next call does reach the service and fails by its status
  // instead.
  set_api_base_url(svc.base_url());
  svc.on("GET", "/terms", Reply::json(500, kNotFound));
  EXPECT_EQ(call("list_terms"), R"(ok {"terms":[{"courses":2,"id":"7"},{"courses":9,"id":""},{"name":"no id"},"odd"]})")
      << "an error status is a failure like any other";
  EXPECT_EQ(stored_terms(), R"([{"id":7},{"id":"","courses":9},{"name":"no id"},"odd"])") << "never written";

  // Without local courses the stored counts stay as they are.
  exec("DELETE FROM courses");
  // With no local courses at all, the count of 5 is kept rather than set to 0, and term 8 gets no
  // count. The ids are still turned into text.
  store_terms(R"([{"id":7,"courses":5},{"id":8}])");
  EXPECT_EQ(call("list_terms"), R"(ok {"terms":[{"courses":5,"id":"7"},{"id":"8"}]})");
}

TEST_F(Terms, FailedListingWithoutAStoredTermAnswersTheFailure) {
  go_offline();
  EXPECT_EQ(call("list_terms"), std::string("err ") + kNetwork) << "nothing stored";
  // An empty array, a value that is no array and text that does not parse all count as nothing
  // stored. The caller then sees the network error instead of an empty list that would look like a
  // real answer.
  for (const char* text : {"[]", "{\"id\":7}", "not json"}) {
    store_terms(text);
    EXPECT_EQ(call("list_terms"), std::string("err ") + kNetwork) << text;
  }
  store_terms(R"([{"id":7}])");
  db::reset_db_for_test();
  EXPECT_EQ(call("list_terms"), std::string("err ") + kNetwork) << "no database";
}

// A reply held while another user signs in belongs to the user who asked: it is not stored into the
// new user's database.
TEST_F(Terms, ListingHeldAcrossAUserSwitchStoresNothing) {
  // The handler runs while the command waits for its reply, which puts the user switch exactly
  // between sending and storing.
  svc.on("GET", "/terms", [](const test::Recorded&) {
    EXPECT_TRUE(db::switch_user_scope("other@example.com"));
    return Reply::json(200, {{"terms", {{{"id", "mine"}}}}});
  });
  EXPECT_EQ(call("list_terms"), R"(ok {"terms":[{"id":"mine"}]})");
  EXPECT_EQ(stored_terms(), "<none>") << "the new user's database";
  // Goes back to the database that was open when the request was sent, to show that the list was
  // not written there either.
  ASSERT_TRUE(db::open_scope_db(db::kGuestScope));
  EXPECT_EQ(stored_terms(), "<none>");
}

// ---- term changes -------------------------------------------------------------------------------

TEST_F(Terms, AcceptedChangeReplacesTheFirstEntryOfTheSameIdTextOrAppends) {
  // Entries are matched by the id in the reply, compared as text, and not by the id in the
  // arguments: the first row asks for `x`, gets 7 back and replaces the entry "7". The whole entry
  // is replaced in its place, so its old name is gone, and the second entry with id 7 stays. With
  // no stored list, or one that does not parse, a new list is started.
  struct Case {
    std::string before;
    std::string command;
    json args;
    std::string method, path;
    json reply;
    std::string after;
  } cases[] = {
      {R"([{"id":"7","name":"old"},{"id":7,"second":1},{"id":8}])", "archive_term", {{"id", "x"}}, "POST",
       "/terms/x/archive", {{"id", 7}, {"archived", true}},
       R"([{"archived":true,"id":7},{"id":7,"second":1},{"id":8}])"},
      {R"([{"id":8}])", "create_term", {{"name", "N"}, {"startDate", "s"}, {"endDate", "e"}}, "POST", "/terms",
       {{"id", "9"}}, R"([{"id":8},{"id":"9"}])"},
      {"", "restore_term", {{"id", "9"}}, "POST", "/terms/9/restore", {{"id", 9}}, R"([{"id":9}])"},
      {"not json", "update_term", {{"id", "9"}}, "PATCH", "/terms/9", {{"id", "9"}}, R"([{"id":"9"}])"},
      {R"([{"id":9,"name":"a"}])", "update_term", {{"id", "9"}}, "PATCH", "/terms/9", {{"id", 9}, {"name", "a"}},
       R"([{"id":9,"name":"a"}])"},
  };
  for (const auto& c : cases) {
    // An empty `before` stands for a missing key, not for a stored empty text.
    if (c.before.empty()) ASSERT_TRUE(db::kv_delete("terms.list"));
    else store_terms(c.before);
    svc.on(c.method, c.path, Reply::json(200, c.reply));
    EXPECT_EQ(call(c.command, c.args), "ok " + c.reply.dump()) << c.command;
    EXPECT_EQ(stored_terms(), c.after) << c.command << " on " << c.before;
  }
}

TEST_F(Terms, ChangesThatGiveNoTermLeaveTheStoredListAlone) {
  // This text is not JSON, so any rewrite of the list would show, even one that added nothing.
  store_terms("kept as it was");
  for (const json& reply : {json{{"id", ""}}, json{{"id", nullptr}}, json{{"name", "x"}}, json::array({{{"id", 1}}}),
                            json("7"), json()}) {
    // A null in the list above stands for a reply without a body. It dumps as `null`, which is
    // also what the command must answer.
    svc.on("POST", "/terms/t/archive", reply.is_null() ? Reply::empty(200) : Reply::json(200, reply));
    EXPECT_EQ(call("archive_term", {{"id", "t"}}), "ok " + reply.dump());
  }
  svc.on("POST", "/terms/t/archive", Reply::json(409, kNotFound));
  EXPECT_EQ(call("archive_term", {{"id", "t"}}), "err [not_found] gone (409)");
  EXPECT_EQ(stored_terms(), "kept as it was");

  db::reset_db_for_test();
  svc.on("POST", "/terms/t/archive", Reply::json(200, {{"id", "t"}}));
  EXPECT_EQ(call("archive_term", {{"id", "t"}}), R"(ok {"id":"t"})") << "no database: the reply all the same";
}

// Each change reads, edits and writes the list under one lock: none is lost to another.
TEST_F(Terms, ConcurrentCreationsKeepEveryTerm) {
  // Handlers may run at the same time, so the counter is atomic and each creation gets an id of
  // its own. The short delay keeps requests open together, so that their list updates can collide.
  std::atomic<int> next{0};
  svc.on("POST", "/terms", [&](const test::Recorded&) {
    return Reply::json(201, {{"id", ++next}}).after(std::chrono::milliseconds(5));
  });
  std::vector<std::thread> callers;
  for (int i = 0; i < 20; ++i)
    callers.emplace_back([&] { EXPECT_EQ(call("create_term", {{"name", "N"}, {"startDate", "s"}, {"endDate", "e"}}).substr(0, 3), "ok "); });
  // The threads must be done before the list is read, and before the locals they and the handler
  // refer to go away.
  for (auto& t : callers) t.join();
  auto stored = json::parse(stored_terms());
  std::set<int> ids;
  for (const auto& term : stored) ids.insert(term["id"].get<int>());
  // A lost update would leave fewer than 20 entries; the set of ids also shows that no term was
  // stored twice in place of another.
  EXPECT_EQ(stored.size(), 20u);
  EXPECT_EQ(ids.size(), 20u);
}

// ---- term deletion ------------------------------------------------------------------------------

class DeleteTerm : public Terms {
 protected:
  // Two courses belong to the term under test and c3 to another. Document d4 has no module, so it
  // must survive every deletion. The stored list holds the term twice, and both entries have to
  // go.
  void SetUp() override {
    Terms::SetUp();
    exec(R"(INSERT INTO courses (id, title, term_id) VALUES ('c1', 'One', 'a/b 7'), ('c2', 'Two', 'a/b 7'),
                                                          ('c3', 'Other', '8');
            INSERT INTO modules (id, course_id, title) VALUES ('m1', 'c1', 'M1'), ('m2', 'c2', 'M2'), ('m3', 'c3', 'M3');
            INSERT INTO documents (id, module_id) VALUES ('d1', 'm1'), ('d2', 'm2'), ('d3', 'm3'), ('d4', NULL);
            INSERT INTO artifacts (module_id, kind) VALUES ('m1', 'quiz'), ('m3', 'quiz');)");
    store_terms(R"([{"id":"a/b 7"},{"id":8},{"id":"a/b 7","dup":1},"odd"])");
  }
  std::string delete_term(const std::string& mode) { return call("delete_term", {{"id", "a/b 7"}, {"mode", mode}}); }
  template <class R>
  void answer(R reply) {
    // The route is the encoded path without the mode. R may be a finished reply or a handler that
    // builds one.
    svc.on("DELETE", "/terms/a%2Fb%207", std::move(reply));
  }

  // Puts the rows of four tables into one list in a fixed order: courses with their term, then
  // modules, documents and artifacts. A single comparison then covers all local data a deletion
  // can touch.
  Rows all_local() {
    Rows out;
    for (const char* sql : {"SELECT id, IFNULL(term_id, 'NULL') FROM courses ORDER BY id", "SELECT id FROM modules ORDER BY id",
                            "SELECT id FROM documents ORDER BY id", "SELECT module_id FROM artifacts ORDER BY module_id"})
      for (auto& r : rows(sql)) out.push_back(r);
    return out;
  }
};

TEST_F(DeleteTerm, EverythingDeletesTheTermsCoursesWithTheirModulesDocumentsAndArtifacts) {
  // The service's own removedCourseIds is deliberately of the wrong type: the answer must replace
  // it with the ids deleted locally, while coursesDeleted is passed on.
  answer(Reply::json(200, {{"coursesDeleted", 2}, {"removedCourseIds", "service's"}}));
  EXPECT_EQ(delete_term("everything"), R"(ok {"coursesDeleted":2,"removedCourseIds":["c1","c2"]})");
  EXPECT_EQ(svc.requests().at(0).target, "/terms/a%2Fb%207?mode=everything");
  EXPECT_EQ(all_local(), (Rows{{"c3", "8"}, {"m3"}, {"d3"}, {"d4"}, {"m3"}}));
  EXPECT_EQ(stored_terms(), R"([{"id":8},"odd"])");
}

TEST_F(DeleteTerm, AnyOtherModeDetachesTheCourses) {
  const Rows detached = {{"c1", "NULL"}, {"c2", "NULL"}, {"c3", "8"}, {"m1"}, {"m2"}, {"m3"},
                         {"d1"},         {"d2"},         {"d3"},      {"d4"}, {"m1"}, {"m3"}};
  for (const char* mode : {"term_only", "", "Everything", "everything "}) {
    SCOPED_TRACE(mode);
    // The round before has detached both courses, so they are put back first; otherwise later
    // modes would pass without doing anything.
    exec("UPDATE courses SET term_id = 'a/b 7' WHERE id IN ('c1', 'c2')");
    answer(Reply::empty(204));
    EXPECT_EQ(delete_term(mode), R"(ok {"removedCourseIds":[],"status":"deleted"})");
    EXPECT_EQ(svc.requests().back().target, "/terms/a%2Fb%207?mode=term_only");
    EXPECT_EQ(all_local(), detached);
  }
  EXPECT_EQ(stored_terms(), R"([{"id":8},"odd"])");
}

TEST_F(DeleteTerm, BodiesThatAreNoObjectGiveTheDeletedStatus) {
  for (Reply reply : {Reply::text(200, "not json"), Reply::json(200, {1, 2}), Reply::text(200, "  "),
                      Reply::json(200, "done")}) {
    answer(reply);
    EXPECT_EQ(delete_term("term_only"), R"(ok {"removedCourseIds":[],"status":"deleted"})") << reply.body;
  }
}

TEST_F(DeleteTerm, NotFoundStillRunsTheLocalFollowUp) {
  answer(Reply::json(404, kNotFound));
  // The coursesDeleted of 0 is not a count of local rows: two courses are removed here, as
  // removedCourseIds shows.
  EXPECT_EQ(delete_term("everything"), R"(ok {"coursesDeleted":0,"removedCourseIds":["c1","c2"],"status":"deleted"})");
  EXPECT_EQ(rows("SELECT id FROM courses"), (Rows{{"c3"}}));
  EXPECT_EQ(stored_terms(), R"([{"id":8},"odd"])");
}

TEST_F(DeleteTerm, RefusalsAndFailuresChangeNothingLocally) {
  const Rows before = all_local();
  const std::string list = stored_terms();
  answer(Reply::json(409, {{"error", {{"code", "conflict"}, {"message", "busy"}}}}));
  EXPECT_EQ(delete_term("everything"), "err [conflict] busy (409)");
  answer(Reply::json(500, {{"error", {{"message", "down"}}}}));
  EXPECT_EQ(delete_term("everything"), "err down (500)");
  go_offline();
  EXPECT_EQ(delete_term("everything"), std::string("err ") + kNetwork);
  EXPECT_EQ(all_local(), before);
  EXPECT_EQ(stored_terms(), list);
}

TEST_F(DeleteTerm, ASqlFailureMidWayDeletesNoCourseButTheListIsWritten) {
  // The trigger makes the second course's deletion fail inside SQLite. Anything deleted before it
  // must come back, and the answer must then name no removed course. The term list is updated even
  // so, which means it does not share the fate of the course deletion.
  exec("CREATE TRIGGER refuse_c2 BEFORE DELETE ON courses WHEN OLD.id = 'c2' BEGIN SELECT RAISE(ABORT, 'no'); END");
  const Rows before = all_local();
  answer(Reply::empty(204));
  EXPECT_EQ(delete_term("everything"), R"(ok {"removedCourseIds":[],"status":"deleted"})");
  EXPECT_EQ(all_local(), before) << "rolled back";
  EXPECT_EQ(stored_terms(), R"([{"id":8},"odd"])");
}

TEST_F(DeleteTerm, NumberAndTextIdsBothLeaveTheListWhichIsAlwaysWritten) {
  // Ids are compared as whole texts: 7 and "7" both match, while 70 only begins the same way and
  // stays.
  store_terms(R"([{"id":7},{"id":"7"},{"id":70}])");
  svc.on("DELETE", "/terms/7", Reply::empty(204));
  EXPECT_EQ(call("delete_term", {{"id", "7"}, {"mode", "term_only"}}), R"(ok {"removedCourseIds":[],"status":"deleted"})");
  EXPECT_EQ(stored_terms(), R"([{"id":70}])");

  // Even with no list stored, the deletion writes one, so the key then holds `[]`.
  ASSERT_TRUE(db::kv_delete("terms.list"));
  EXPECT_EQ(call("delete_term", {{"id", "7"}, {"mode", "term_only"}}), R"(ok {"removedCourseIds":[],"status":"deleted"})");
  EXPECT_EQ(stored_terms(), "[]");

  db::reset_db_for_test();
  EXPECT_EQ(call("delete_term", {{"id", "7"}, {"mode", "everything"}}), R"(ok {"removedCourseIds":[],"status":"deleted"})")
      << "no database";
}

TEST_F(DeleteTerm, ADeletionHeldAcrossAUserSwitchTouchesNeitherDatabase) {
  // The switch happens before the deletion's reply arrives, so the local follow-up would otherwise
  // run on the new user's database.
  answer([](const test::Recorded&) {
    EXPECT_TRUE(db::switch_user_scope("other@example.com"));
    return Reply::empty(204);
  });
  EXPECT_EQ(delete_term("everything"), R"(ok {"removedCourseIds":[],"status":"deleted"})");
  EXPECT_EQ(stored_terms(), "<none>");
  ASSERT_TRUE(db::open_scope_db(db::kGuestScope));
  // All three courses are still in the first database, although the mode was `everything` and the
  // service accepted the deletion.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM courses"), (Rows{{"3"}}));
}

}  // namespace
}  // namespace tw::api::courses::testing
