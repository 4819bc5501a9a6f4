// The roots of the `twfile` scheme and its log.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "shell/twfile.hpp"

namespace tw {

void append_log_line(std::string_view message) {
  std::string line = "[twfile] " + std::string(message) + "\n";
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
