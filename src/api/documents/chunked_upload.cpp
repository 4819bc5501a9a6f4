/*
 * Uploads a document through the service in three stages: a POST opens the upload and yields its
 * id, one PUT per part carries the bytes, and a final POST completes it. Each stage goes through
 * with_retries, and the first one to run out of attempts ends the upload. Once an upload id is
 * known, such a failure also sends a DELETE to withdraw the upload, while the caller still gets
 * the original error. Parts go out one after another, in order.
 */
#include "api/documents/chunked_upload.hpp"

#include <functional>
#include <thread>

#include "api/documents/upload_timing.hpp"
#include "core/encoding.hpp"
#include "json/json.hpp"
#include "net/error_text.hpp"
#include "net/request.hpp"
#include "net/tokens.hpp"

namespace tw::documents {
namespace {

// Up to three attempts, each after its wait; the last attempt's outcome stands.
template <class T>
Result<T> with_retries(const std::function<Result<T>()>& attempt) {
  // This empty error stands only if there are no delays at all. The first attempt waits for its
  // delay too, and an error of any kind is tried again.
  Result<T> outcome = fail(std::string());
  for (auto delay : upload_timing().retry_delays) {
    std::this_thread::sleep_for(delay);
    outcome = attempt();
    if (outcome) break;
  }
  return outcome;
}

// A missing, zero, negative or non-integer `partBytes` gives the default. Zero has to be ruled
// out, or the part loop in api_upload_chunks would never advance.
std::uint64_t part_size_of(const nlohmann::json& start) {
  auto it = start.find("partBytes");
  if (it == start.end()) return kDefaultPartBytes;
  if (it->is_number_unsigned() && it->get<std::uint64_t>() > 0) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() > 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return kDefaultPartBytes;
}

// One request of a part on the timed client: the service's fixed headers and the token added by hand,
// a fresh body from the part's start each time.
net::Transport<net::HttpResponse> build_chunk_request(std::string_view method, const std::string& url,
                                                      std::uint32_t timeout_s, std::string_view content_type,
                                                      const std::function<net::StreamedBody()>& body,
                                                      const std::optional<std::string>& access_token) {
  if (auto secure = net::check_secure_url(url); !secure)
    return std::unexpected(net::TransportError{net::TransportError::Kind::Other, secure.error()});
  net::HttpRequest request{.method = std::string(method),
                           .url = url,
                           .headers = net::api_headers(content_type, access_token),
                           .body = std::nullopt,
                           .timeout = net::request_timeout(timeout_s),
                           .streamed_body = body()};
  return net::http_client_timed().send(request);
}

// One attempt at a part, with the one refresh and resend on 401 inside it.
Status send_part(const std::string& path, const UploadData& data, std::uint64_t start, std::uint64_t end) {
  auto base = net::api_base_url();
  if (!base) return fail(std::move(base.error()));
  const std::string url = *base + path;
  // Each call asks for the current token and a new body, so a resend carries the refreshed session
  // and starts again at the part's first byte.
  auto send = [&] {
    return build_chunk_request("PUT", url, part_timeout_s(end - start), "application/octet-stream",
                               [&] { return upload_body(data, start, end); }, net::access_token());
  };
  auto reply = send();
  if (!reply) return fail(net::network_error_text(reply.error()));
  // A second 401 is not refreshed again here; it goes on to the status check below.
  if (reply->status() == 401 && net::refresh_session()) {
    reply = send();
    if (!reply) return fail(net::network_error_text(reply.error()));
  }
  // A body that cannot be read becomes empty text, and the status check still runs.
  auto body = reply->read_body();
  auto checked = net::check_api_response(reply->status(), body ? net::utf8_lossy(*body) : std::string());
  if (!checked) return fail(std::move(checked.error()));
  return {};
}

Status send_checked(std::string_view method, const std::string& path) {
  auto answer = net::api_send(method, path, nullptr, true);
  if (!answer) return fail(std::move(answer.error()));
  auto checked = net::check_api_response(answer->status, answer->body);
  if (!checked) return fail(std::move(checked.error()));
  return {};
}

}  // namespace

Status api_upload_chunks(std::string_view doc_id, const UploadData& data) {
  const std::string documents = "/documents/" + percent_encode(doc_id) + "/chunks";
  auto start = with_retries<nlohmann::json>([&] { return net::api_request_json("POST", documents, nullptr, true); });
  if (!start) return fail(std::move(start.error()));
  auto upload_id = start->is_object() ? start->find("uploadId") : start->end();
  if (!start->is_object() || upload_id == start->end() || !upload_id->is_string() || upload_id->get<std::string>().empty())
    return fail("chunked upload: no upload id");
  const std::uint64_t part_size = part_size_of(*start);
  const std::string query = "?uploadId=" + percent_encode(upload_id->get<std::string>());

  auto sent = [&]() -> Status {
    const std::uint64_t total = data->size();
    for (std::uint64_t k = 1, begin = 0, end = 0; begin < total; ++k, begin = end) {
      // Comparing what is left with the part size keeps `end` from passing the total. With
      // 20,000,000 bytes and the default size, the parts end at 8,388,608, 16,777,216 and
      // 20,000,000, the last one holding 3,222,784 bytes. Empty data skips the loop and goes
      // straight to completion.
      end = total - begin <= part_size ? total : begin + part_size;
      const std::string path = documents + "/" + std::to_string(k) + query;
      auto part = with_retries<void>([&] { return send_part(path, data, begin, end); });
      if (!part) return part;
    }
    return with_retries<void>([&] { return send_checked("POST", documents + "/complete" + query); });
  }();
  if (sent) return {};
  (void)net::api_send("DELETE", documents + query, nullptr, true);  // withdraw; its outcome changes nothing
  return sent;
}

}  // namespace tw::documents
