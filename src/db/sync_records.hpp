#pragma once
// The service's sync payloads: the course snapshot (GET /onboarding/sync) and the library delta
// (GET /sync/delta). Read strictly: keys matched exactly, unknown keys skipped, repeated keys refused,
// the first bad record failing the whole payload.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "json/json.hpp"

namespace tw::db {

struct SnapCourse {
  std::string id;
  std::optional<std::string> code;
  std::string title;
  std::optional<std::string> description;
  std::optional<double> credits;
  std::optional<std::string> term;
  std::optional<std::int64_t> year;
  std::optional<nlohmann::json> meetings;
  std::optional<nlohmann::json> assessments;
  std::optional<std::string> grade;
  std::optional<nlohmann::json> instructors;
  std::optional<std::string> term_id;  // a number arrives as its decimal text
  std::optional<std::string> exam_date;
  std::optional<std::string> color;
};

struct Snapshot {
  std::vector<SnapCourse> courses;
  std::optional<std::vector<nlohmann::json>> terms;  // none when absent; null reads as empty
};

struct Tombstone {
  std::string kind;
  std::string id;
};

struct LibModule {
  std::string id;
  std::string course_id;
  std::string title;
  std::int64_t position = 0;
};

struct LibDoc {
  std::string id;
  std::optional<std::string> module_id, material_id, material_title, material_kind;
  std::int64_t material_pos = 0;
  std::optional<std::string> filename, mime, source_url, status, refine_status, created_at, updated_at, error_reason;
  std::optional<std::int64_t> size_bytes, page_count;
  std::optional<std::string> replaces_id;
};

struct LibMaterialNote {
  std::string material_id;
  std::string mode;
};

struct LibCardProgress {
  std::string card_id;
  std::string set_id;
  bool mastered = false;
  double ease_factor = 0.0;
  std::int64_t interval_days = 0;
  std::int64_t repetitions = 0;
  std::int64_t due_at = 0;
  std::optional<nlohmann::json> fsrs;
};

struct LibQuizScore {
  std::string set_id;
  std::string module_id;  // empty: no module
  std::int64_t best_pct = 0;
  std::int64_t attempted_at = 0;  // ms since the epoch; 0: unknown
};

struct LibArtifact {
  std::optional<std::string> module_id, kind, id, name;
  std::optional<std::int64_t> card_count, question_count;
};

struct LibDelta {
  std::string cursor;
  bool full = false;
  std::vector<Tombstone> deleted;
  std::vector<LibModule> modules;
  std::vector<LibDoc> documents;
  std::vector<LibArtifact> flashcards, quizzes, podcasts, videos, anim_videos, references;
  std::vector<LibMaterialNote> material_notes;
  std::vector<LibCardProgress> card_progress;
  std::vector<LibQuizScore> quiz_scores;
};

// A body that is empty or white space only reads as the JSON text null (and so fails).
Result<Snapshot> read_snapshot(std::string_view body);
Result<LibDelta> read_delta(std::string_view body);

}  // namespace tw::db
