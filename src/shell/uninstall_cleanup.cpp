#include "shell/uninstall_cleanup.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>

#include "core/globals.hpp"
#include "core/unicode.hpp"
#include "core/whole_file.hpp"
#include "db/sqlite.hpp"
#include "net/error_text.hpp"
#include "net/request.hpp"
#include "net/tokens.hpp"

namespace tw {

namespace fs = std::filesystem;

bool is_uninstall_cleanup(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), kUninstallCleanupSwitch) != args.end();
}

void remove_app_folder(const fs::path& folder, const RemoveAll& remove_all) {
  std::error_code ec;
  auto status = fs::symlink_status(folder, ec);
  if (ec || !fs::exists(status)) return;
  remove_all(folder, ec);
  if (ec) std::fputs(fmt::format("[cleanup] could not remove {}: {}\n", folder.string(), ec.message()).c_str(), stderr);
}

namespace {

// Signs the session out when the page once recorded the service's base URL; every outcome is ignored.
void sign_out_if_known() {
  auto folder = app_data_dir();
  if (!folder) return;
  const auto text = read_whole_file<std::string>(*folder / "api-base", kMaxDataFileBytes);
  if (!text || !db::is_valid_utf8(*text)) return;
  std::string base(trim_white_space(*text));
  if (base.empty()) return;
  set_api_base_url(base);
  if (auto answer = net::api_send("POST", "/auth/sign-out", nullptr, true))
    (void)net::check_api_response(answer->status, answer->body);
}

}  // namespace

void run_uninstall_cleanup() {
  sign_out_if_known();
  net::clear_tokens();
  // remove_all deletes a directory with its contents and a link or file as the single entry.
  RemoveAll remove = [](const fs::path& p, std::error_code& ec) { fs::remove_all(p, ec); };
  // Here the folder function's answers: the environment's folders when set, else the XDG ones.
  for (const auto& folder : {app_data_dir(), local_app_data_dir()})
    if (folder) remove_app_folder(*folder, remove);
}

}  // namespace tw
