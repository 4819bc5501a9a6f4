// The roots of the `twfile` scheme and its log.
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "core/globals.hpp"
#include "core/path_compare.hpp"
#include "shell/twfile.hpp"

namespace tw {
namespace {

// Control bytes are written as \xNN, so that no request can start a line of its own.
std::string escape_controls(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f)
      out += fmt::format("\\x{:02x}", c);
    else
      out += static_cast<char>(c);
  }
  return out;
}

}  // namespace

std::vector<std::filesystem::path> twfile_roots() {
  std::vector<std::filesystem::path> roots;
  if (auto root = data_root()) roots.push_back(std::move(*root));
  if (auto appdata = appdata_env_dir()) {
    if (roots.empty() || !same_path(roots.front(), *appdata)) roots.push_back(std::move(*appdata));
  }
  return roots;
}

void append_log_line(std::string_view raw_message) {
  std::string message = escape_controls(raw_message);
  std::string line = "[twfile] " + message + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  auto roots = twfile_roots();
  if (roots.empty()) return;
  auto logs = roots.front() / "logs";
  std::error_code ec;
  std::filesystem::create_directories(logs, ec);
  if (ec) return;
  auto file = logs / "twfile.log";
  auto size = std::filesystem::file_size(file, ec);
  bool truncate = !ec && size > kTwfileLogCap;
  std::ofstream out(file, std::ios::binary | (truncate ? std::ios::trunc : std::ios::app));
  if (!out) return;
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  out << std::max<long long>(0, seconds.count()) << ' ' << message << '\n';
}

}  // namespace tw
