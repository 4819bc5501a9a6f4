#pragma once
// The service command kit. A thin service command (read arguments, call one service path, answer its
// JSON) is one `constexpr api::Row`; `row_command<kRow>()` turns it into the dispatcher's CommandDef.
// The command runs as one job on the blocking pool (the dispatcher's async job), so every hook may
// block.
//
//   constexpr api::Row kExamsSubmitAttempt{
//       .name = "exams_submit_attempt", .method = "POST", .path = "/exams/{examId}/attempts",
//       .args = {api::i64("examId"), api::any_value("attempt")},
//       .body = api::allowed("attempt", "startedAt durationSec answers")};
//   constexpr CommandDef kCommands[] = {api::row_command<kExamsSubmitAttempt>(), ...};
//
// Members, in the order designated initialisers must follow:
//   name       the command's name.
//   method     "GET" (default), "POST", "PUT", "PATCH" or "DELETE".
//   path       the service path; `{key}` is the argument `key`: a text percent-encoded, an integer in
//              decimal (-5), a text list joined with "," and then encoded whole (%2C), an optional
//              argument not given as nothing. Everything else (query text included) stays literal.
//   args       read in order; the first missing or ill-typed one ends the command with the shell's
//              argument error, and nothing is sent. At most kMaxArgs.
//   words      one argument that must be one of a few words (checked after every argument was read).
//   body       no_body (default), empty_object, allowed(arg, "k1 k2"), whole(arg) or fields(...).
//   form       how the request goes and what it answers (Form below); Value by default.
//   timeout_s  the request's own time-out in whole seconds; 0 leaves the client's default (30 s).
//   auth       false: no bearer token and no refresh on 401.
//   kv_key     CachedKv only: the kv key of the stored copy; `{key}` is the argument's value, unencoded
//              (hooks.key replaces it where the key is chosen from an argument).
//   artifact   CachedArtifact only: the artifact-cache kind, set id and module id of the stored copy.
//   hooks      optional plain functions (Hooks below).
//   stream     Stream only: the event-stream kind the built path and body open. The command answers
//              null and the stream's reader starts after that reply, with the argument `streamId`
//              and every argument read in its context.
//
// The steps of a row, in order: read the arguments, check the word set, hooks.check, build the path
// (hooks.path replaces the template), build the body (hooks.body gets the built body and answers the
// one to send), hooks.before, send by the form, hooks.after on the reply. Any step's error text ends
// the command with that text unchanged; nothing is sent when a step before the send fails.
#include <nlohmann/json_fwd.hpp>

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/args.hpp"
#include "core/command.hpp"
#include "core/result.hpp"

namespace tw::json { class In; }
namespace tw::net { struct StreamKind; }

