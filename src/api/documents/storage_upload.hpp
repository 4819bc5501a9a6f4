#pragma once
// Sending a file's bytes straight to a storage address: the direct upload of a created document (with
// its stall watch and the chunked fallback through the service) and the shared pieces the textbook
// upload uses too.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/documents/upload_reader.hpp"
#include "core/args.hpp"
#include "core/result.hpp"
#include "net/http_client.hpp"

namespace tw::documents {

// Standard padded base64 decoded once into the shared buffer; the decoder's texts on failure.
Result<UploadData> decode_upload_data(std::string_view base64);

// Sends a storage request and waits for its status: a 2xx is success, any other status
// "storage upload failed (STATUS)" (the body unread), a failed send the HTTP client's description.
Status send_storage_upload(const net::HttpRequest& request);

// Whether a direct upload counts as stalled: idle (elapsed minus the last read) for longer than the
// limit; exactly the limit, or a last read the clock puts after now, is not a stall.
bool is_stalled(std::uint64_t elapsed_ms, std::uint64_t last_read_ms, std::uint64_t limit_ms);

// Where and how the direct upload goes: the upload descriptor's address, method and headers.
struct StorageTarget {
  std::string url;
  std::string method;  // an HTTP token, upper case
  std::vector<net::Header> headers;
};

// The direct upload of `data` with its stall watch; when it fails and `doc_id` is not empty (and the
// data is not), the chunked upload through the service instead, announced on standard error.
Status upload_document(StorageTarget target, const UploadData& data, const std::optional<std::string>& doc_id);

// put_upload {url, method, headers, data, docId?}: null, or the error text.
Result<nlohmann::json> put_upload(const Args& args);

}  // namespace tw::documents
