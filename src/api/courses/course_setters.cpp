/*
 * Writes one course field into the local `courses` row and hands the service's reply back
 * unchanged. Text columns go through store_text, while credits use their own numeric setter. Write
 * results are discarded, so a local failure cannot turn an accepted request into an error.
 */
#include "api/courses/course_setters.hpp"

#include "db/course_mirror.hpp"
#include "json/json.hpp"

namespace tw::api::courses {
namespace {

using db::CourseColumn;

nlohmann::json store_text(CourseColumn column, const RowArgs& args, const std::optional<std::string>& value, nlohmann::json reply) {
  (void)db::set_course_text(column, args.text("courseId"), value, args.generation);
  return reply;
}

}  // namespace

Result<nlohmann::json> store_credits(const RowArgs& args, nlohmann::json reply) {
  std::optional<double> credits;
  // Left empty when not given, so 0 credits stays distinct from no credits.
  if (args.given("credits")) credits = args.number("credits");
  (void)db::set_course_credits(args.text("courseId"), credits, args.generation);
  return reply;
}

Result<nlohmann::json> store_grade(const RowArgs& args, nlohmann::json reply) {
  return store_text(CourseColumn::Grade, args, args.opt_text("grade"), std::move(reply));
}

Result<nlohmann::json> store_exam_date(const RowArgs& args, nlohmann::json reply) {
  return store_text(CourseColumn::ExamDate, args, args.opt_text("examDate"), std::move(reply));
}

Result<nlohmann::json> store_term_id(const RowArgs& args, nlohmann::json reply) {
  return store_text(CourseColumn::TermId, args, args.opt_text("termId"), std::move(reply));
}

Result<nlohmann::json> store_assessments(const RowArgs& args, nlohmann::json reply) {
  return store_text(CourseColumn::Assessments, args, args.value("assessments").dump(), std::move(reply));
}

Result<nlohmann::json> store_meetings(const RowArgs& args, nlohmann::json reply) {
  if (!reply.is_object() || !reply.contains("meetings")) return reply;
  // Dumped before the call because argument evaluation order is not fixed: inside it,
  // std::move(reply) could empty the reply first.
  std::string meetings = reply["meetings"].dump();
  return store_text(CourseColumn::Meetings, args, meetings, std::move(reply));
}

Status store_color_first(const RowArgs& args) {
  (void)store_text(CourseColumn::Color, args, args.opt_text("color"), nullptr);
  // Success is returned whatever the write did, so the request still goes out.
  return {};
}

}  // namespace tw::api::courses
