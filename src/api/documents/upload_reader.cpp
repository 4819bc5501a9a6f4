/*
 * Feeds a range of the shared in-memory file to the HTTP client and reports progress as it goes.
 * upload_body wraps one reader in two closures, so a rewind moves the same position that the next
 * read starts from.
 */
#include "api/documents/upload_reader.hpp"

#include <algorithm>
#include <cstring>

#include "core/host.hpp"
#include "json/json.hpp"

namespace tw::documents {

std::uint64_t UploadWatch::elapsed_ms() const {
  auto elapsed = std::chrono::steady_clock::now() - started_at;
  if (elapsed.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

UploadProgressReader::UploadProgressReader(UploadData data, std::uint64_t position, std::uint64_t limit,
                                           std::shared_ptr<UploadWatch> watch)
    : data_(std::move(data)),
      start_(position),
      position_(position),
      limit_(std::min<std::uint64_t>(limit, data_->size())),
      last_emitted_(position),
      watch_(std::move(watch)) {}

Result<std::size_t> UploadProgressReader::read(std::span<char> into) {
  if (watch_) {
    if (watch_->abandoned.load()) return fail("upload abandoned");
    // Stamped on the call, before any copying, so a read that finds the range used up also counts
    // as a sign of life.
    watch_->last_read_ms.store(watch_->elapsed_ms());
  }
  std::size_t n = position_ >= limit_ ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), limit_ - position_));
  if (n) std::memcpy(into.data(), data_->data() + position_, n);
  position_ += n;
  // With reads of 16,384 bytes over a range of 100,000 from 0, events come at 65,536 and at
  // 100,000. The test on n keeps further reads at the end from repeating the last event.
  if (position_ - last_emitted_ > kProgressStepBytes - 1 || (n != 0 && position_ == limit_)) {
    last_emitted_ = position_;
    // `sent` is a position in the whole file, so a range that starts later counts on from its
    // start.
    emit("upload-progress", {{"sent", position_}, {"total", data_->size()}});
  }
  return n;
}

void UploadProgressReader::rewind() {
  position_ = start_;
  last_emitted_ = start_;
}

net::StreamedBody upload_body(const UploadData& data, std::uint64_t start, std::uint64_t end,
                              std::shared_ptr<UploadWatch> watch) {
  auto reader = std::make_shared<UploadProgressReader>(data, start, end, std::move(watch));
  return {[reader](std::span<char> into) { return reader->read(into); }, end - start, [reader] {
            reader->rewind();
            return true;
          }};
}

}  // namespace tw::documents