namespace tw::api {

inline constexpr std::size_t kMaxArgs = 12;
inline constexpr std::size_t kMaxFields = 12;

// A short inline list of a fixed capacity (a constexpr row cannot hold a pointer to a temporary array).
template <class T, std::size_t N>
struct List {
  std::array<T, N> items{};
  std::size_t count = 0;
  constexpr List() = default;
  template <class... U>
    requires(sizeof...(U) <= N && (std::convertible_to<U, T> && ...))
  constexpr List(U... u) : items{T(u)...}, count(sizeof...(U)) {}
  constexpr const T* begin() const { return items.data(); }
  constexpr const T* end() const { return items.data() + count; }
};

// ---- arguments ----------------------------------------------------------------------------------

enum class ArgType : std::uint8_t { Text, I64, I32, U32, U64, U8, F64, Bool, Value, TextList, I64List, ValueList, TextMap, Custom };

// A custom argument's reader: reads the value with the strict reader (its errors become the argument
// error) and answers what the row keeps for it.
using ArgReader = nlohmann::json (*)(json::In&);

struct Arg {
  std::string_view key{};
  ArgType type = ArgType::Text;
  bool optional = false;  // absent or null: not given
  ArgReader reader = nullptr;
};

constexpr Arg text(std::string_view key) { return {key, ArgType::Text}; }
constexpr Arg opt_text(std::string_view key) { return {key, ArgType::Text, true}; }
constexpr Arg i64(std::string_view key) { return {key, ArgType::I64}; }
constexpr Arg opt_i64(std::string_view key) { return {key, ArgType::I64, true}; }
constexpr Arg i32(std::string_view key) { return {key, ArgType::I32}; }
constexpr Arg opt_i32(std::string_view key) { return {key, ArgType::I32, true}; }
constexpr Arg u32(std::string_view key) { return {key, ArgType::U32}; }
constexpr Arg opt_u32(std::string_view key) { return {key, ArgType::U32, true}; }
constexpr Arg u64(std::string_view key) { return {key, ArgType::U64}; }
constexpr Arg opt_u64(std::string_view key) { return {key, ArgType::U64, true}; }
constexpr Arg u8(std::string_view key) { return {key, ArgType::U8}; }
constexpr Arg opt_u8(std::string_view key) { return {key, ArgType::U8, true}; }
constexpr Arg f64(std::string_view key) { return {key, ArgType::F64}; }
constexpr Arg opt_f64(std::string_view key) { return {key, ArgType::F64, true}; }
constexpr Arg boolean(std::string_view key) { return {key, ArgType::Bool}; }
constexpr Arg opt_boolean(std::string_view key) { return {key, ArgType::Bool, true}; }
// Any JSON value; the key must be present, null is a value.
constexpr Arg any_value(std::string_view key) { return {key, ArgType::Value}; }
constexpr Arg opt_value(std::string_view key) { return {key, ArgType::Value, true}; }
constexpr Arg text_list(std::string_view key) { return {key, ArgType::TextList}; }
constexpr Arg opt_text_list(std::string_view key) { return {key, ArgType::TextList, true}; }
// An array of signed 64-bit integers; one element out of range or with a fraction refuses the call.
constexpr Arg i64_list(std::string_view key) { return {key, ArgType::I64List}; }
// An array whose elements may be any JSON values, each kept whole.
constexpr Arg value_list(std::string_view key) { return {key, ArgType::ValueList}; }
// An object whose values are all texts (request headers), kept as that object.
constexpr Arg text_map(std::string_view key) { return {key, ArgType::TextMap}; }
// A value list that may be left out.
constexpr Arg opt_value_list(std::string_view key) { return {key, ArgType::ValueList, true}; }
constexpr Arg custom(std::string_view key, ArgReader reader) { return {key, ArgType::Custom, false, reader}; }
constexpr Arg opt_custom(std::string_view key, ArgReader reader) { return {key, ArgType::Custom, true, reader}; }

// The argument `arg` must be byte for byte one of `words` (separated by single spaces); otherwise the
// command fails with `refusal`, where "{}" stands for the value as sent ("bad_action",
// "unknown library kind: {}"). An optional argument not given passes.
struct WordSet {
  std::string_view arg{};
  std::string_view words{};
  std::string_view refusal{};
};

// ---- body ---------------------------------------------------------------------------------------

enum class FieldRule : std::uint8_t {
  Always,           // the argument's value (a required argument)
  IfGiven,          // only when the argument is given
  IfNonEmpty,       // only when given and not an empty text or list
  Trimmed,          // the text trimmed of white space, kept even when empty; left out when not given
  TrimmedOrDrop,    // the trimmed text; left out when not given or empty after trimming
  TrimmedOrRefuse,  // the trimmed text; when not given or empty the command fails with `refusal`
  NullWhenAbsent,   // the argument's value, null when not given
  EmptyWhenAbsent,  // the argument's value, the empty text when not given
  Clamp,            // an integer clamped to [min, max]; `fallback` when not given
  Constant,         // a fixed text, from no argument
};

struct Field {
  std::string_view key{};  // the body's key
  std::string_view arg{};  // the argument it comes from
  FieldRule rule = FieldRule::Always;
  std::string_view refusal{};
  std::int64_t min = 0, max = 0, fallback = 0;
  std::string_view constant{};
  // The same field sent under another key: always("moduleId").as("module").
  constexpr Field as(std::string_view body_key) const {
    Field f = *this;
    f.key = body_key;
    return f;
  }
};

constexpr Field always(std::string_view arg) { return {arg, arg, FieldRule::Always}; }
constexpr Field if_given(std::string_view arg) { return {arg, arg, FieldRule::IfGiven}; }
constexpr Field if_non_empty(std::string_view arg) { return {arg, arg, FieldRule::IfNonEmpty}; }
constexpr Field trimmed(std::string_view arg) { return {arg, arg, FieldRule::Trimmed}; }
constexpr Field trimmed_or_drop(std::string_view arg) { return {arg, arg, FieldRule::TrimmedOrDrop}; }
constexpr Field trimmed_or_refuse(std::string_view arg, std::string_view refusal) {
  return {arg, arg, FieldRule::TrimmedOrRefuse, refusal};
}
constexpr Field null_when_absent(std::string_view arg) { return {arg, arg, FieldRule::NullWhenAbsent}; }
constexpr Field empty_when_absent(std::string_view arg) { return {arg, arg, FieldRule::EmptyWhenAbsent}; }
// The body key `key` always holds the text `value` ("source": "summaries").
constexpr Field constant(std::string_view key, std::string_view value) {
  return {key, {}, FieldRule::Constant, {}, 0, 0, 0, value};
}
constexpr Field clamped(std::string_view arg, std::int64_t min, std::int64_t max, std::int64_t fallback) {
  return {arg, arg, FieldRule::Clamp, {}, min, max, fallback};
}

enum class BodyKind : std::uint8_t { None, EmptyObject, Allowed, Whole, Fields };

struct Body {
  BodyKind kind = BodyKind::None;
  std::string_view arg{};    // Allowed, Whole
  std::string_view allow{};  // Allowed: the keys kept, separated by single spaces
  List<Field, kMaxFields> fields{};
};

// No body at all (neither {} nor null).
inline constexpr Body no_body{};
// The empty object {}.
inline constexpr Body empty_object{BodyKind::EmptyObject};
// The argument filtered by keep_allowed_keys: an object keeps only the listed keys, anything else
// becomes {}.
constexpr Body allowed(std::string_view arg, std::string_view keys) { return {BodyKind::Allowed, arg, keys}; }
// The argument as the whole body (null sent as null).
constexpr Body whole(std::string_view arg) { return {BodyKind::Whole, arg}; }
// An object built field by field (keys go out in byte order, like every object the program builds).
template <class... F>
constexpr Body fields(F... f) {
  return {BodyKind::Fields, {}, {}, List<Field, kMaxFields>(f...)};
}

// ---- request forms ------------------------------------------------------------------------------

enum class Form : std::uint8_t {
  Value,          // api_request_value: service errors as "api_error:{…}"; blank 2xx body → null
  Json,           // the readable service error ("[code] message (status)"); blank 2xx body → null
  SendCheck,      // api_send + check_api_response (readable errors); the body is not read; answers null
  ValueThenNull,  // as Value, the reply parsed (so checked) and then null
  JsonThenNull,   // as Json, the reply parsed (so checked) and then null
  Bytes,          // api_request_bytes: the raw body (always authenticated, no time-out of its own)
  CachedKv,       // GET as Json; a success is stored under kv_key, any failure answers the stored copy
  CachedArtifact, // GET as Json; a success is stored in the artifact cache, any failure answers the copy
  Stream,         // an event stream of `stream` (POST); answers null before the stream's first event
};

// Where a CachedArtifact row keeps its copy: the kind and two templates whose `{key}` is the argument's
// value, unencoded. The copy is found by kind and set id alone.
struct ArtifactCache {
  std::string_view kind{};
  std::string_view set_id{};
  std::string_view module_id{};
  // When set, the module id is taken from the reply instead of the template.
  std::string (*module_of_reply)(const nlohmann::json& reply) = nullptr;
};

// ---- hooks --------------------------------------------------------------------------------------

class RowArgs;

// A local refusal before anything is built or sent.
using CheckHook = Status (*)(const RowArgs&);
// The path, in place of the template.
using PathHook = Result<std::string> (*)(const RowArgs&);
// CachedKv: the kv key, in place of the template.
using KeyHook = std::string (*)(const RowArgs&);
// Gets the body the rule built (null for no_body) and answers the body to send.
using BodyHook = Result<nlohmann::json> (*)(const RowArgs&, nlohmann::json body);
// A local write that must happen before the request; its error ends the command, nothing is sent.
using BeforeHook = Status (*)(const RowArgs&);
// Reshapes or mirrors a successful reply; answers the command's reply.
using AfterHook = Result<nlohmann::json> (*)(const RowArgs&, nlohmann::json reply);

struct Hooks {
  CheckHook check = nullptr;
  PathHook path = nullptr;
  KeyHook key = nullptr;
  BodyHook body = nullptr;
  BeforeHook before = nullptr;
  AfterHook after = nullptr;
};

// ---- the row ------------------------------------------------------------------------------------

struct Row {
  std::string_view name{};
  std::string_view method = "GET";
  std::string_view path{};
  List<Arg, kMaxArgs> args{};
  WordSet words{};
  Body body{};
  Form form = Form::Value;
  std::uint32_t timeout_s = 0;
  bool auth = true;
  std::string_view kv_key{};
  ArtifactCache artifact{};
  Hooks hooks{};
  const net::StreamKind* stream = nullptr;
};

// The arguments a row read, for its hooks. Every accessor takes a key of the row's `args`.
class RowArgs {
 public:
  RowArgs(const Args& call, const nlohmann::json& values, std::uint64_t generation = 0)
      : call(call), values(values), generation(generation) {}

