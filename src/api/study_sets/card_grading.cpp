// grade_card and flashcard_schedules: a grade is stored locally first (pending) and then sent, so
// grading works offline; the schedules are read from the local rows alone. The interface computes
// every schedule value; nothing here schedules.

#include "api/kit/row.hpp"
#include "api/study_sets/study_set_tables.hpp"
#include "core/wire_json.hpp"
#include "db/card_progress.hpp"
#include "db/card_sync.hpp"
#include "json/json.hpp"

namespace tw::api {
namespace {

constexpr double kDefaultEase = 2.5;

constexpr Row kGradeCardArgs{.name = "grade_card",
                             .args = {text("cardId"), text("setId"), boolean("mastered"), f64("easeFactor"),
                                      i64("intervalDays"), i64("repetitions"), i64("dueAt"), opt_value("fsrs")}};
constexpr Row kScheduleArgs{.name = "flashcard_schedules", .args = {text("setId")}};

// The row as a grade writes it: a non-positive ease becomes the default, only an FSRS object is kept.
db::CardProgressValues grade_values(const RowArgs& a) {
  const auto& fsrs = a.value("fsrs");
  double ease = a.number("easeFactor");
  return {.set_id = a.text("setId"),
          .mastered = a.opt_boolean("mastered").value_or(false) ? 1 : 0,
          .ease_factor = ease > 0 ? ease : kDefaultEase,
          .interval_days = a.integer("intervalDays"),
          .repetitions = a.integer("repetitions"),
          .due_at = a.integer("dueAt"),
          .fsrs = fsrs.is_object() ? std::optional<std::string>(wire_json(fsrs)) : std::nullopt};
}

// The reply is null once the grade is stored, whatever the service did: a grade it did not take stays
// pending for the library sync. Clearing `pending` compares the values as stored, so a newer grade of
// the same card, written while this one was in flight, is not marked as sent.
Result<nlohmann::json> grade_card(const Args& args) {
  auto values = read_row_args(kGradeCardArgs, args);
  if (!values) return fail(std::move(values.error()));
  RowArgs a(args, *values);
  std::string card_id = a.text("cardId");
  auto stored = db::record_card_grade(card_id, grade_values(a));
  if (!stored) return fail(std::move(stored.error()));
  // The service gets the ease factor as the interface sent it.
  auto body = db::card_grade_payload(a.text("setId"), a.opt_boolean("mastered").value_or(false),
                                     a.number("easeFactor"), a.integer("intervalDays"), a.integer("repetitions"),
                                     a.integer("dueAt"), a.value("fsrs"));
  db::post_card_grade(card_id, body, *stored);
  return nlohmann::json();
}

Result<nlohmann::json> flashcard_schedules(const Args& args) {
  auto values = read_row_args(kScheduleArgs, args);
  if (!values) return fail(std::move(values.error()));
  return db::card_schedules(RowArgs(args, *values).text("setId"));
}

constexpr CommandDef kCardGradingCommands[] = {{"grade_card", Mode::Async, &grade_card},
                                    {"flashcard_schedules", Mode::Async, &flashcard_schedules}};

}  // namespace

std::span<const CommandDef> card_grading_commands() { return kCardGradingCommands; }

}  // namespace tw::api
