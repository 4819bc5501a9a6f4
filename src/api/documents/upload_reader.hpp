#pragma once
// The body of an upload: one range of the decoded file, handed to the HTTP client piece by piece with
// `upload-progress` events {sent, total}, and the watch a direct upload's waiting loop keeps on it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/result.hpp"
#include "net/http_client.hpp"

namespace tw::documents {

// The decoded file, shared by the direct upload, every part and every retry; never copied.
using UploadData = std::shared_ptr<const std::vector<unsigned char>>;

// Shared by the direct upload's reader (which stamps every read) and the loop that waits for it.
struct UploadWatch {
  std::chrono::steady_clock::time_point started_at = std::chrono::steady_clock::now();
  std::atomic<std::uint64_t> last_read_ms{0};  // from started_at to the latest read call
  std::atomic<bool> abandoned{false};          // set once when the waiting loop gives the upload up

  // Whole milliseconds from started_at to now (0 if the clock reads earlier).
  std::uint64_t elapsed_ms() const;
};

// An event at most once per this many bytes handed out, plus one at the end of the range.
inline constexpr std::uint64_t kProgressStepBytes = 65'536;

class UploadProgressReader {
 public:
  UploadProgressReader(UploadData data, std::uint64_t position, std::uint64_t limit,
                       std::shared_ptr<UploadWatch> watch = nullptr);
  // Copies the next bytes of the range (0 once it is used up); fails with "upload abandoned" once the
  // watch was given up, copying and emitting nothing.
  Result<std::size_t> read(std::span<char> into);
  // Back to the range's start, for a request sent again.
  void rewind();

 private:
  UploadData data_;
  std::uint64_t start_, position_, limit_, last_emitted_;
  std::shared_ptr<UploadWatch> watch_;
};

// A reader over bytes [start, end) of `data` as a request body of that declared length.
net::StreamedBody upload_body(const UploadData& data, std::uint64_t start, std::uint64_t end,
                              std::shared_ptr<UploadWatch> watch = nullptr);

}  // namespace tw::documents
