// One HTTP transfer under way (libcurl's callbacks, driving it, its errors) and the answer read from it.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "core/allocation_failure.hpp"
#include "net/http_client.hpp"
#include "net/http_transfer.hpp"

namespace tw::net {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The most body buffer an idle handle keeps for its next transfer; what one pass of the transfer
// reads while the headers are awaited (up to about 1.6 MB) fits.
constexpr std::size_t kKeptBodyBufferBytes = std::size_t{4} << 20;

std::string_view trim_line(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// Failures before the answer's headers that are not about the network but about the request itself.
bool is_request_fault(CURLcode code) {
  switch (code) {
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_NOT_BUILT_IN:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_OUT_OF_MEMORY:
    case CURLE_TOO_MANY_REDIRECTS:
      return true;
    default:
      return false;
  }
}

TransportError out_of_memory() { return {TransportError::Kind::Other, kOutOfMemory}; }

// libcurl is C: no exception may cross it. Inside answer_allocation_failure a failed allocation in a
// callback throws; it stops the transfer (the callback answers `stop`) with "out of memory" instead.
template <class Callback>
auto stopping_on_allocation_failure(Transfer& t, decltype(std::declval<Callback>()()) stop, Callback callback) {
  try {
    return callback();
  } catch (const std::bad_alloc&) {
    t.callback_error = kOutOfMemory;
    return stop;
  }
}

// The transfer's result, or "out of memory" when the memory for the body cannot be had.
template <class T, class Work>
Transport<T> answering_allocation_failure(Work&& work) {
  return answer_allocation_failure(work, [] { return Transport<T>(std::unexpected(out_of_memory())); });
}

}  // namespace

Transfer::~Transfer() {
  if (handles.easy) {
    curl_multi_remove_handle(handles.multi, handles.easy);
    pending.clear();
    if (pending.capacity() <= kKeptBodyBufferBytes) handles.body_buffer = std::move(pending);
    pool->release(std::move(handles));
  }
  curl_slist_free_all(header_list);
}

size_t Transfer::on_header(char* data, size_t size, size_t count, void* self) {
  auto& t = *static_cast<Transfer*>(self);
  return stopping_on_allocation_failure(t, size_t{0}, [&]() -> size_t {
    std::string_view line(data, size * count);
    if (t.headers_done) return line.size();  // trailers
    if (line.starts_with("HTTP/")) {
      t.headers.clear();
    } else if (trim_line(line).empty()) {
      curl_easy_getinfo(t.handles.easy, CURLINFO_RESPONSE_CODE, &t.status);
      bool redirect = is_followed_redirect(t.status, t.headers);
      if (redirect && !is_secure_redirect(t.handles.easy, *first_header(t.headers, "location"))) {
        t.refused_redirect = true;
        return 0;  // ends the transfer before the redirect is followed
      }
      if (t.status >= 200 && !redirect) t.headers_done = true;
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      t.headers.emplace_back(std::string(trim_line(line.substr(0, colon))), std::string(trim_line(line.substr(colon + 1))));
    }
    return line.size();
  });
}

size_t Transfer::on_body(char* data, size_t size, size_t count, void* self) {
  auto& t = *static_cast<Transfer*>(self);
  return stopping_on_allocation_failure(t, size_t{0}, [&]() -> size_t {
    t.headers_done = true;
    t.received = true;
    if (!t.sink) {
      t.pending.append(data, size * count);
      return size * count;
    }
    if (auto taken = (*t.sink)(std::string_view(data, size * count)); !taken) {
      t.callback_error = std::move(taken.error());
      return 0;  // ends the transfer with a write error
    }
    return size * count;
  });
}

size_t Transfer::on_read(char* data, size_t size, size_t count, void* self) {
  auto& t = *static_cast<Transfer*>(self);
  return stopping_on_allocation_failure(t, size_t{CURL_READFUNC_ABORT}, [&]() -> size_t {
    auto copied = t.body_reader(std::span<char>(data, size * count));
    if (copied) return *copied;
    t.callback_error = std::move(copied.error());
    return CURL_READFUNC_ABORT;
  });
}

int Transfer::on_seek(void* self, curl_off_t offset, int origin) {
  auto& t = *static_cast<Transfer*>(self);
  return stopping_on_allocation_failure(t, int{CURL_SEEKFUNC_CANTSEEK}, [&]() -> int {
    if (offset != 0 || origin != SEEK_SET || !t.body_rewind || !t.body_rewind()) return CURL_SEEKFUNC_CANTSEEK;
    return CURL_SEEKFUNC_OK;
  });
}

TransportError Transfer::error_of(CURLcode code) const {
  using K = TransportError::Kind;
  if (!callback_error.empty()) return {K::Other, callback_error};
  if (refused_redirect) return {K::Other, "refused to follow a redirect to a URL that is not https"};
  std::string text = error_buffer[0] ? std::string(error_buffer) : std::string(curl_easy_strerror(code));
  switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
      return {K::Connect, text};
    case CURLE_OPERATION_TIMEDOUT:
      return {K::Timeout, text};
    default:
      if (!headers_done && !is_request_fault(code)) return {K::Send, text};
      return {K::Other, text};
  }
}

