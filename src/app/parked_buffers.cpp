/*
 * Hands a byte buffer to one web view through a URL that works once. `park` stores the bytes under
 * a random token, `raster_post_script` builds the script that fetches that token's URL, and
 * `parked_buffer_response` answers the request through `take`, which removes the entry. The bytes
 * must be parked before the script runs, or its fetch gets a 404.
 */
#include "app/parked_buffers.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "core/encoding.hpp"
#include "core/wire_json.hpp"
#include "json/json.hpp"
#include "shell/local_origin.hpp"

namespace tw {
namespace {

constexpr std::string_view kParkedBufferPrefix = "twbuf://localhost/";

Result<std::string> random_buffer_token() {
  std::array<unsigned char, 16> random{};
  std::size_t filled = 0;
  // A call may be interrupted or deliver fewer bytes than asked, so each round resumes at
  // `filled`; the 16 bytes become 32 hex digits.
  while (filled < random.size()) {
    ssize_t got = getrandom(random.data() + filled, random.size() - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(std::string("no random token: ") + std::strerror(errno));
    filled += static_cast<std::size_t>(got);
  }
  return hex_lower(random);
}

}  // namespace

Result<std::string> ParkedBuffers::park(std::string webview, std::vector<std::uint8_t> bytes) {
  auto token = random_buffer_token();
  if (!token) return token;
  parked_.insert_or_assign(*token, Parked{std::move(webview), std::move(bytes)});
  return token;
}

std::optional<std::vector<std::uint8_t>> ParkedBuffers::take(std::string_view token, std::string_view webview) {
  auto found = parked_.find(token);
  // A request from the wrong view leaves the entry in place, so its owner can still fetch it.
  if (found == parked_.end() || found->second.webview != webview) return std::nullopt;
  auto bytes = std::move(found->second.bytes);
  parked_.erase(found);
  return bytes;
}

void ParkedBuffers::drop_for(std::string_view webview) {
  std::erase_if(parked_, [&](const auto& entry) { return entry.second.webview == webview; });
}

SchemeResponse parked_buffer_response(ParkedBuffers& buffers, const SchemeRequest& request) {
  SchemeResponse response;
  // Set before the lookup so that a 404 carries them too: without the allowed origin a
  // cross-origin fetch rejects and the script never sees the status.
  response.headers = {{"Access-Control-Allow-Origin", std::string(kAppPageOrigin)},
                      {"Cache-Control", "no-store"}};
  std::string_view uri = request.uri;
  std::optional<std::vector<std::uint8_t>> bytes;
  if (uri.starts_with(kParkedBufferPrefix)) bytes = buffers.take(uri.substr(kParkedBufferPrefix.size()), request.webview);
  if (!bytes) {
    response.status = 404;
    return response;
  }
  response.headers.emplace_back("Content-Type", "application/octet-stream");
  response.body = std::move(*bytes);
  return response;
}

// The descriptor is JSON text encoded once more as a string literal, so quotes in it cannot end
// the literal; `JSON.parse` then restores the object.
std::string raster_post_script(std::string_view token, std::string_view descriptor) {
  return "(function () {\n"
         "  var descriptor = JSON.parse(" + wire_json(nlohmann::json(std::string(descriptor))) + ");\n"
         "  fetch(" + wire_json(nlohmann::json(std::string(kParkedBufferPrefix) + std::string(token))) + ").then(function (r) {\n"
         "    if (!r.ok) throw new Error('no posted buffer: ' + r.status);\n"
         "    return r.arrayBuffer();\n"
         "  }).then(function (buffer) {\n"
         "    var event = new Event('sharedbufferreceived');\n"
         "    event.additionalData = descriptor;\n"
         "    event.getBuffer = function () { return buffer; };\n"
         "    window.dispatchEvent(event);\n"
         "  });\n"
         "})();";
}

}  // namespace tw
