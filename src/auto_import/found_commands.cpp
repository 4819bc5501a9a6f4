/*
 * Binds the list of found files and their dismissal to command names. Listing merges first and
 * replies with the outcome, and dismissal reads the ids and passes on what dismiss_found answers.
 */
#include "auto_import/found_commands.hpp"

#include "auto_import/found_dismiss.hpp"
#include "auto_import/found_merge.hpp"
#include "core/json_read.hpp"
#include "json/json.hpp"

namespace tw::auto_import {
namespace {

Result<JsonText> auto_import_found_list(const Args&) { return found_list_reply(merge_found_list()); }

Result<nlohmann::json> auto_import_found_dismiss(const Args& args) {
  std::vector<std::string> ids;
  // The ids are read in full before dismiss_found runs, so one value that is not a string
  // dismisses nothing.
  auto read = read_arg(args, "ids", false, [&](json::In& in) { in.array([&] { ids.push_back(in.string()); }); });
  if (!read) return fail(std::move(read.error()));
  auto kept = dismiss_found(ids);
  if (!kept) return fail(std::move(kept.error()));
  return *kept;
}

constexpr CommandDef kFoundCommands[] = {
    {"auto_import_found_list", Mode::Async, nullptr, nullptr, auto_import_found_list},
    {"auto_import_found_dismiss", Mode::Async, auto_import_found_dismiss},
};

}  // namespace

std::span<const CommandDef> found_commands() { return kFoundCommands; }

}  // namespace tw::auto_import
