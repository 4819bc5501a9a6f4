/*
 * Sends file bytes to a storage address and falls back to the chunked upload when that fails. The
 * direct upload runs on its own thread while the calling thread polls for its result; the two
 * share an UploadWatch, in which the reader stamps its reads and the poller sets the abandoned
 * flag. The request, its body and the watch are held by shared or moved ownership, so the thread
 * can outlast the call that started it.
 */
#include "api/documents/storage_upload.hpp"

#include <cstdio>
#include <future>

#include "api/documents/chunked_upload.hpp"
#include "api/documents/upload_timing.hpp"
#include "api/kit/row.hpp"
#include "core/encoding.hpp"
#include "core/host.hpp"
#include "core/runtime.hpp"
#include "json/json.hpp"
#include "net/request.hpp"

namespace tw::documents {
namespace {

constexpr api::Row kPutUploadArgs{
    .name = "put_upload",
    .args = {api::text("url"), api::text("method"), api::text_map("headers"), api::text("data"), api::opt_text("docId")}};

std::string ascii_upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return text;
}

// Runs the direct upload on a thread of its own (a blocking-pool job, so tools wait for it at exit)
// and answers the channel its one result arrives on.
std::future<Status> start_direct_upload(net::HttpRequest request) {
  // If the job ends without setting a value, destroying the last reference to the promise leaves a
  // broken-promise error in the future, which await_direct_upload turns into a failure. A future
  // taken from a promise does not block when destroyed, so a stalled upload can be left behind at
  // once.
  auto result = std::make_shared<std::promise<Status>>();
  auto future = result->get_future();
  spawn_blocking([request = std::move(request), result] { result->set_value(send_storage_upload(request)); });
  return future;
}

// Waits for the direct upload, giving it up once the client has not asked for body bytes for longer
// than the stall limit.
Status await_direct_upload(std::future<Status>& result, UploadWatch& watch) {
  const auto timing = upload_timing();
  const auto limit_ms = static_cast<std::uint64_t>(timing.stall_limit.count());
  for (;;) {
    if (result.wait_for(timing.stall_poll) == std::future_status::ready) {
      try {
        return result.get();
      } catch (const std::future_error&) {  // the thread ended without sending its result
        return fail("storage upload ended without a result");
      }
    }
    // With the default timing and a last read at 12,000 ms, a check at 55,000 sees 43,000 ms idle
    // and goes on; one at 60,000 sees 48,000 and gives up. Waiting for the answer after the last
    // byte counts as idle too.
    if (!is_stalled(watch.elapsed_ms(), watch.last_read_ms.load(), limit_ms)) continue;
    // Makes the reader's later reads fail, which stops the old upload from taking more bytes or
    // sending progress events beside the chunked one.
    watch.abandoned.store(true);
    return fail("storage upload stalled");
  }
}

}  // namespace

bool is_stalled(std::uint64_t elapsed_ms, std::uint64_t last_read_ms, std::uint64_t limit_ms) {
  // The first comparison guards the unsigned subtraction: a read stamped just after the clock was
  // taken, say 101 against 100, would otherwise wrap to a huge idle time.
  return elapsed_ms > last_read_ms && elapsed_ms - last_read_ms > limit_ms;
}

Result<UploadData> decode_upload_data(std::string_view base64) {
  auto decoded = base64_decode_strict(base64);
  if (!decoded) return fail(std::move(decoded.error()));
  return std::make_shared<const std::vector<unsigned char>>(std::move(*decoded));
}

Status send_storage_upload(const net::HttpRequest& request) {
  auto reply = net::http_client().send(request);
  if (!reply) return fail(std::move(reply.error().description));
  if (reply->status() < 200 || reply->status() > 299)
    return fail("storage upload failed (" + std::to_string(reply->status()) + ")");
  return {};
}

Status upload_document(StorageTarget target, const UploadData& data, const std::optional<std::string>& doc_id) {
  auto watch = std::make_shared<UploadWatch>();
  const std::uint64_t size = data->size();
  net::HttpRequest request{.method = std::move(target.method),
                           .url = std::move(target.url),
                           .headers = std::move(target.headers),
                           .body = std::nullopt,
                           .timeout = net::request_timeout(direct_upload_timeout_s(size)),
                           .streamed_body = upload_body(data, 0, size, watch)};
  auto result = start_direct_upload(std::move(request));
  auto direct = await_direct_upload(result, *watch);
  // Success returns here as well. Without a document id, or with no bytes to cut into pieces, the
  // direct upload's error is the final answer.
  if (direct || !doc_id || doc_id->empty() || size == 0) return direct;
  std::fprintf(stderr, "[upload] direct upload failed (%s); sending through the API in pieces\n", direct.error().c_str());
  // The direct upload may already have reported progress, so the count is set back to zero before
  // the pieces start.
  emit("upload-progress", {{"sent", 0}, {"total", size}});
  return api_upload_chunks(*doc_id, data);
}

Result<nlohmann::json> put_upload(const Args& args) {
  auto values = api::read_row_args(kPutUploadArgs, args);
  if (!values) return fail(std::move(values.error()));
  const api::RowArgs in(args, *values);
  auto data = decode_upload_data(in.text("data"));
  if (!data) return fail(std::move(data.error()));
  StorageTarget target{in.text("url"), ascii_upper(in.text("method")), {}};
  // Checked after the upper-casing, which changes ASCII letters alone: "put" becomes "PUT", while
  // an empty method or one with a space is refused.
  if (!net::is_token(target.method)) return fail("invalid HTTP method");
  for (const auto& [name, value] : in.value("headers").items()) target.headers.emplace_back(name, value.get<std::string>());
  if (auto uploaded = upload_document(std::move(target), *data, in.opt_text("docId")); !uploaded)
    return fail(std::move(uploaded.error()));
  return nullptr;
}

}  // namespace tw::documents
