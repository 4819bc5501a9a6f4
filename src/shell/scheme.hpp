#pragma once
// A request to one of the program's URI schemes and its response, as both hosts carry them: the host
// hands the request to the scheme's handler, which may answer later, from any thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tw {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct SchemeRequest {
  std::string uri;
  std::string webview;  // label of the requesting web view
  HeaderList headers;

  std::optional<std::string> header(std::string_view name) const;
};

// An open file whose first `length` bytes (from its current offset) are the body; closed on destruction.
class StreamedFile {
 public:
  StreamedFile(int fd, std::uint64_t length) : fd_(fd), length_(length) {}
  StreamedFile(StreamedFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)), length_(other.length_) {}
  StreamedFile& operator=(StreamedFile&& other) noexcept;
  ~StreamedFile();
  // Hands the descriptor over; the caller closes it.
  int release() { return std::exchange(fd_, -1); }
  std::uint64_t length() const { return length_; }

 private:
  int fd_;
  std::uint64_t length_;
};

struct SchemeResponse {
  int status = 200;
  HeaderList headers;  // in the order they are sent
  std::variant<std::vector<std::uint8_t>, StreamedFile> body = std::vector<std::uint8_t>();

  std::optional<std::string> header(std::string_view name) const;
};

using SchemeResponder = std::function<void(SchemeResponse)>;
using SchemeHandler = std::function<void(SchemeRequest, SchemeResponder)>;

std::string_view reason_phrase(int status);

// The path part of a scheme URI: after the authority, before any query or fragment.
std::string_view scheme_uri_path(std::string_view uri);
// The query of a scheme URI: after the first "?", before any fragment; none without a "?".
std::optional<std::string_view> scheme_uri_query(std::string_view uri);

}  // namespace tw
