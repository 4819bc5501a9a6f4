/*
 * Carries out a command described by a Row: its arguments are read into a JSON object, turned into
 * a path, keys and a body, and sent. run_row and run_row_bytes both begin with prepare, which
 * gathers what the send needs and passes back the first error before anything is sent. After that
 * a stream row hands its data to the event stream and answers null, a byte request goes to
 * run_bytes_form, and other rows go through run_form and then an optional after hook. The scope
 * generation is taken first and travels with the prepared data to the hooks and the stream reader.
 */
#include "api/kit/forms.hpp"
#include "api/kit/row.hpp"
#include "core/encoding.hpp"
#include "core/json_read.hpp"
#include "core/unicode.hpp"
#include "db/guard.hpp"
#include "json/json.hpp"
#include "net/event_stream.hpp"

namespace tw::api {
namespace {

template <class ReadElement>
nlohmann::json read_list(json::In& in, ReadElement read_element) {
  // Starts as an array, so an empty input list stays [] and does not turn into null.
  auto list = nlohmann::json::array();
  in.array([&] { list.push_back(read_element()); });
  return list;
}

nlohmann::json read_typed(const Arg& arg, json::In& in) {
  switch (arg.type) {
    case ArgType::Text: return in.string();
    case ArgType::I64: return in.i64();
    case ArgType::I32: return in.i32();
    case ArgType::U32: return in.u32();
    case ArgType::U64: return in.u64();
    case ArgType::U8: return in.u8();
    case ArgType::F64: return in.f64();
    case ArgType::Bool: return in.boolean();
    case ArgType::Value: return in.value();
    case ArgType::TextList: return read_list(in, [&] { return nlohmann::json(in.string()); });
    case ArgType::I64List: return read_list(in, [&] { return nlohmann::json(in.i64()); });
    case ArgType::ValueList: return read_list(in, [&] { return in.value(); });
    case ArgType::TextMap: {
      auto map = nlohmann::json::object();
      // If a key comes twice, the later text replaces the earlier one.
      in.map([&](std::string key) { map[std::move(key)] = in.string(); });
      return map;
    }
    case ArgType::Custom: return arg.reader(in);
  }
  // Reached only when arg.type matches none of the cases above.
  return nullptr;
}

}  // namespace

// Reads the arguments in the row's order and stops at the first error. An argument that read_arg
// reports as not read gets no key at all, which is what lets RowArgs::given separate it from one
// that was sent.
Result<nlohmann::json> read_row_args(const Row& row, const Args& args) {
  auto values = nlohmann::json::object();
  for (const auto& arg : row.args) {
    nlohmann::json value;
    auto read = read_arg(args, arg.key, arg.optional, [&](json::In& in) { value = read_typed(arg, in); });
    if (!read) return fail(std::move(read.error()));
    if (*read) values[std::string(arg.key)] = std::move(value);
  }
  return values;
}

namespace {

Status check_words(const WordSet& words, const RowArgs& args) {
  // A row without a word set has an empty words.arg, and an absent argument is not checked.
  if (words.arg.empty() || !args.given(words.arg)) return {};
  std::string value = args.text(words.arg);
  if (in_word_list(value, words.words)) return {};
  std::string refusal(words.refusal);
  // Only the first {} is filled: the refusal "unknown kind {}" with the value "x" becomes "unknown
  // kind x".
  if (auto at = refusal.find("{}"); at != std::string::npos) refusal.replace(at, 2, value);
  return fail(std::move(refusal));
}

// A value as it goes into a path or a key: a text list joined with ",", an integer in decimal.
std::string plain_text(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return {};
  if (value.is_array()) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i) out += ',';
      // The recursion flattens nested lists, and a null element leaves an empty slot: ["a", null,
      // 3] becomes "a,,3".
      out += plain_text(value[i]);
    }
    return out;
  }
  return value.dump();
}

