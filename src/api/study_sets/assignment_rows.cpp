// Assignments: three reads kept for offline reading and the request for an answer.

#include "api/kit/row.hpp"
#include "api/study_sets/study_set_tables.hpp"
#include "core/json_read.hpp"
#include "json/json.hpp"

namespace tw::api {
namespace {

// A list of document ids: signed 64-bit integers.
nlohmann::json read_id_list(json::In& in) {
  // Each element goes through the reader as a signed integer, and the list keeps the order and
  // duplicates it was given.
  auto ids = nlohmann::json::array();
  in.array([&] { ids.push_back(in.i64()); });
  return ids;
}

// An assignment is kept under the module its reply names, or none.
std::string assignment_module(const nlohmann::json& reply) {
  // Every lookup is checked in turn, so a reply of another shape gives an empty module instead of
  // throwing. For {"assignment":{"moduleId":"m1"}} the result is m1.
  if (!reply.is_object()) return {};
  auto assignment = reply.find("assignment");
  if (assignment == reply.end() || !assignment->is_object()) return {};
  auto module_id = assignment->find("moduleId");
  return module_id != assignment->end() && module_id->is_string() ? module_id->get<std::string>() : std::string();
}

// The arguments name only the assignment, so the module cannot come from a placeholder and is
// taken from the reply by the hook.
constexpr Row kAssignmentById{.name = "get_assignment_by_id", .path = "/assignments/{assignmentId}",
                              .args = {text("assignmentId")}, .form = Form::CachedArtifact,
                              .artifact = {"assignment", "{assignmentId}", {}, assignment_module}};
// Here the module is an argument, and it serves both as the stored item's id and as its module.
constexpr Row kListAssignments{.name = "list_assignments", .path = "/modules/{moduleId}/assignments",
                               .args = {text("moduleId")}, .form = Form::CachedArtifact,
                               .artifact = {"assignment_list", "{moduleId}", "{moduleId}"}};
// Uses the same id as the list above; the different kind, assignment_latest, keeps the two replies
// apart.
constexpr Row kLatestAssignment{.name = "get_assignment", .path = "/modules/{moduleId}/assignment",
                                .args = {text("moduleId")}, .form = Form::CachedArtifact,
                                .artifact = {"assignment_latest", "{moduleId}", "{moduleId}"}};
// Shares its path with get_assignment but posts to it. moduleId goes only into the path, both id
// lists are sent even when empty, and language is left out when empty. The row sets its own
// timeout, kGenerationSeconds, and stores no reply.
constexpr Row kAnswerAssignment{
    .name = "answer_assignment", .method = "POST", .path = "/modules/{moduleId}/assignment",
    .args = {text("moduleId"), custom("rubricDocIds", read_id_list), custom("assignmentDocIds", read_id_list),
             opt_text("language")},
    .body = fields(always("rubricDocIds"), always("assignmentDocIds"), if_non_empty("language")), .form = Form::Json,
    .timeout_s = kGenerationSeconds};

// Only rows listed here become commands.
constexpr CommandDef kAssignmentRows[] = {
    row_command<kAssignmentById>(),
    row_command<kListAssignments>(),
    row_command<kLatestAssignment>(),
    row_command<kAnswerAssignment>(),
};

}  // namespace

// The span views a constant array with static storage, so callers may keep it.
std::span<const CommandDef> assignment_rows() { return kAssignmentRows; }

}  // namespace tw::api
