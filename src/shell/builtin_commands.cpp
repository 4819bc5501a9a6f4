#include "shell/builtin_commands.hpp"

#include "core/globals.hpp"
#include "core/unicode.hpp"
#include "json/json.hpp"
#include "platform/replace_file.hpp"

namespace tw {
namespace {

Result<nlohmann::json> greet(const Args& args) {
  auto name = arg_string(args, "name");
  if (!name) return fail(name.error());
  return "Hello, " + *name + "! You've been greeted from C++!";
}

Result<nlohmann::json> answer_true(const Args&) { return true; }

Result<nlohmann::json> answer_null(const Args&) { return nullptr; }

// Remembers the base URL for the uninstall clean-up (which runs without the page), then sets it. The
// clean-up reads it from the same folder function, with APPDATA set or on XDG folders alike.
Result<nlohmann::json> init_api(const Args& args) {
  auto base = arg_string(args, "baseUrl");
  if (!base) return fail(base.error());
  if (auto dir = app_data_dir()) {
    std::error_code ec;
    std::filesystem::create_directories(*dir, ec);
    // A new file renamed over the name: a link planted there is replaced, never written through.
    (void)platform::replace_file(*dir / "api-base", trim_white_space(*base));
  }
  set_api_base_url(*base);
  return nullptr;
}

constexpr CommandDef kBuiltins[] = {
    {"greet", Mode::Sync, greet},
    {"init_api", Mode::Sync, init_api},
    {"web_view_supported", Mode::Sync, answer_true},
    {"speech_capture_supported", Mode::Sync, answer_true},
    {"auto_import_open_privacy_settings", Mode::Sync, answer_null},
};

}  // namespace

std::span<const CommandDef> builtin_commands() { return kBuiltins; }

}  // namespace tw
