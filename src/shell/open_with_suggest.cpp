/*
 * Names a course and module for one file by narrowing down: a local ranking first, then the remote
 * classifier, then a looser local match. The matcher and the classifier both answer with
 * positions, and suggestion_at turns these into ids by indexing the one profiles vector they were
 * built from. suggestion_reply then puts the outcome into its wire form.
 */
#include "shell/open_with_suggest.hpp"

#include "auto_import/candidate.hpp"
#include "auto_import/course_matcher.hpp"
#include "auto_import/course_profiles.hpp"
#include "auto_import/remote_classify.hpp"
#include "core/wire_json.hpp"
#include "json/json.hpp"

namespace tw {
namespace {

namespace ai = auto_import;

// The course and module at these positions, when the profile has that module.
std::optional<Suggestion> suggestion_at(const std::vector<ai::CourseProfile>& profiles, std::size_t course,
                                        std::size_t module, bool sure) {
  // With two modules, positions 0 and 1 pass and 2 gives none, so a position from outside can't
  // read past the end.
  if (course >= profiles.size() || module >= profiles[course].module_ids.size()) return std::nullopt;
  return Suggestion{profiles[course].course.key, profiles[course].module_ids[module].first, sure};
}

std::optional<Suggestion> suggestion_of(const std::vector<ai::CourseProfile>& profiles,
                                        const std::optional<ai::CourseMatch>& match, bool sure) {
  if (!match || !match->module_index) return std::nullopt;
  return suggestion_at(profiles, match->course_index, *match->module_index, sure);
}

}  // namespace

Result<std::optional<Suggestion>> suggest_for_file(const std::filesystem::path& path) {
  const auto file = ai::detect_candidate(path, "");
  if (!file) return fail("unreadable");
  const std::vector<ai::CourseProfile> profiles = ai::course_profiles();
  if (profiles.empty()) return std::optional<Suggestion>();

  // No document counts: every word weighs the same.
  std::vector<ai::CourseIn> courses;
  // The order of the profiles is kept, because a match's course_index is later used as an index
  // into profiles.
  for (const auto& profile : profiles) courses.push_back(ai::to_course_in(profile));
  const ai::CourseMatcher matcher = ai::build_course_matcher(std::move(courses), {}, ai::idf_table({}));

  const auto ranked = ai::rank_courses(matcher, file->name, file->text);
  // A sure course without a module isn't enough and goes on to the classifier.
  if (ranked && ranked->confidence == ai::MatchConfidence::sure && ranked->module_index)
    return suggestion_of(profiles, ranked, true);
  const auto remote = ai::classify_remote(*file, profiles);
  // The outer value is missing when the classifier gave no answer; an answer that names nothing is
  // final and doesn't fall back to the local match.
  if (!remote) return suggestion_of(profiles, ai::match_file(matcher, file->name, file->text), false);
  if (!*remote) return std::optional<Suggestion>();
  return suggestion_at(profiles, (*remote)->course, (*remote)->module, false);
}

JsonText suggestion_reply(const std::optional<Suggestion>& suggestion) {
  if (!suggestion) return ordered_json_text(nullptr);
  nlohmann::ordered_json record;
  record["courseId"] = suggestion->courseId;
  record["moduleId"] = suggestion->moduleId;
  record["sure"] = suggestion->sure;
  return ordered_json_text(record);
}

}  // namespace tw