// Fills every {key} with the argument's value, percent-encoded when `encode`.
std::string fill_template(std::string_view text, const RowArgs& args, bool encode) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '{') {
      out += text[i];
      continue;
    }
    auto close = text.find('}', i);
    // In "/courses/{courseId}/concepts" the brace is at 9 and close is 18, so the key is the 8
    // characters from 10. An absent argument fills in as empty text. Braces inside a value are not
    // expanded, since only the template is scanned.
    std::string value = plain_text(args.value(text.substr(i + 1, close - i - 1)));
    out += encode ? percent_encode(value) : value;
    i = close;
  }
  return out;
}

// Only empty text and an empty array count as empty. Null, numbers, booleans and objects do not,
// so under IfNonEmpty a given null is still sent.
bool is_empty_value(const nlohmann::json& v) {
  if (v.is_string()) return v.get_ref<const std::string&>().empty();
  return v.is_array() && v.empty();
}

// Adds one field to `body` by its rule; fails only for TrimmedOrRefuse.
Status add_field(nlohmann::json& body, const Field& field, const RowArgs& args) {
  std::string key(field.key);
  bool given = args.given(field.arg);
  const nlohmann::json& value = args.value(field.arg);
  switch (field.rule) {
    // These two rules can share a line because value() already answers null for an absent
    // argument.
    case FieldRule::Always:
    case FieldRule::NullWhenAbsent: body[key] = value; break;
    case FieldRule::EmptyWhenAbsent: body[key] = given ? value : nlohmann::json(""); break;
    case FieldRule::Constant: body[key] = std::string(field.constant); break;
    case FieldRule::IfGiven:
      if (given) body[key] = value;
      break;
    case FieldRule::IfNonEmpty:
      if (given && !is_empty_value(value)) body[key] = value;
      break;
    case FieldRule::Trimmed:
    case FieldRule::TrimmedOrDrop:
    case FieldRule::TrimmedOrRefuse: {
      // Absent and non-text arguments both become empty text here, so TrimmedOrRefuse refuses them
      // just like blank text.
      std::string cut = given ? std::string(trim_white_space(args.text(field.arg))) : std::string();
      if (field.rule == FieldRule::TrimmedOrRefuse && cut.empty()) return fail(std::string(field.refusal));
      // For a given "  ", Trimmed sends "", TrimmedOrDrop leaves the key out, and TrimmedOrRefuse
      // has already failed above. An absent argument adds no key under any of the three.
      if (given && (field.rule == FieldRule::Trimmed || !cut.empty())) body[key] = cut;
      break;
    }
    case FieldRule::Clamp:
      // The field is written even when the argument is absent, with the fallback as its value.
      body[key] = args.clamped(field.arg, field.min, field.max, field.fallback);
      break;
  }
  return {};
}

// Null stands for no body under None, but Whole can also yield null when its argument is null or
// absent. The caller therefore decides from the rule, not from the value, whether there is a body.
Result<nlohmann::json> build_body(const Body& rule, const RowArgs& args) {
  switch (rule.kind) {
    case BodyKind::None: return nlohmann::json();
    case BodyKind::EmptyObject: return nlohmann::json::object();
    case BodyKind::Allowed: return keep_allowed_keys(args.value(rule.arg), rule.allow);
    case BodyKind::Whole: return args.value(rule.arg);
    case BodyKind::Fields: {
      auto body = nlohmann::json::object();
      for (const auto& field : rule.fields)
        if (auto added = add_field(body, field, args); !added) return fail(std::move(added.error()));
      return body;
    }
  }
  return nlohmann::json();
}

// Everything before the send: arguments, word set, check, path, body, before.
struct Prepared {
  std::uint64_t generation = 0;
  nlohmann::json values;
  std::string path;
  std::string kv_key;
  std::string artifact_set_id, artifact_module_id;
  nlohmann::json body;
  // Kept apart from body because a null body can be a real one to send.
  bool has_body = false;
};

