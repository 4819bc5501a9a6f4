/*
 * Decodes a textbook from base64 and sends it to the given address in a single PUT, on the calling
 * thread. It shares the decoder, the streaming body and the status check with the direct document
 * upload, but has no fallback.
 */
#include "api/documents/textbook_upload.hpp"

#include "api/documents/storage_upload.hpp"
#include "api/kit/row.hpp"
#include "json/json.hpp"
#include "net/request.hpp"

namespace tw::documents {
namespace {

constexpr api::Row kTextbookPutArgs{.name = "textbook_put", .args = {api::text("uploadUrl"), api::text("dataBase64")}};
constexpr std::uint32_t kTextbookPutTimeoutS = 600;

}  // namespace

Result<nlohmann::json> textbook_put(const Args& args) {
  auto values = api::read_row_args(kTextbookPutArgs, args);
  if (!values) return fail(std::move(values.error()));
  const api::RowArgs in(args, *values);
  auto data = decode_upload_data(in.text("dataBase64"));
  if (!data) return fail(std::move(data.error()));
  // No watch is passed to upload_body, so nothing looks for stalls and the fixed time-out is the
  // limit set here. Progress events are still sent, since the reader emits them with or without a
  // watch.
  net::HttpRequest request{.method = "PUT",
                           .url = in.text("uploadUrl"),
                           .headers = {{"Content-Type", "application/pdf"}},
                           .body = std::nullopt,
                           .timeout = net::request_timeout(kTextbookPutTimeoutS),
                           .streamed_body = upload_body(*data, 0, (*data)->size())};
  if (auto sent = send_storage_upload(request); !sent) return fail(std::move(sent.error()));
  return nullptr;
}

}  // namespace tw::documents
