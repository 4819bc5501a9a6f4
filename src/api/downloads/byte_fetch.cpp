#include "api/downloads/byte_fetch.hpp"

#include <span>

#include "api/downloads/download_file.hpp"
#include "core/allocation_failure.hpp"
#include "core/encoding.hpp"

namespace tw::downloads {

Result<std::string> fetch_bytes(std::string_view url) {
  auto reply = fetch_storage(url, std::chrono::seconds(120), "fetch failed");
  if (!reply) return fail(std::move(reply.error()));
  // A body is held whole in memory, so it is capped as every whole-body read is, and memory that
  // cannot be had for it or its text is "out of memory".
  return answer_allocation_failure([&]() -> Result<std::string> {
    auto body = reply->read_body(kMaxBodyInMemoryBytes);
    if (!body) return fail(std::move(body.error().description));
    return base64_encode(std::span(reinterpret_cast<const unsigned char*>(body->data()), body->size()));
  });
}

}  // namespace tw::downloads