  const Args& call;              // the call as the dispatcher passed it
  const nlohmann::json& values;  // key → value read; an optional argument not given is left out
  // The scope generation (db::scope_generation) when the row began: a local write after the request
  // compares it, so a reply for one user never lands in the next user's database.
  std::uint64_t generation;

  bool given(std::string_view key) const;
  const nlohmann::json& value(std::string_view key) const;  // null when not given
  std::string text(std::string_view key) const;              // "" when not given
  std::optional<std::string> opt_text(std::string_view key) const;
  std::int64_t integer(std::string_view key) const;  // any integer type; 0 when not given
  std::optional<std::int64_t> opt_integer(std::string_view key) const;
  // An integer argument clamped to [min, max]; `fallback` when not given.
  std::int64_t clamped(std::string_view key, std::int64_t min, std::int64_t max, std::int64_t fallback) const;
  std::uint64_t unsigned_integer(std::string_view key) const;  // a u64 argument; 0 when not given
  double number(std::string_view key) const;
  std::optional<bool> opt_boolean(std::string_view key) const;
  std::vector<std::string> texts(std::string_view key) const;  // a text list; empty when not given
};

// Reads the row's arguments in order, as the row itself does (key → value; an optional argument not
// given is left out); the first missing or ill-typed one answers the shell's argument error.
Result<nlohmann::json> read_row_args(const Row& row, const Args& args);
// Runs a row whose form answers JSON (every form but Bytes).
Result<nlohmann::json> run_row(const Row& row, const Args& args);
// Runs a row of the Bytes form.
Result<Bytes> run_row_bytes(const Row& row, const Args& args);

// ---- compile-time checks of a row ---------------------------------------------------------------

namespace check {

constexpr const Arg* find_arg(const Row& row, std::string_view key) {
  for (const auto& a : row.args)
    if (a.key == key) return &a;
  return nullptr;
}

// Every `{key}` in `text` names an argument, and braces pair up.
constexpr bool placeholders_name_args(const Row& row, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '}') return false;
    if (text[i] != '{') continue;
    auto close = text.find('}', i);
    if (close == std::string_view::npos || !find_arg(row, text.substr(i + 1, close - i - 1))) return false;
    i = close;
  }
  return true;
}