template <class Ready>
Transport<void> Transfer::drive(Ready ready) {
  for (;;) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(handles.multi, &running);
    if (mc != CURLM_OK) return std::unexpected(TransportError{TransportError::Kind::Other, curl_multi_strerror(mc)});
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(handles.multi, &left)) {
      if (msg->msg == CURLMSG_DONE) {
        done = true;
        result = msg->data.result;
      }
    }
    if (ready() || done) return {};
    auto now = Clock::now();
    if (now >= deadline) return std::unexpected(TransportError{TransportError::Kind::Timeout, "operation timed out"});
    auto wait = std::chrono::duration_cast<milliseconds>(deadline - now).count();
    curl_multi_poll(handles.multi, nullptr, 0, static_cast<int>(std::clamp<long long>(wait, 1, 1000)), nullptr);
  }
}

Transport<void> Transfer::await_headers() {
  auto driven = drive([&] { return headers_done; });
  if (!driven) return driven;
  // A transfer that failed after its headers arrived still has an answer; the body reports the failure.
  if (done && result != CURLE_OK && !headers_done) return std::unexpected(error_of(result));
  if (!status) curl_easy_getinfo(handles.easy, CURLINFO_RESPONSE_CODE, &status);
  headers_done = true;
  if (!whole_transfer_deadline) deadline = Clock::now() + timeout;  // the body gets a fresh period
  return {};
}

Transport<void> Transfer::await_piece() {
  if (timeout_per_read) deadline = Clock::now() + timeout;
  received = false;
  return drive([&] { return received; });
}

Transport<std::string> Transfer::next_chunk() {
  if (pending.empty() && !done) {
    auto driven = await_piece();
    if (!driven) return std::unexpected(driven.error());
  }
  if (!pending.empty()) {
    std::string piece(pending);  // one allocation of the piece's size
    pending.clear();
    // `pending` keeps the room of a usual pass, not what one pass of a flooding peer took (up to about
    // 1.6 MB): a reader waiting for room would keep that beside every piece it is handed.
    if (pending.capacity() > kMaxKeptPieceBytes) std::string().swap(pending);
    return piece;
  }
  if (result != CURLE_OK) return std::unexpected(error_of(result));
  return std::string();
}

Transport<void> Transfer::each_piece(const BodySink& to) {
  if (!pending.empty()) {
    auto taken = to(pending);
    pending.clear();
    if (!taken) return std::unexpected(TransportError{TransportError::Kind::Other, std::move(taken.error())});
  }
  sink = &to;
  while (!done) {
    auto driven = await_piece();
    if (!driven) {
      sink = nullptr;
      return driven;
    }
  }
  sink = nullptr;
  if (result != CURLE_OK) return std::unexpected(error_of(result));
  return {};
}

HttpResponse::HttpResponse(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&&) noexcept = default;
HttpResponse::~HttpResponse() = default;

std::uint16_t HttpResponse::status() const { return static_cast<std::uint16_t>(transfer_->status); }
const std::vector<Header>& HttpResponse::headers() const { return transfer_->headers; }

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  auto value = first_header(transfer_->headers, name);
  return value ? std::optional<std::string>(*value) : std::nullopt;
}

std::optional<std::uint64_t> HttpResponse::announced_length() const {
  curl_off_t announced = -1;
  curl_easy_getinfo(transfer_->handles.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
  if (announced < 0) return std::nullopt;
  return static_cast<std::uint64_t>(announced);
}

std::size_t HttpResponse::held_bytes() const { return transfer_->pending.capacity(); }

Transport<std::string> HttpResponse::read_chunk() {
  return answering_allocation_failure<std::string>([&] { return transfer_->next_chunk(); });
}

Transport<void> HttpResponse::read_each(const BodySink& sink) { return transfer_->each_piece(sink); }

Transport<std::string> HttpResponse::read_body(std::size_t max_bytes) {
  return answering_allocation_failure<std::string>([&]() -> Transport<std::string> {
    std::string too_large = "the answer's body is larger than " + std::to_string(max_bytes) + " bytes";
    auto announced = announced_length();
    if (announced && *announced > max_bytes) return std::unexpected(TransportError{TransportError::Kind::Other, too_large});
    std::string body;
    if (announced) body.reserve(std::min<std::uint64_t>(*announced, kMaxBodyInMemoryBytes));
    auto read = read_each([&](std::string_view piece) -> Status {
      if (piece.size() > max_bytes - body.size()) return fail(too_large);
      body.append(piece);
      return {};
    });
    if (!read) return std::unexpected(std::move(read.error()));
    return body;
  });
}

}  // namespace tw::net
