#include "shell/twfile.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/data_folder.hpp"
#include "core/globals.hpp"
#include "core/own_files.hpp"
#include "core/path_compare.hpp"
#include "core/runtime.hpp"
#include "db/sqlite.hpp"
#include "shell/local_origin.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

SchemeResponse status_only(int status) { return SchemeResponse{status, {}, std::vector<std::uint8_t>()}; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%" with two hex digits becomes that byte; every other "%" and "+" stays as it is.
std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool has_dotdot(const fs::path& p) {
  for (const auto& part : p)
    if (part == "..") return true;
  return false;
}

std::optional<fs::path> canonical_of(const fs::path& p, std::string* error = nullptr) {
  std::error_code ec;
  auto c = fs::canonical(p, ec);
  if (ec) {
    if (error) *error = ec.message();
    return std::nullopt;
  }
  return c;
}

bool lexically_under_a_root(const fs::path& path, const std::vector<fs::path>& roots) {
  for (const auto& root : roots) {
    if (path_starts_with(path, root)) return true;
    auto cp = canonical_of(path), cr = canonical_of(root);
    if (cp && cr && path_starts_with(*cp, *cr)) return true;
  }
  return false;
}

std::string quoted_roots(const std::vector<fs::path>& roots) {
  std::string out = "[";
  for (std::size_t i = 0; i < roots.size(); ++i) {
    if (i) out += ", ";
    out += '"';
    for (char c : roots[i].string()) {
      if (c == '\\' || c == '"') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out + "]";
}

// The file in the first root it lies in; "refused: path is outside the app data directory" when it
// lies in none.
Result<FolderFile> open_in_twfile_root(const std::vector<OpenedFolder>& folders, const fs::path& path) {
  for (const auto& folder : folders) {
    auto found = open_in_data_folder(folder, path, FileType::LeftToCaller);
    if (found || found.error() != kOutsideAppData) return found;
  }
  return fail(kOutsideAppData);
}

SchemeResponse refuse_outside(const std::string& decoded, const fs::path& path, const std::vector<fs::path>& roots) {
  std::string error;
  auto c = canonical_of(path, &error);
  append_log_line(fmt::format("refused (outside app data): {} → {}; roots {}", decoded,
                              c ? c->string() : "(" + error + ")", quoted_roots(roots)));
  return status_only(403);
}

bool visible_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  return true;
}

SchemeResponse success(bool from_app_origin, const fs::path& path) {
  SchemeResponse r;
  if (from_app_origin) r.headers.emplace_back("Access-Control-Allow-Origin", std::string(kAppPageOrigin));
  r.headers.emplace_back("Content-Type", content_type_for_path(path));
  r.headers.emplace_back("Accept-Ranges", "bytes");
  r.headers.emplace_back("Access-Control-Expose-Headers", "content-range");
  return r;
}

// Reads up to `count` bytes at `offset`; none on a read failure.
std::optional<std::vector<std::uint8_t>> read_at(int fd, std::uint64_t offset, std::uint64_t count) {
  std::vector<std::uint8_t> out;
  out.reserve(count);
  std::uint8_t buffer[64 * 1024];
  while (out.size() < count) {
    std::size_t want = std::min<std::uint64_t>(sizeof buffer, count - out.size());
    ssize_t n = ::pread(fd, buffer, want, static_cast<off_t>(offset + out.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    out.insert(out.end(), buffer, buffer + n);
  }
  return out;
}

SchemeResponse answer_twfile_request(bool from_main_window, const SchemeRequest& request) {
  if (!from_main_window) {
    append_log_line("refused (not the main window): " + request.uri);
    return status_only(403);
  }
  // Only the app's own page may read the data folder; a request without Origin is not readable by
  // any other page anyway (no-cors).
  std::optional<std::string> origin = request.header("Origin");
  const RequestOrigin sender = request_origin(origin);
  if (sender == RequestOrigin::Foreign) {
    append_log_line(fmt::format("refused (foreign origin {}): {}", *origin, request.uri));
    return status_only(403);
  }
  std::string_view raw = scheme_uri_path(request.uri);
  while (raw.starts_with('/')) raw.remove_prefix(1);
  // The path keeps its root on this platform.
  std::string decoded = "/" + percent_decode(raw);
  // A NUL would cut the path short of the name its type is taken from.
  if (decoded.find('\0') != std::string::npos || !db::is_valid_utf8(decoded)) {
    append_log_line("bad path encoding: " + request.uri);
    return status_only(400);
  }
  std::string separated = decoded;
  std::replace(separated.begin(), separated.end(), '\\', '/');
  fs::path path(separated);

  const auto folders = twfile_folders();
  const auto roots = twfile_roots(folders);
  if (!path.is_absolute() || has_dotdot(path) || !lexically_under_a_root(path, roots))
    return refuse_outside(decoded, path, roots);

  // Links inside the roots are followed to where they lead, and the file is opened there beneath the
  // root's descriptor; the type is checked once the file is known to lie in a root.
  auto found = open_in_twfile_root(folders, path);
  if (!found) {
    const int code = errno;
    if (found.error() == kOutsideAppData) return refuse_outside(decoded, path, roots);
    if (code == ENOENT || code == ENOTDIR) {
      append_log_line("not found: " + decoded);
      return status_only(404);
    }
    append_log_line(fmt::format("open failed for {}: {}", decoded, std::strerror(code)));
    return status_only(500);
  }
  const int fd = found->file.handle.get();
  StreamedFile file(found->file.handle.release(), 0);
  // The root's logs folder holds what the program logged; no page reads it, also not through a link.
  if (!found->place.relative.empty() && *found->place.relative.begin() == "logs") {
    append_log_line("refused (logs folder): " + decoded);
    return status_only(403);
  }

  if (!S_ISREG(found->file.info.st_mode)) {
    append_log_line(fmt::format("open failed for {}: not a regular file", decoded));
    return status_only(500);
  }
  auto total = static_cast<std::uint64_t>(found->file.info.st_size);
  bool from_app_origin = sender == RequestOrigin::AppPage;

  auto range_value = request.header("Range");
  if (range_value && visible_ascii(*range_value)) {
    auto range = parse_range_header(*range_value, total);
    if (!range) return SchemeResponse{416, {{"Content-Range", fmt::format("bytes */{}", total)}}, {}};
    auto [start, end] = *range;
    end = std::min(end, start + kMaxTwfileRangeBytes - 1);
    auto bytes = read_at(fd, start, end - start + 1);
    if (!bytes) return status_only(500);
    SchemeResponse r = success(from_app_origin, path);
    r.status = 206;
    r.headers.emplace_back("Content-Range", fmt::format("bytes {}-{}/{}", start, end, total));
    r.headers.emplace_back("Content-Length", std::to_string(bytes->size()));
    r.body = std::move(*bytes);
    return r;
  }

  SchemeResponse r = success(from_app_origin, path);
  if (total > kTwfileStreamAbove) {
    r.headers.emplace_back("Content-Length", std::to_string(total));
    r.body = StreamedFile(file.release(), total);
    return r;
  }
  auto bytes = read_at(fd, 0, total);
  if (!bytes) return status_only(500);
  r.headers.emplace_back("Content-Length", std::to_string(bytes->size()));
  r.body = std::move(*bytes);
  return r;
}

}  // namespace

SchemeResponse handle_twfile_request(bool from_main_window, const SchemeRequest& request) {
  SchemeResponse r = answer_twfile_request(from_main_window, request);
  // A file of the data folder is never a document with the app's rights, nor sniffed into another type.
  HeaderList safety{{"Content-Security-Policy", "sandbox"}, {"X-Content-Type-Options", "nosniff"}};
  r.headers.insert(r.headers.begin(), safety.begin(), safety.end());
  return r;
}

void serve_twfile_request(SchemeRequest request, SchemeResponder respond) {
  bool from_main = request.webview == "main";
  spawn_blocking([from_main, request = std::move(request), respond = std::move(respond)] {
    respond(handle_twfile_request(from_main, request));
  });
}

}  // namespace tw
