/*
 * Adapts the raster-session functions to the command table. Each handler reads its arguments one
 * by one and returns the first failure before it touches a session. Opening answers with JSON text
 * built from the reply, while the other two answer null, so their callers learn only of argument
 * errors.
 */
#include "viewer/viewer_commands.hpp"

#include "core/json_read.hpp"
#include "json/json.hpp"
#include "viewer/raster_open.hpp"
#include "viewer/raster_sessions.hpp"

namespace tw::viewer {
namespace {

Result<JsonText> pdf_raster_open(const Args& args) {
  auto path = arg_string(args, "path");
  if (!path) return fail(std::move(path.error()));
  auto password = arg_opt_string(args, "password");
  if (!password) return fail(std::move(password.error()));
  auto reply = raster_open_task(*path, *password);
  if (!reply) return fail(std::move(reply.error()));
  return JsonText{raster_open_reply_json(*reply)};
}

Result<std::vector<Want>> read_wants(const Args& args) {
  std::vector<Want> wants;
  auto read = read_arg(args, "wanted", false, [&](json::In& in) {
    if (in.peek() != json::Kind::Array) in.fail_invalid_type_here("a sequence");
    auto list = in.value();
    for (const auto& element : list) {
      auto want = want_from_json(element);
      // One malformed element fails the whole read, so a partly read list never reaches the
      // session.
      if (!want) in.fail(std::move(want.error()));
      wants.push_back(*want);
    }
  });
  if (!read) return fail(std::move(read.error()));
  return wants;
}

Result<nlohmann::json> pdf_raster_want(const Args& args) {
  auto id = arg_u32(args, "id");
  if (!id) return fail(std::move(id.error()));
  auto wants = read_wants(args);
  if (!wants) return fail(std::move(wants.error()));
  auto session = raster_session_get(*id);
  // An unknown id gets the same null as a successful call: wants that arrive after their session
  // is gone are no error. Malformed wants still fail, since they are read before this lookup.
  if (!session) return nullptr;
  // The filtered list may be empty and is handed over all the same.
  std::erase_if(*wants, [](const Want& w) { return !names_a_raster(w); });
  raster_set_wants(*session, std::move(*wants));
  return nullptr;
}

Result<nlohmann::json> pdf_raster_close(const Args& args) {
  auto id = arg_u32(args, "id");
  if (!id) return fail(std::move(id.error()));
  raster_session_close(*id);
  return nullptr;
}

}  // namespace

std::span<const CommandDef> viewer_commands() {
  // Static, because the returned span points into this array.
  static const CommandDef kCommands[] = {
      {.name = "pdf_raster_open", .mode = Mode::Async, .text = pdf_raster_open},
      {.name = "pdf_raster_want", .mode = Mode::Sync, .json = pdf_raster_want},
      {.name = "pdf_raster_close", .mode = Mode::Sync, .json = pdf_raster_close},
  };
  return kCommands;
}

}  // namespace tw::viewer
