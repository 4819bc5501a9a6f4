// exams_question_sources: the service's list read strictly and answered as seven-key records in their
// declared order.
#include "api/exams/exams_fixture.hpp"

namespace tw::api::test_exams {
namespace {

// The confidence goes in as raw JSON text, so "0.0" and "1.0" keep their decimal point. The
// defaults are the values a record gets for keys the service left out or sent as null.
std::string source(std::string document, std::string confidence = "0.0", std::string module = "") {
  // The record is spelled out as text because key order is part of what is compared; building it
  // as a json object would sort the keys by name.
  return R"({"documentId":")" + document + R"(","moduleId":")" + module +
         R"(","materialId":"","filename":"","confidence":)" + confidence + R"(,"prompt":"","bankStatus":""})";
}

// The reply may be an object with items or an array whose first element is the list, and an item
// may likewise be an array filling the fields by position. So ["d","m"] sets documentId and
// moduleId, while an eighth position is refused.
TEST_F(ExamsTest, QuestionSourcesReadStrictlyAndAnswerInDeclaredOrder) {
  // The columns in the errors count from 1 and show where reading stopped. For
  // {"items":[{"prompt":7}]} the 7 is character 21, and for a wrong text value the column is that
  // of its closing quote, as with "high" at 30.
  struct Case {
    std::string name;
    Reply reply;
    // The full answer, with "ok " or "err " in front, so a case fixes both the result and its
    // exact wording.
    std::string outcome;
  } cases[] = {
      {"501 is no sources", Reply::json(501, {{"error", "x"}}), "ok []"},
      {"other status", Reply::json(500, {{"error", {{"message", "down"}}}}), "err question-sources: HTTP 500"},
      {"blank", Reply::text(200, " \r\n\u3000"), "ok []"},
      {"empty object", Reply::text(200, "{}"), "ok []"},
      {"items null", Reply::text(200, R"({"items":null,"more":1})"), "ok []"},
      {"empty array", Reply::text(200, "[]"), "ok []"},
      {"array form", Reply::text(200, R"([[{"documentId":"d"}]])"), "ok [" + source("d") + "]"},
      {"all seven", Reply::text(200, R"({"items":[{"bankStatus":"ready","prompt":"Quiz?","confidence":0.25,"filename":"f.pdf","materialId":"mat","moduleId":"m","documentId":"d","x":[1]}]})"),
       R"(ok [{"documentId":"d","moduleId":"m","materialId":"mat","filename":"f.pdf","confidence":0.25,"prompt":"Quiz?","bankStatus":"ready"}])"},
      {"integer confidence", Reply::text(200, R"({"items":[{"documentId":"d","confidence":1}]})"),
       "ok [" + source("d", "1.0") + "]"},
      {"nulls", Reply::text(200, R"({"items":[{"documentId":null,"confidence":null}]})"), "ok [" + source("") + "]"},
      {"item as array", Reply::text(200, R"({"items":[["d","m"]]})"), "ok [" + source("d", "0.0", "m") + "]"},
      {"service order", Reply::text(200, R"({"items":[{"documentId":"b"},{"documentId":"a"}]})"),
       "ok [" + source("b") + "," + source("a") + "]"},
      {"top-level null", Reply::text(200, "null"), "err invalid type: null, expected struct QuestionSources at line 1 column 4"},
      {"top-level text", Reply::text(200, R"("x")"),
       "err invalid type: string \"x\", expected struct QuestionSources at line 1 column 3"},
      {"confidence text", Reply::text(200, R"({"items":[{"confidence":"high"}]})"),
       "err invalid type: string \"high\", expected f64 at line 1 column 30"},
      {"number for a text", Reply::text(200, R"({"items":[{"prompt":7}]})"),
       "err invalid type: integer `7`, expected a string at line 1 column 21"},
      {"items twice", Reply::text(200, R"({"items":[],"items":[]})"), "err duplicate field `items` at line 1 column 19"},
      {"key twice in an item", Reply::text(200, R"({"items":[{"prompt":"a","prompt":"b"}]})"),
       "err duplicate field `prompt` at line 1 column 32"},
      {"null item", Reply::text(200, R"({"items":[null]})"),
       "err invalid type: null, expected struct QuestionSource at line 1 column 14"},
      {"items not a list", Reply::text(200, R"({"items":{}})"), "err invalid type: map, expected a sequence at line 1 column 9"},
      {"second top-level element", Reply::text(200, R"([[],[]])"), "err trailing characters at line 1 column 5"},
      {"eight positions", Reply::text(200, R"({"items":[["a","b","c","d",1,"p","s","x"]]})"),
       "err trailing characters at line 1 column 38"},
      {"trailing text", Reply::text(200, R"({} x)"), "err trailing characters at line 1 column 4"},
  };
  // The cases share one route, and registering it again replaces the earlier reply, so none of
  // them depends on the one before. A failure is reported by the case's name and the loop goes on.
  for (const auto& c : cases) {
    svc.on("GET", "/question-sources", c.reply);
    EXPECT_EQ(call("exams_question_sources"), c.outcome) << c.name;
  }
}

}  // namespace
}  // namespace tw::api::test_exams