constexpr bool is_integer(ArgType t) {
  return t == ArgType::I64 || t == ArgType::I32 || t == ArgType::U32 || t == ArgType::U64 || t == ArgType::U8;
}

constexpr bool fields_name_args(const Row& row) {
  for (const auto& f : row.body.fields) {
    if (f.rule == FieldRule::Constant) continue;
    const Arg* a = find_arg(row, f.arg);
    if (!a) return false;
    if (f.rule == FieldRule::Always && a->optional) return false;  // use null_when_absent or if_given
    if (f.rule == FieldRule::Clamp && !is_integer(a->type)) return false;
  }
  return true;
}

constexpr bool body_arg_named(const Row& row) {
  bool needs = row.body.kind == BodyKind::Allowed || row.body.kind == BodyKind::Whole;
  return !needs || find_arg(row, row.body.arg);
}

constexpr bool words_arg_named(const Row& row) { return row.words.arg.empty() || find_arg(row, row.words.arg); }

constexpr bool form_fits(const Row& row) {
  const bool keyed = !row.kv_key.empty() || row.hooks.key;
  const bool artifact = !row.artifact.kind.empty();
  if (row.form == Form::Stream) {
    const Arg* id = find_arg(row, "streamId");
    return row.method == "POST" && id && id->type == ArgType::Text && !id->optional && !keyed && !artifact;
  }
  if (row.form == Form::CachedKv) return row.method == "GET" && keyed && !artifact;
  if (row.form == Form::CachedArtifact) return row.method == "GET" && artifact && !keyed;
  if (row.form == Form::Bytes) return row.auth && row.timeout_s == 0 && !keyed && !artifact;
  return !keyed && !artifact;
}

}  // namespace check

