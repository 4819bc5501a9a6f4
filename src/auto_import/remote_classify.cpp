/*
 * Asks the service which course and module a file belongs to and turns the ids in its answer into
 * positions in the caller's profiles. A failed request comes back as an error, whereas a reply
 * without a usable match is an ordinary empty result. The positions hold as long as the caller
 * leaves the profiles and their modules in the same order.
 */
#include "auto_import/remote_classify.hpp"

#include "auto_import/words.hpp"
#include "json/json.hpp"
#include "net/request.hpp"

namespace tw::auto_import {
namespace {

nlohmann::json classify_courses(const std::vector<CourseProfile>& profiles) {
  nlohmann::json courses = nlohmann::json::array();
  for (const CourseProfile& profile : profiles) {
    nlohmann::json modules = nlohmann::json::array();
    for (const auto& [id, title] : profile.module_ids) modules.push_back({{"id", id}, {"title", title}});
    courses.push_back({{"id", profile.course.key}, {"label", profile.label}, {"modules", std::move(modules)}});
  }
  return courses;
}

std::string text_member_or_empty(const nlohmann::json& reply, const char* key) {
  // A missing member and one of another type both read as empty, so an odd reply does not throw.
  return reply.contains(key) && reply[key].is_string() ? reply[key].get<std::string>() : std::string();
}

}  // namespace

Result<std::optional<RemotePick>> classify_remote(const FileAnalysis& file, const std::vector<CourseProfile>& profiles) {
  const nlohmann::json body{{"filename", file.name},
                            {"text", std::string(first_chars(file.text, CLASSIFY_TEXT_CHARS))},
                            {"courses", classify_courses(profiles)}};
  auto reply = net::api_request_json("POST", "/documents/auto-import/classify", &body, true);
  if (!reply) return fail(std::move(reply.error()));
  // The object test has to come first, because the members are looked up by key.
  if (!reply->is_object() || !reply->contains("verdict") || (*reply)["verdict"] != "match") return std::nullopt;
  const std::string course_id = text_member_or_empty(*reply, "courseId");
  const std::string module_id = text_member_or_empty(*reply, "moduleId");
  for (std::size_t course = 0; course < profiles.size(); ++course) {
    if (profiles[course].course.key != course_id) continue;
    const auto& modules = profiles[course].module_ids;
    for (std::size_t module = 0; module < modules.size(); ++module)
      if (modules[module].first == module_id) return RemotePick{course, module};
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace tw::auto_import
