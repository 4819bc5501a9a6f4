/*
 * Backs the request and response types that scheme handlers share: header lookup, ownership of a
 * streamed file's descriptor, and cutting a URI into path and query. The path and query come back
 * as views into the caller's string, so that string must outlive them.
 */
#include "shell/scheme.hpp"

#include <strings.h>
#include <unistd.h>

namespace tw {
namespace {

// Names match without regard to case; for a repeated header the first one in list order wins.
std::optional<std::string> find_header(const HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers)
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) return value;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> SchemeRequest::header(std::string_view name) const { return find_header(headers, name); }
std::optional<std::string> SchemeResponse::header(std::string_view name) const { return find_header(headers, name); }

StreamedFile& StreamedFile::operator=(StreamedFile&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far is closed before it is overwritten, or it would leak.
    if (fd_ >= 0) ::close(fd_);
    // Leaves -1 in `other`, so that its destructor does not close the descriptor a second time.
    fd_ = std::exchange(other.fd_, -1);
    length_ = other.length_;
  }
  return *this;
}

StreamedFile::~StreamedFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::string_view scheme_uri_path(std::string_view uri) {
  auto scheme_end = uri.find("://");
  std::string_view rest = scheme_end == std::string_view::npos ? uri : uri.substr(scheme_end + 3);
  auto slash = rest.find('/');
  if (slash == std::string_view::npos) return {};
  rest = rest.substr(slash);
  // Without "?" or "#" the search gives npos and substr keeps the whole rest.
  return rest.substr(0, rest.find_first_of("?#"));
}

// "a?" gives an empty query, which is distinct from none.
std::optional<std::string_view> scheme_uri_query(std::string_view uri) {
  auto mark = uri.find('?');
  if (mark == std::string_view::npos) return std::nullopt;
  auto query = uri.substr(mark + 1);
  return query.substr(0, query.find('#'));
}

std::string_view reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 410: return "Gone";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    default: return "";
  }
}

}  // namespace tw
