/*
 * Reads two JSON payloads, a course snapshot and a library delta, into plain structs. Each record
 * type has a table of fields and a reader; read_struct gives the reader a field's index in that
 * table, and the reader stores the value in the matching member. Table order and index numbers
 * must therefore change together. The snapshot is read in one pass, the delta in two over the same
 * text. When a pass fails, the partly filled struct is dropped and only the error is returned.
 */
#include "db/sync_records.hpp"

#include <fmt/format.h>

#include <functional>
#include <set>
#include <span>

#include "core/json_read.hpp"
#include "core/unicode.hpp"
#include "db/terms.hpp"

namespace tw::db {
namespace {

using json::Field;
using json::In;
using json::Kind;

// What an array record with more elements than fields is: payloads read straight from the body report
// trailing characters; records read from an already parsed list member report an invalid length.
enum class Surplus { TrailingCharacters, InvalidLength };

// A record as an object by key, or as an array of its fields in declared order where a shorter array
// leaves the missing tail at its defaults as long as no required field is among it.
void read_struct(In& in, std::string_view name, std::span<const Field> fields, Surplus surplus,
                 const std::function<void(std::size_t)>& read_field) {
  // Whatever is not an array goes to the keyed reader, null and plain values included. Both forms
  // share read_field, so a record reader does not know which one it is serving.
  if (in.peek() != Kind::Array) {
    in.record(name, fields, false, read_field);
    return;
  }
  std::size_t count = 0;
  in.array([&] {
    if (count < fields.size()) {
      // In the array form the element's position is the field index.
      read_field(count);
    } else {
      if (surplus == Surplus::TrailingCharacters) in.fail("trailing characters");
      // Surplus elements are skipped rather than refused at once, so that count reaches the full
      // length for the message below: a module array of six elements reports "invalid length 6".
      in.skip();
    }
    ++count;
  });
  if (count > fields.size()) in.fail(fmt::format("invalid length {}, expected fewer elements in array", count));
  // Looks for the first required field in the missing tail and reports its index, not the array's
  // length. A module array of two elements fails at title with 2, while one of three passes and
  // leaves position at 0. A quiz score array of one element also reports 2, because moduleId at 1
  // is optional and bestPct at 2 is not.
  for (std::size_t i = count; i < fields.size(); ++i) {
    if (!fields[i].optional)
      in.fail(fmt::format("invalid length {}, expected {} with {} elements", i, name, fields.size()));
  }
}

std::optional<std::int64_t> opt_i64(In& in) {
  if (in.take_null()) return std::nullopt;
  return in.i64();
}
std::optional<double> opt_f64(In& in) {
  if (in.take_null()) return std::nullopt;
  return in.f64();
}
std::optional<nlohmann::json> opt_value(In& in) {
  // The value is taken as it is, with no check of its shape; only null is turned into none, so a
  // stored value is never JSON null.
  auto v = in.value();
  if (v.is_null()) return std::nullopt;
  return v;
}
// A number 7 and the string "7" both give "7". An empty string, a boolean, an array or an object
// gives none instead of failing the payload.
std::optional<std::string> text_or_number(In& in) { return value_as_text(in.value()); }

// A list whose null reads as empty.
template <class T>
void read_list(In& in, std::vector<T>& out, T (*read_one)(In&)) {
  if (in.take_null()) return;
  // Elements are appended and out is not cleared first, so the callers pass vectors that are still
  // empty.
  in.array([&] { out.push_back(read_one(in)); });
}

// A second value of true marks a field that may be missing. The order here is both the layout of
// the array form and the numbering of the cases in read_course, so a field added in the middle
// shifts every later case.
constexpr Field kCourseFields[] = {
    {"id"},           {"code", true},  {"title"},           {"description", true}, {"credits", true},
    {"term", true},   {"year", true},  {"meetings", true},  {"assessments", true}, {"grade", true},
    {"instructors", true}, {"termId", true}, {"examDate", true}, {"color", true},
};

SnapCourse read_course(In& in) {
  SnapCourse c;
  read_struct(in, "struct SnapCourse", kCourseFields, Surplus::TrailingCharacters, [&](std::size_t i) {
    switch (i) {
      case 0: c.id = in.string(); break;
      case 1: c.code = in.string_or_null(); break;
      case 2: c.title = in.string(); break;
      case 3: c.description = in.string_or_null(); break;
      case 4: c.credits = opt_f64(in); break;
      case 5: c.term = in.string_or_null(); break;
      case 6: c.year = opt_i64(in); break;
      case 7: c.meetings = opt_value(in); break;
      case 8: c.assessments = opt_value(in); break;
      case 9: c.grade = in.string_or_null(); break;
      case 10: c.instructors = opt_value(in); break;
      // Kept as text so that it can be compared with the text ids of cached terms, whichever JSON
      // type was sent.
      case 11: c.term_id = text_or_number(in); break;
      case 12: c.exam_date = in.string_or_null(); break;
      case 13: c.color = in.string_or_null(); break;
    }
  });
  return c;
}

// Both members may be missing, so an empty array reads as a snapshot with no courses and no terms
// list.
constexpr Field kSnapshotFields[] = {{"courses", true}, {"terms", true}};

constexpr Field kTombstoneFields[] = {{"kind"}, {"id"}};

// Tombstones are read in the envelope pass, straight from the body, hence the trailing characters
// error for surplus elements.
Tombstone read_tombstone(In& in) {
  Tombstone t;
  read_struct(in, "struct Tombstone", kTombstoneFields, Surplus::TrailingCharacters,
              [&](std::size_t i) { (i == 0 ? t.kind : t.id) = in.string(); });
  return t;
}

constexpr Field kModuleFields[] = {{"id"}, {"courseId"}, {"title"}, {"position", true}};

LibModule read_module(In& in) {
  LibModule m;
  read_struct(in, "struct LibModule", kModuleFields, Surplus::InvalidLength, [&](std::size_t i) {
    switch (i) {
      case 0: m.id = in.string(); break;
      case 1: m.course_id = in.string(); break;
      case 2: m.title = in.string(); break;
      case 3: m.position = in.i64(); break;
    }
  });
  return m;
}

constexpr Field kDocFields[] = {
    {"id"},                 {"moduleId", true},   {"materialId", true}, {"materialTitle", true},
    {"materialKind", true}, {"materialPos", true}, {"filename", true},  {"mime", true},
    {"sourceUrl", true},    {"status", true},     {"refineStatus", true}, {"createdAt", true},
    {"updatedAt", true},    {"errorReason", true}, {"sizeBytes", true}, {"pageCount", true},
    {"replacesId", true},
};

LibDoc read_doc(In& in) {
  LibDoc d;
  // Lines up with kDocFields by index. Slots 0 and 5 are null because id and materialPos are not
  // optional strings, and the table ends at index 13.
  std::optional<std::string>* texts[] = {nullptr,      &d.module_id,  &d.material_id, &d.material_title,
                                         &d.material_kind, nullptr,  &d.filename,    &d.mime,
                                         &d.source_url, &d.status,     &d.refine_status, &d.created_at,
                                         &d.updated_at, &d.error_reason};
  // The last branch dereferences texts[i], so indexes 0, 5 and 14 to 16 have to be caught by the
  // branches before it. A new field needs either a slot in the table or its own branch.
  read_struct(in, "struct LibDoc", kDocFields, Surplus::InvalidLength, [&](std::size_t i) {
    if (i == 0) d.id = in.string();
    else if (i == 5) d.material_pos = in.i64();
    else if (i == 14) d.size_bytes = opt_i64(in);
    else if (i == 15) d.page_count = opt_i64(in);
    else if (i == 16) d.replaces_id = text_or_number(in);
    else *texts[i] = in.string_or_null();
  });
  return d;
}

constexpr Field kNoteFields[] = {{"materialId"}, {"mode"}};

LibMaterialNote read_note(In& in) {
  LibMaterialNote n;
  read_struct(in, "struct LibMaterialNote", kNoteFields, Surplus::InvalidLength,
              [&](std::size_t i) { (i == 0 ? n.material_id : n.mode) = in.string(); });
  return n;
}

// Only the first three fields are required; the scheduling numbers stay at zero when they are
// missing.
constexpr Field kCardFields[] = {{"cardId"},       {"setId"},      {"mastered"},  {"easeFactor", true},
                                 {"intervalDays", true}, {"repetitions", true}, {"dueAt", true}, {"fsrs", true}};

LibCardProgress read_card(In& in) {
  LibCardProgress c;
  read_struct(in, "struct LibCardProgress", kCardFields, Surplus::InvalidLength, [&](std::size_t i) {
    switch (i) {
      case 0: c.card_id = in.string(); break;
      case 1: c.set_id = in.string(); break;
      case 2: c.mastered = in.boolean(); break;
      case 3: c.ease_factor = in.f64(); break;
      case 4: c.interval_days = in.i64(); break;
      case 5: c.repetitions = in.i64(); break;
      case 6: c.due_at = in.i64(); break;
      case 7: c.fsrs = opt_value(in); break;
    }
  });
  return c;
}

constexpr Field kScoreFields[] = {{"setId"}, {"moduleId", true}, {"bestPct"}, {"attemptedAt", true}};

LibQuizScore read_score(In& in) {
  LibQuizScore s;
  read_struct(in, "struct LibQuizScore", kScoreFields, Surplus::InvalidLength, [&](std::size_t i) {
    switch (i) {
      case 0: s.set_id = in.string(); break;
      case 1: s.module_id = in.string(); break;
      case 2: s.best_pct = in.i64(); break;
      case 3: s.attempted_at = in.i64(); break;
    }
  });
  return s;
}

// No field is required, so even an empty array gives an artifact, with none in every member. Code
// that uses an artifact has to check its id and kind itself.
constexpr Field kArtifactFields[] = {{"moduleId", true}, {"kind", true},      {"id", true},
                                     {"name", true},     {"cardCount", true}, {"questionCount", true}};

LibArtifact read_artifact(In& in) {
  LibArtifact a;
  // Covers indexes 0 to 3; the two counts at 4 and 5 go through opt_i64.
  std::optional<std::string>* texts[] = {&a.module_id, &a.kind, &a.id, &a.name};
  read_struct(in, "struct LibArtifact", kArtifactFields, Surplus::InvalidLength, [&](std::size_t i) {
    if (i < 4) *texts[i] = in.string_or_null();
    else (i == 4 ? a.card_count : a.question_count) = opt_i64(in);
  });
  return a;
}

// The eleven list members of a delta, read in the second pass from their parsed values.
using ListReader = void (*)(In&, LibDelta&);
// The lambdas in the table capture nothing, so they convert to plain function pointers and the
// table can be constexpr.
struct ListMember {
  std::string_view key;
  ListReader read;
};
// A new list needs one row here and a vector in LibDelta. Six of the lists share read_artifact, so
// which kind of artifact a record is depends on the vector it lands in.
constexpr ListMember kDeltaLists[] = {
    {"modules", [](In& in, LibDelta& d) { read_list(in, d.modules, read_module); }},
    {"documents", [](In& in, LibDelta& d) { read_list(in, d.documents, read_doc); }},
    {"flashcards", [](In& in, LibDelta& d) { read_list(in, d.flashcards, read_artifact); }},
    {"quizzes", [](In& in, LibDelta& d) { read_list(in, d.quizzes, read_artifact); }},
    {"podcasts", [](In& in, LibDelta& d) { read_list(in, d.podcasts, read_artifact); }},
    {"videos", [](In& in, LibDelta& d) { read_list(in, d.videos, read_artifact); }},
    {"animVideos", [](In& in, LibDelta& d) { read_list(in, d.anim_videos, read_artifact); }},
    {"references", [](In& in, LibDelta& d) { read_list(in, d.references, read_artifact); }},
    {"materialNotes", [](In& in, LibDelta& d) { read_list(in, d.material_notes, read_note); }},
    {"cardProgress", [](In& in, LibDelta& d) { read_list(in, d.card_progress, read_card); }},
    {"quizScores", [](In& in, LibDelta& d) { read_list(in, d.quiz_scores, read_score); }},
};

void fail_duplicate(In& in, std::string_view key) { in.fail(fmt::format("duplicate field `{}`", key)); }

}  // namespace

Result<Snapshot> read_snapshot(std::string_view body) {
  Snapshot snap;
  auto r = json::read_text(json::body_or_null(body), [&](In& in) {
    read_struct(in, "struct Snapshot", kSnapshotFields, Surplus::TrailingCharacters, [&](std::size_t i) {
      if (i == 0) {
        read_list(in, snap.courses, read_course);
      } else {
        // The list is created before null is tested, so "terms": null gives an empty list while a
        // missing key leaves none. The elements are kept as raw JSON.
        snap.terms.emplace();
        if (!in.take_null()) in.array([&] { snap.terms->push_back(in.value()); });
      }
    });
  });
  if (!r) return fail(std::move(r.error()));
  return snap;
}

Result<LibDelta> read_delta(std::string_view body) {
  LibDelta delta;
  std::string_view text = json::body_or_null(body);
  // First pass: the envelope's own members; the lists only have to be well-formed JSON here.
  auto envelope = json::read_text(text, [&](In& in) {
    // Records may also come as arrays, but the delta itself must be an object.
    if (in.peek() != Kind::Object) in.fail_invalid_type_here("struct LibDelta");
    std::set<std::string> seen;
    in.map([&](std::string key) {
      if (key != "cursor" && key != "full" && key != "deleted") {
        // List members are passed over along with unknown keys, so a repeated list is not noticed
        // until the second pass.
        in.skip();
        return;
      }
      if (!seen.insert(key).second) fail_duplicate(in, key);
      // None of the three is demanded: without them the cursor stays empty, full stays false and
      // deleted has no entries.
      if (key == "cursor") delta.cursor = in.string();
      else if (key == "full") delta.full = in.boolean();
      else read_list(in, delta.deleted, read_tombstone);
    });
  });
  if (!envelope) return fail(std::move(envelope.error()));
  // Second pass over the same text: the lists in document order, so envelope errors come first.
  auto lists = json::read_text(text, [&](In& in) {
    // The views point at the literal keys in kDeltaLists, not at the callback's key string, which
    // is gone after each call.
    std::set<std::string_view> seen;
    in.map([&](std::string key) {
      const ListMember* member = nullptr;
      for (const auto& m : kDeltaLists)
        if (m.key == key) member = &m;
      // Envelope members land here too, since they were already read in the first pass.
      if (!member) {
        in.skip();
        return;
      }
      if (!seen.insert(member->key).second) fail_duplicate(in, key);
      member->read(in, delta);
    });
  });
  if (!lists) return fail(std::move(lists.error()));
  return delta;
}

}  // namespace tw::db