// Deduced return types keep the reply types incomplete here: only the areas that register rows need
// the full JSON header.
template <const Row& R>
auto row_json_handler(const Args& args) {
  return run_row(R, args);
}
template <const Row& R>
auto row_bytes_handler(const Args& args) {
  return run_row_bytes(R, args);
}

// The dispatcher's entry for a row (asynchronous: one job on the blocking pool).
template <const Row& R>
constexpr CommandDef row_command() {
  static_assert(check::placeholders_name_args(R, R.path), "a {placeholder} of the path names no argument");
  static_assert(check::placeholders_name_args(R, R.kv_key), "a {placeholder} of kv_key names no argument");
  static_assert(check::placeholders_name_args(R, R.artifact.set_id) && check::placeholders_name_args(R, R.artifact.module_id),
                "a {placeholder} of the artifact cache names no argument");
  static_assert(check::fields_name_args(R), "a body field names no argument (or always/clamped on the wrong kind)");
  static_assert(check::body_arg_named(R), "the body's argument is not one of the row's arguments");
  static_assert(check::words_arg_named(R), "the word set's argument is not one of the row's arguments");
  static_assert(check::form_fits(R),  // a Stream row also names its kind in `stream`
                "CachedKv needs GET and a kv_key (or key hook), CachedArtifact GET and an artifact kind; Bytes takes "
                "no timeout, auth=false, kv_key or artifact; Stream needs POST, a stream kind and a required text streamId");
  if constexpr (R.form == Form::Bytes) return {R.name, Mode::Async, nullptr, &row_bytes_handler<R>};
  else return {R.name, Mode::Async, &row_json_handler<R>};
}

}  // namespace tw::api