Result<Prepared> prepare(const Row& row, const Args& args) {
  Prepared p;
  // Taken before any argument is read or hook is run, so a scope change during the rest of the
  // work shows up as a differing generation.
  p.generation = db::scope_generation();
  auto values = read_row_args(row, args);
  if (!values) return fail(std::move(values.error()));
  p.values = std::move(*values);
  RowArgs row_args(args, p.values, p.generation);
  if (auto ok = check_words(row.words, row_args); !ok) return fail(std::move(ok.error()));
  // Runs after the word set check and before the path, keys and body are built, so a refusal here
  // spares that work.
  if (row.hooks.check)
    if (auto ok = row.hooks.check(row_args); !ok) return fail(std::move(ok.error()));
  if (row.hooks.path) {
    auto path = row.hooks.path(row_args);
    if (!path) return fail(std::move(path.error()));
    p.path = std::move(*path);
  } else {
    p.path = fill_template(row.path, row_args, true);
  }
  // The key is filled without percent-encoding, unlike the path, so it holds the argument's plain
  // text.
  p.kv_key = row.hooks.key ? row.hooks.key(row_args) : fill_template(row.kv_key, row_args, false);
  p.artifact_set_id = fill_template(row.artifact.set_id, row_args, false);
  p.artifact_module_id = fill_template(row.artifact.module_id, row_args, false);
  auto body = build_body(row.body, row_args);
  if (!body) return fail(std::move(body.error()));
  if (row.hooks.body) {
    // The hook receives the body built by the rule, null for BodyKind::None, and its answer
    // replaces that body.
    body = row.hooks.body(row_args, std::move(*body));
    if (!body) return fail(std::move(body.error()));
  }
  // A body hook makes the request carry a body even when the row's own rule is None.
  p.has_body = row.body.kind != BodyKind::None || row.hooks.body;
  p.body = std::move(*body);
  // Last step on purpose of order: by now every other check has passed, and a failure here still
  // stops the send.
  if (row.hooks.before)
    if (auto ok = row.hooks.before(row_args); !ok) return fail(std::move(ok.error()));
  return p;
}

// The request points at p.body, so the Prepared must outlive the request's use.
Request request_of(const Row& row, const Prepared& p) {
  return {row.method, p.path,          p.has_body ? &p.body : nullptr, row.timeout_s, row.auth,
          p.kv_key,   row.artifact.kind, p.artifact_set_id,                p.artifact_module_id,
          row.artifact.module_of_reply};
}

// The stream's reader carries the scope generation the row began with, so what it stores after a
// user switch can be told apart.
nlohmann::json start_stream(const Row& row, Prepared p) {
  // Copied out before p.values is moved below. A stream row has to declare streamId as a text
  // argument, since get throws on any other type.
  std::string stream_id = p.values["streamId"].get<std::string>();
  net::spawn_event_stream(*row.stream, {std::move(stream_id), std::move(p.path), std::move(p.body),
                                        std::move(p.values), p.generation});
  return nlohmann::json();
}

}  // namespace

Result<nlohmann::json> run_row(const Row& row, const Args& args) {
  auto prepared = prepare(row, args);
  if (!prepared) return fail(std::move(prepared.error()));
  // Returns before the after hook, so that hook has no effect on a stream row.
  if (row.form == Form::Stream) return start_stream(row, std::move(*prepared));
  auto reply = run_form(row.form, request_of(row, *prepared));
  // The after hook sees successful replies only; an error goes back unchanged.
  if (!reply || !row.hooks.after) return reply;
  return row.hooks.after(RowArgs(args, prepared->values, prepared->generation), std::move(*reply));
}

// Goes to the byte form whatever row.form says, and does not run the after hook.
Result<Bytes> run_row_bytes(const Row& row, const Args& args) {
  auto prepared = prepare(row, args);
  if (!prepared) return fail(std::move(prepared.error()));
  return run_bytes_form(request_of(row, *prepared));
}

}  // namespace tw::api
