// Lesson slides and lesson-plan progress: thin rows.

#include "api/media/media_tables.hpp"
#include "core/json_read.hpp"
#include "json/json.hpp"

namespace tw::api::media {
namespace {

// A list of signed 32-bit integers, kept in order with duplicates.
nlohmann::json read_i32_list(json::In& in) {
  // Starts as an array so that an empty input list is sent as [] and not as null.
  auto list = nlohmann::json::array();
  in.array([&] { list.push_back(in.i32()); });
  return list;
}

constexpr Row kEnsureLessonSlides{.name = "ensure_lesson_slides", .method = "POST", .path = "/lessonplans/{planId}/slides",
                                  .args = {text("planId"), opt_text("language")},
                                  .body = fields(if_non_empty("language")), .form = Form::Json,
                                  .timeout_s = kLongMediaSeconds};
// Both body fields are marked always, while `planId` goes into the path alone.
constexpr Row kSaveLessonProgress{.name = "save_lesson_progress", .method = "PUT",
                                  .path = "/lessonplans/{planId}/progress",
                                  .args = {text("planId"), i32("currentIndex"), custom("completed", read_i32_list)},
                                  .body = fields(always("completed"), always("currentIndex")), .form = Form::Json};
// Shares its path with the save row; that one names PUT, this one leaves the method to Row's
// default.
constexpr Row kLessonProgress{.name = "lesson_progress", .path = "/lessonplans/{planId}/progress",
                              .args = {text("planId")}, .form = Form::Json};

// row_command takes the row itself as a template argument, which is why the rows are constexpr
// objects at namespace scope. A new row has to be listed here to become a command.
constexpr CommandDef kLessonRows[] = {row_command<kEnsureLessonSlides>(), row_command<kSaveLessonProgress>(),
                                      row_command<kLessonProgress>()};

}  // namespace

std::span<const CommandDef> lesson_rows() { return kLessonRows; }

}  // namespace tw::api::media
