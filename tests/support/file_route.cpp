/*
 * Answers requests for an in-memory file, whole with 200 or as one byte range with 206, and bends
 * the reply by the faults switched on. The handler from serve_file passes each request to answer,
 * which settles a forced status first, then whether the range counts, then the range itself. Slice
 * replies share the content string instead of copying it, and the mutex keeps content and tag
 * changing together.
 */
#include "support/file_route.hpp"

#include <charconv>

namespace tw::test {
namespace {

// "bytes=A-B" or "bytes=A-" over a file of `size` bytes; none when it cannot be read.
std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_range(std::string_view value, std::uint64_t size) {
  if (!value.starts_with("bytes=")) return std::nullopt;
  value.remove_prefix(6);
  auto dash = value.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::uint64_t first = 0, last = size ? size - 1 : 0;
  auto a = value.substr(0, dash), b = value.substr(dash + 1);
  if (std::from_chars(a.data(), a.data() + a.size(), first).ec != std::errc()) return std::nullopt;
  if (!b.empty() && std::from_chars(b.data(), b.data() + b.size(), last).ec != std::errc()) return std::nullopt;
  // The end is clamped to the file: over 10 bytes, "bytes=2-99" gives 2 to 9 and "bytes=5-" gives
  // 5 to 9.
  return std::pair{first, std::min(last, size ? size - 1 : 0)};
}

}  // namespace

FileRoute::FileRoute(std::string content, std::string etag)
    : content_(std::make_shared<const std::string>(std::move(content))), etag_(std::move(etag)) {}

void FileRoute::replace(std::string content, std::string etag) {
  std::lock_guard lock(mutex_);
  // A new string, not an edit of the old one: replies already made keep the bytes they were cut
  // from.
  content_ = std::make_shared<const std::string>(std::move(content));
  etag_ = std::move(etag);
}

Reply FileRoute::answer(const Recorded& request) {
  std::lock_guard lock(mutex_);
  if (faults.status) return Reply::empty(*faults.status);
  auto finish = [&](Reply reply) {
    if (!etag_.empty()) reply.headers.emplace_back("ETag", etag_);
    if (faults.cut_off) reply.cut_off = faults.cut_off;
    return reply;
  };
  auto whole = [&] {
    if (faults.no_length) return finish(Reply::chunked({*content_}, {}, "application/pdf"));
    return finish(Reply::slice(200, content_, 0, content_->size(), "application/pdf"));
  };
  auto range_header = request.header("Range");
  if (!range_header || faults.ignore_range) return whole();
  // A changed file answers If-Range with the whole file.
  if (auto if_range = request.header("If-Range"); if_range && *if_range != etag_) return whole();
  auto range = parse_range(*range_header, content_->size());
  // An empty file refuses every range, since even a first byte of 0 is not below its size.
  if (!range || range->first >= content_->size()) {
    Reply refused = Reply::empty(416);
    refused.headers.emplace_back("Content-Range", "bytes */" + std::to_string(content_->size()));
    return finish(std::move(refused));
  }
  auto [first, last] = *range;
  Reply reply = Reply::slice(206, content_, first, last - first + 1, "application/pdf");
  // The shared slice is read-only, so the body is copied and resized, down to empty at the least.
  // The whole reply is replaced here, so Content-Range must be added afterwards.
  if (faults.length_error != 0) {
    std::string body(reply.body_bytes());
    if (faults.length_error > 0) body += std::string(static_cast<std::size_t>(faults.length_error), 'x');
    if (faults.length_error < 0) body.resize(body.size() - std::min<std::size_t>(body.size(), -faults.length_error));
    reply = Reply::text(206, std::move(body), "application/pdf");
  }
  std::string total = faults.unknown_total ? "*" : std::to_string(content_->size());
  reply.headers.emplace_back("Content-Range",
                             "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + total);
  return finish(std::move(reply));
}

Handler serve_file(std::shared_ptr<FileRoute> file) {
  return [file = std::move(file)](const Recorded& request) { return file->answer(request); };
}

}  // namespace tw::test
