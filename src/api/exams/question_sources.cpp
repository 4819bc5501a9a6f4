// exams_question_sources: the service's question sources read into typed records and answered as a
// list of seven-key objects in their declared order.
#include <fmt/format.h>

#include <string>
#include <vector>

#include "api/exams/exam_tables.hpp"
#include "core/json_read.hpp"
#include "core/unicode.hpp"
#include "core/wire_json.hpp"
#include "json/json.hpp"
#include "net/request.hpp"

namespace tw::api {
namespace {

// Members hold their defaults when the service leaves a field out, so a record is complete even
// when its source is sparse.
struct QuestionSource {
  std::string document_id;
  std::string module_id;
  std::string material_id;
  std::string filename;
  double confidence = 0;
  std::string prompt;
  std::string bank_status;
};

// Every field may be absent, null, or (in the array form) left off the end.
constexpr json::Field kSourceFields[] = {
    {"documentId", true, true}, {"moduleId", true, true}, {"materialId", true, true}, {"filename", true, true},
    {"confidence", true, true}, {"prompt", true, true},   {"bankStatus", true, true},
};
constexpr json::Field kSourcesFields[] = {{"items", true, true}};

std::string text_or_empty(json::In& in) { return in.take_null() ? std::string() : in.string(); }

// `i` is the position in kSourceFields, so the table and these cases must change together:
// swapping two entries in the table alone would put values into the wrong members. A null
// confidence counts as 0.
QuestionSource read_source(json::In& in) {
  QuestionSource s;
  in.record("struct QuestionSource", kSourceFields, true, [&](std::size_t i) {
    switch (i) {
      case 0: s.document_id = text_or_empty(in); break;
      case 1: s.module_id = text_or_empty(in); break;
      case 2: s.material_id = text_or_empty(in); break;
      case 3: s.filename = text_or_empty(in); break;
      case 4: s.confidence = in.take_null() ? 0.0 : in.f64(); break;
      case 5: s.prompt = text_or_empty(in); break;
      case 6: s.bank_status = text_or_empty(in); break;
    }
  });
  return s;
}

// Records are gathered outside the reader's callbacks; if the text fails to read part way, the
// error is answered and the records read so far are discarded.
Result<std::vector<QuestionSource>> read_sources(std::string_view body) {
  std::vector<QuestionSource> items;
  auto read = json::read_text(body, [&](json::In& in) {
    in.record("struct QuestionSources", kSourcesFields, true, [&](std::size_t) {
      // A null `items` leaves the list empty, just as a missing one does. The field index is
      // ignored because there is only one field.
      if (!in.take_null()) in.array([&] { items.push_back(read_source(in)); });
    });
  });
  if (!read) return fail(read.error());
  return items;
}

// The service's list, or an error text. A service without question sources (501) has none.
Result<std::vector<QuestionSource>> fetch_question_sources() {
  auto answer = net::api_send("GET", "/question-sources", nullptr, true);
  if (!answer) return fail(std::move(answer.error()));
  // Must come before the range check, which would turn 501 into an error.
  if (answer->status == 501) return std::vector<QuestionSource>();
  // A 404, for example, answers "question-sources: HTTP 404".
  if (answer->status < 200 || answer->status > 299) return fail(fmt::format("question-sources: HTTP {}", answer->status));
  // A blank body is not valid JSON, so it is taken as an empty list before the parser sees it.
  if (trim_white_space(answer->body).empty()) return std::vector<QuestionSource>();
  return read_sources(answer->body);
}

// ordered_json keeps keys in the order they are added; the plain json type would sort them and put
// bankStatus first. The assignments below therefore fix the order on the wire.
JsonText sources_json(const std::vector<QuestionSource>& items) {
  auto out = nlohmann::ordered_json::array();
  for (const auto& s : items) {
    nlohmann::ordered_json o;
    o["documentId"] = s.document_id;
    o["moduleId"] = s.module_id;
    o["materialId"] = s.material_id;
    o["filename"] = s.filename;
    o["confidence"] = s.confidence;
    o["prompt"] = s.prompt;
    o["bankStatus"] = s.bank_status;
    out.push_back(std::move(o));
  }
  return ordered_json_text(out);
}

// Answers finished text instead of a json value, so the key order set by sources_json is kept.
Result<JsonText> exams_question_sources(const Args&) {
  auto items = fetch_question_sources();
  if (!items) return fail(std::move(items.error()));
  return sources_json(*items);
}

// The handler sits in the slot for commands that answer JsonText; the json and bytes slots stay
// null.
constexpr CommandDef kQuestionSourcesCommands[] = {{"exams_question_sources", Mode::Async, nullptr, nullptr, &exams_question_sources}};

}  // namespace

std::span<const CommandDef> question_source_commands() { return kQuestionSourcesCommands; }

}  // namespace tw::api
