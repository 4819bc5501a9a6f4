// The generation, listing, deletion and lesson commands: what goes out (method, target, body bytes)
// and what comes back, the readable error form, local refusals and time-outs.
#include <gtest/gtest.h>

#include <vector>

#include "api/media/media_fixture.hpp"
#include "support/service_commands.hpp"

namespace tw::api::test_media {
namespace {

// The rows pin how arguments become a request. Ids are percent-encoded byte by byte into one path
// segment, so `m 1` goes out as `m%201` and `a/b` as `a%2Fb`, while `A-z_0.9~` stays as it is.
// `source` is trimmed and kept when it reads `guide`; `Guide` and `guides` both go out as
// `summaries`. `replaces` and the voices are trimmed and left out when blank, yet an empty `focus`
// or `name` and the spaces in `language` are sent unchanged.
TEST_F(MediaTest, EveryRowSendsItsRequestAndAnswersReadableErrors) {
  // The keys are given out of order on purpose: a json object keeps its keys sorted, so the answer
  // and the expected request bodies list `a` before `b`.
  const json item = {{"b", 1}, {"a", "x"}};
  const std::string item_text = R"(ok {"a":"x","b":1})";
  // Each row reads: command, arguments, method, target, body, the service's reply, the command's
  // outcome. An empty 200 reply is answered as `ok null`. The delete commands answer `ok null` for
  // any success reply here, even one carrying an object or the text `not json`, so their bodies
  // must not be parsed. The last row has no method because an empty image is refused before a
  // request is made.
  const std::vector<test::SentCase> cases = {
      {"generate_animvideo",
       {{"moduleId", "m 1"}, {"name", "N"}, {"resourceDocumentIds", {"b", "a", "a", ""}}, {"length", "short"},
        {"focus", ""}, {"language", " en "}, {"source", " guide\n"}, {"replaces", " \u3000"}},
       "POST", "/modules/m%201/animvideos",
       R"({"focus":"","language":" en ","length":"short","name":"N","resourceDocumentIds":["b","a","a",""],"source":"guide"})",
       Reply::json(201, item), item_text},
      {"generate_video",
       {{"moduleId", "m"}, {"name", ""}, {"resourceDocumentIds", json::array()}, {"length", "L"}, {"focus", nullptr},
        {"source", "Guide"}, {"replaces", " r1 "}, {"voice", " v "}},
       "POST", "/modules/m/videos",
       R"({"length":"L","name":"","replaces":"r1","resourceDocumentIds":[],"source":"summaries","voice":"v"})",
       Reply::json(200, item), item_text},
      {"generate_podcast",
       {{"moduleId", "m"}, {"name", "P"}, {"resourceDocumentIds", {"d"}}, {"length", "long"}, {"source", "guides"},
        {"voiceA", " "}, {"voiceB", "b "}},
       "POST", "/modules/m/podcasts",
       R"({"length":"long","name":"P","resourceDocumentIds":["d"],"source":"summaries","voiceB":"b"})",
       Reply::empty(200), "ok null"},
      {"generate_reference",
       {{"moduleId", "m/x"}, {"kind", "mindmap"}, {"resourceDocumentIds", {"d"}}, {"name", ""}, {"language", nullptr},
        {"source", "guide"}, {"replaces", " old "}},
       "POST", "/modules/m%2Fx/mindmap", R"({"name":"","replaces":"old","resourceDocumentIds":["d"],"source":"guide"})",
       Reply::json(200, item), item_text},
      {"list_module_animvideos", {{"moduleId", "\u00e9"}}, "GET", "/modules/%C3%A9/animvideos", "",
       Reply::json(200, json::array()), "ok []"},
      {"list_module_videos", {{"moduleId", "A-z_0.9~"}}, "GET", "/modules/A-z_0.9~/videos", "", Reply::json(200, item),
       item_text},
      {"list_module_podcasts", {{"moduleId", ""}}, "GET", "/modules//podcasts", "", Reply::empty(200), "ok null"},
      {"list_module_reference", {{"moduleId", "50%"}, {"kind", "glossary"}}, "GET", "/modules/50%25/glossary", "",
       Reply::json(200, item), item_text},
      {"delete_animvideo", {{"moduleId", "m"}, {"setId", "s"}}, "DELETE", "/modules/m/animvideos/s", "",
       Reply::json(200, item), "ok null"},
      {"delete_video", {{"moduleId", "m 1"}, {"setId", "a/b"}}, "DELETE", "/modules/m%201/videos/a%2Fb", "",
       Reply::empty(204), "ok null"},
      {"delete_podcast", {{"moduleId", "m"}, {"setId", "s"}}, "DELETE", "/modules/m/podcasts/s", "",
       Reply::text(200, "not json"), "ok null"},
      {"delete_reference", {{"moduleId", "m"}, {"kind", "lessonplan"}, {"setId", "s 1"}}, "DELETE",
       "/modules/m/lessonplan/s%201", "", Reply::empty(204), "ok null"},
      {"ensure_lesson_slides", {{"planId", "p/1"}, {"language", " en "}}, "POST", "/lessonplans/p%2F1/slides",
       R"({"language":" en "})", Reply::json(200, item), item_text},
      {"ensure_lesson_slides", {{"planId", "p"}, {"language", ""}}, "POST", "/lessonplans/p/slides", "{}",
       Reply::empty(200), "ok null"},
      {"save_lesson_progress", {{"planId", "p 1"}, {"currentIndex", 3}, {"completed", {2, 0, 1, 1}}}, "PUT",
       "/lessonplans/p%201/progress", R"({"completed":[2,0,1,1],"currentIndex":3})", Reply::json(200, item), item_text},
      {"save_lesson_progress", {{"planId", "p"}, {"currentIndex", -1}, {"completed", json::array()}}, "PUT",
       "/lessonplans/p/progress", R"({"completed":[],"currentIndex":-1})", Reply::empty(204), "ok null"},
      {"lesson_progress", {{"planId", "p/1"}}, "GET", "/lessonplans/p%2F1/progress", "", Reply::json(200, item),
       item_text},
      {"get_animvideo", {{"moduleId", "m"}, {"setId", "s/1"}}, "GET", "/modules/m/animvideos/s%2F1", "",
       Reply::json(200, item), item_text},
      {"get_video", {{"moduleId", "m 1"}, {"setId", "s"}}, "GET", "/modules/m%201/videos/s", "", Reply::json(200, item),
       item_text},
      {"get_podcast", {{"moduleId", "m"}, {"setId", "s"}}, "GET", "/modules/m/podcasts/s", "", Reply::empty(200),
       "ok null"},
      {"get_reference", {{"moduleId", "m"}, {"kind", "cheatsheet"}, {"setId", "\u00e9"}}, "GET",
       "/modules/m/cheatsheet/%C3%A9", "", Reply::json(200, item), item_text},
      {"save_image_file", {{"filename", "x"}, {"base64Png", ""}}, "", "", "", Reply::empty(200), "err not a PNG"},
  };
  // The callback ignores its argument, so the same bearer value stands for each row.
  test::expect_sent_cases(svc, table, cases, [](std::string_view) { return "Bearer tok-1"; });
  // Never the structured form: the readable service error (the fetches answer their copy instead).
  for (const auto& c : cases) {
    // The row without a method has no route to fail. `lesson_progress` is also a GET but lacks the
    // `get_` prefix, so it stays in this loop and must answer the error.
    if (c.method.empty() || c.command.starts_with("get_")) continue;
    // From here the route fails instead of giving the row's own reply. The readable form joins the
    // body's code and message with the HTTP status: `not_found`, `no route` and 404 become
    // `[not_found] no route (404)`.
    svc.on(c.method, route_of(c.target), Reply::json(404, kNotFoundBody));
    EXPECT_EQ(call(c.command, c.args), kReadable404) << c.command;
  }
}

// Two kinds of refusal are told apart: an argument that is missing or of the wrong type, and a
// well-formed `kind` outside the accepted set.
TEST_F(MediaTest, RefusalsSendNothing) {
  // These argument sets are complete, so reading them succeeds and the kind check is reached. The
  // comparison is case-sensitive: `mindmap` is accepted in the table above, `Mindmap` is not.
  // `name` may be absent from `generate_reference`.
  const std::pair<std::string, json> kind_refusals[] = {
      {"generate_reference", {{"moduleId", "m"}, {"kind", "Mindmap"}, {"resourceDocumentIds", json::array()}}},
      {"list_module_reference", {{"moduleId", "m"}, {"kind", "Mindmap"}}},
      {"delete_reference", {{"moduleId", "m"}, {"kind", "Mindmap"}, {"setId", "s"}}},
      {"get_reference", {{"moduleId", "m"}, {"kind", "Mindmap"}, {"setId", "s"}}},
  };
  for (const auto& [command, args] : kind_refusals)
    EXPECT_EQ(call(command, args), "err invalid reference kind: Mindmap") << command;
  // The integers sit just outside the signed 32-bit range: 2147483648 is one above the maximum,
  // -2147483649 one below the minimum. 3.0 is refused although it is whole, because it is a
  // floating-point value. The last two rows give a number where a list is needed and a list
  // holding a number where text is needed.
  const std::pair<std::string, json> argument_refusals[] = {
      // Every argument is read before the kind is looked at.
      {"delete_reference", {{"moduleId", "m"}, {"kind", "mind-map"}}},
      {"generate_reference", {{"moduleId", "m"}, {"kind", "mindmap "}}},
      {"save_lesson_progress", {{"planId", "p"}, {"currentIndex", 2147483648LL}, {"completed", json::array()}}},
      {"save_lesson_progress", {{"planId", "p"}, {"currentIndex", 3.0}, {"completed", json::array()}}},
      {"save_lesson_progress", {{"planId", "p"}, {"currentIndex", 1}, {"completed", {1, -2147483649LL}}}},
      {"save_lesson_progress", {{"planId", "p"}, {"currentIndex", 1}, {"completed", 1}}},
      {"generate_video", {{"moduleId", "m"}, {"name", "n"}, {"resourceDocumentIds", {1}}, {"length", "l"}}},
  };
  for (const auto& [command, args] : argument_refusals)
    EXPECT_TRUE(call(command, args).starts_with("err invalid args `")) << command << " " << args;
  // The whole text is pinned once, since the loop above compares only its beginning. The missing
  // `setId` is reported although `mind-map` is no valid kind either.
  EXPECT_EQ(call("delete_reference", {{"moduleId", "m"}, {"kind", "mind-map"}}),
            "err invalid args `setId` for command `delete_reference`: command delete_reference missing required key setId");
  // Checked after both groups, so a refusal that came only after sending would show up here.
  EXPECT_TRUE(svc.requests().empty());
}

TEST_F(MediaTest, ReferenceGenerationAndSlidesWaitLongTheOthersKeepTheDefault) {
  // One "second" of a request's own time-out lasts 1 ms: the 600 s requests give up after 600 ms,
  // while the service answers after 1 s.
  net::set_timeout_second_for_test(std::chrono::milliseconds(1));
  // The flag looks inverted at first: `true` marks the requests that carry the long time-out of
  // their own. Only that time-out shrinks with the test's clock, from 600 s to 600 ms, so these
  // give up before the 1 s answer. `generate_podcast` runs on the default, which is not shortened,
  // and receives its answer.
  const test::TimedCall cases[] = {
      {{"generate_reference", {{"moduleId", "m"}, {"kind", "practice"}, {"resourceDocumentIds", json::array()}},
        "POST", "/modules/m/practice"},
       true},
      {{"ensure_lesson_slides", {{"planId", "p"}}, "POST", "/lessonplans/p/slides"}, true},
      {{"generate_podcast", {{"moduleId", "m"}, {"name", "n"}, {"resourceDocumentIds", json::array()}, {"length", "l"}},
        "POST", "/modules/m/podcasts"},
       false},
  };
  // A request that gives up answers the same network text as an unreachable service; one that
  // waits long enough answers the body `[1]`.
  for (const auto& c : cases)
    EXPECT_EQ(call_slow_service(c.call, std::chrono::seconds(1)),
              c.times_out ? std::string("err ") + test::kNetworkText : "ok [1]")
        << c.call.command;
}

}  // namespace
}  // namespace tw::api::test_media
