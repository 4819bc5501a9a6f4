// Material notes: each reply is kept under its material, mode and language; a failed read answers a
// kept copy in the requested language.
#include "db/caches.hpp"
#include "db/guard.hpp"
#include "db/scope.hpp"
#include "study_sets_fixture.hpp"

namespace tw::api {
namespace {

using nlohmann::json;
using test::Reply;

// Drives get_material_notes through success, failure and a change of user, and checks what the
// "notes" artifact cache holds. keep() plants a copy, notes() asks for material a/b in mode brief,
// and stored() reads the cache directly. Keys have the form material:mode, with :language appended
// when a language is given, and the expectations turn on which key is written or looked up.
class MaterialNotes : public StudySetsWithDatabase {
 protected:
  static std::string stored(std::string_view key) {
    auto got = db::artifact_cache_get("notes", key);
    if (!got) return "<" + got.error() + ">";
    return *got ? (*got)->content : "<none>";
  }
  static void keep(std::string_view key, std::string_view content) {
    ASSERT_TRUE(db::artifact_cache_put("notes", key, "mat", content, std::nullopt));
  }
  std::string notes(const json& language) {
    json args = {{"materialId", "a/b"}, {"mode", "brief"}};
    if (!language.is_null()) args["language"] = language;
    return call("get_material_notes", args);
  }
};

TEST_F(MaterialNotes, ARepliesIsKeptUnderItsLanguageKey) {
  struct Case {
    json language;
    std::string target, key;
  };
  // A missing and an empty language make the same request and share the base key. " fr " is not
  // trimmed: it is encoded in the query and stands raw in the key, as does the slash of a/b.
  const Case cases[] = {
      {nullptr, "/materials/a%2Fb/notes?mode=brief", "a/b:brief"},
      {"", "/materials/a%2Fb/notes?mode=brief", "a/b:brief"},
      {" fr ", "/materials/a%2Fb/notes?mode=brief&language=%20fr%20", "a/b:brief: fr "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language.dump());
    const json reply = {{"points", {c.key}}};
    json args = {{"materialId", "a/b"}, {"mode", "brief"}};
    if (!c.language.is_null()) args["language"] = c.language;
    expect_exchange("get_material_notes", args, "GET", c.target, "", Reply::json(200, reply), "ok " + reply.dump());
    EXPECT_EQ(stored(c.key), reply.dump());
  }
  // A blank 200 is kept as the text null, so a later offline read can answer it.
  svc.on("GET", "/materials/blank/notes", Reply::empty(200));
  EXPECT_EQ(call("get_material_notes", {{"materialId", "blank"}, {"mode", "m"}}), "ok null");
  EXPECT_EQ(stored("blank:m"), "null");
  go_offline();
  EXPECT_EQ(call("get_material_notes", {{"materialId", "blank"}, {"mode", "m"}}), "ok null")
      << "a kept null has no language";
}

TEST_F(MaterialNotes, AFailedReadAnswersACopyInTheRequestedLanguage) {
  struct Case {
    std::string label;
    std::vector<std::pair<std::string, std::string>> kept;  // key → content
    json language;
    std::string outcome;
  };
  const std::string offline = std::string("err ") + test::kNetworkText;
  // Languages are compared trimmed and without case, and a copy that names none counts as English.
  // The copy under the language key is tried first, then the base copy, which must match as well:
  // asking for de with a fr copy and an unlabelled one yields the network error. A kept text that
  // does not parse ends the search with its parse error; the cut-off object is 12 characters long,
  // hence column 12.
  const Case cases[] = {
      {"FR matches fr with blanks", {{"a/b:brief: fr ", R"({"language":"FR","n":1})"}}, " fr ",
       R"(ok {"language":"FR","n":1})"},
      {"English is no language", {{"a/b:brief", R"({"language":" English","n":2})"}}, nullptr,
       R"(ok {"language":" English","n":2})"},
      {"english asked, none kept", {{"a/b:brief", R"({"n":3})"}}, "ENGLISH", R"(ok {"n":3})"},
      {"de against fr and base copies",
       {{"a/b:brief:de", R"({"language":"fr"})"}, {"a/b:brief", R"({"n":4})"}}, "de", offline},
      {"base copy in de", {{"a/b:brief", R"({"language":"de","n":5})"}}, "de", R"(ok {"language":"de","n":5})"},
      {"a language member that is no text", {{"a/b:brief", R"({"language":7})"}}, nullptr, R"(ok {"language":7})"},
      {"bad JSON under the language key beats a good base copy",
       {{"a/b:brief:de", "{\"language\":"}, {"a/b:brief", R"({"language":"de"})"}}, "de",
       "err EOF while parsing a value at line 1 column 12"},
      {"nothing kept", {}, "de", offline},
  };
  go_offline();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    {
      // The table is emptied so that no earlier case's copy can answer. The block ends the guard
      // before keep() and the command use the database.
      auto guard = db::db_guard();
      ASSERT_TRUE(guard && guard->conn().exec("DELETE FROM artifact_cache"));
    }
    for (const auto& [key, content] : c.kept) keep(key, content);
    EXPECT_EQ(notes(c.language), c.outcome);
  }

  keep("a/b:brief", R"({"n":6})");
  // Undoes go_offline(), so from here on the service itself answers.
  set_api_base_url(svc.base_url());
  svc.on("GET", "/materials/a%2Fb/notes", Reply::json(404, {{"error", {{"code", "gone"}, {"message", "Gone"}}}}));
  EXPECT_EQ(notes(nullptr), R"(ok {"n":6})") << "a service error counts as a failure";
  EXPECT_EQ(notes("it"), "err [gone] Gone (404)") << "no copy in that language";

  db::reset_db_for_test();
  EXPECT_EQ(notes(nullptr), "err db not initialised") << "the cache's error beats the service's";
  svc.on("GET", "/materials/a%2Fb/notes", Reply::json(200, {{"n", 7}}));
  EXPECT_EQ(notes(nullptr), R"(ok {"n":7})") << "a success needs no database";
}

TEST_F(MaterialNotes, AReplyIsNotKeptInTheScopeOpenedMidRequest) {
  svc.on("GET", "/materials/m/notes", [](const test::Recorded&) {
    // When the reply arrives, another user's database is open. The caller still gets the notes,
    // but they must not land in that user's cache.
    EXPECT_TRUE(db::switch_user_scope("other@example.com"));
    return Reply::json(200, {{"mine", true}});
  });
  EXPECT_EQ(call("get_material_notes", {{"materialId", "m"}, {"mode", "x"}}), R"(ok {"mine":true})");
  EXPECT_EQ(stored("m:x"), "<none>");
  // Back in the scope the request started from: the reply was not written there either.
  ASSERT_TRUE(db::open_scope_db(db::kGuestScope));
  EXPECT_EQ(stored("m:x"), "<none>");
}

}  // namespace
}  // namespace tw::api
