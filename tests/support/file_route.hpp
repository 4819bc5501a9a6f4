#pragma once
// A storage file for the fake service: answers Range requests as a file server does (206 with
// Content-Range and the exact length, ETag, 416 outside the file), with faults a test can switch on.
//
//   auto file = std::make_shared<FileRoute>(bytes);
//   svc.on("GET", "/storage/book.pdf", serve_file(file));
//   file->faults.ignore_range = true;   // from now on the whole file answers 200
#include <memory>
#include <optional>
#include <string>

#include "support/fake_service.hpp"

namespace tw::test {

struct FileFaults {
  bool ignore_range = false;       // 200 with the whole file, Range ignored
  bool unknown_total = false;      // Content-Range "bytes A-B/*"
  bool no_length = false;          // a 200 sent chunked, without Content-Length
  int length_error = 0;            // a 206 body with this many bytes more (or fewer, when negative)
  std::optional<int> status{};     // this status with an empty body instead of the file
  std::optional<std::size_t> cut_off{};  // the connection closes after this many body bytes
};

class FileRoute {
 public:
  explicit FileRoute(std::string content, std::string etag = "\"v1\"");
  // Replaces the file (a changed file also gets the entity tag `etag`).
  void replace(std::string content, std::string etag);
  Reply answer(const Recorded& request);

  FileFaults faults;

 private:
  std::mutex mutex_;
  std::shared_ptr<const std::string> content_;  // shared with the replies still being sent
  std::string etag_;
};

// The route's handler; it keeps the file alive.
Handler serve_file(std::shared_ptr<FileRoute> file);

}  // namespace tw::test
