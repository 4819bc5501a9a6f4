#include "net/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "core/unicode.hpp"

namespace tw::net {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr long kIdleConnectionSeconds = 90;
constexpr std::size_t kMaxIdleHandles = 16;

std::atomic<long> connect_timeout_ms{10'000};
std::atomic<long> default_timeout_override_ms{-1};

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return (x | 0x20) == (y | 0x20) || x == y;
  });
}

std::string_view trim_line(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

bool is_followed_redirect(long status, const std::vector<Header>& headers) {
  if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308) return false;
  return std::any_of(headers.begin(), headers.end(), [](const Header& h) { return equal_ignoring_case(h.first, "location"); });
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

}  // namespace

struct HttpClient::Pool {
  struct Handles {
    CURLM* multi;
    CURL* easy;
  };

  Handles acquire() {
    {
      std::lock_guard lock(mutex);
      if (!idle.empty()) {
        Handles h = idle.back();
        idle.pop_back();
        return h;
      }
    }
    return {curl_multi_init(), curl_easy_init()};
  }

  // The multi handle keeps the connection cache, so a returned pair keeps its idle connection.
  void release(Handles h) {
    {
      std::lock_guard lock(mutex);
      if (idle.size() < kMaxIdleHandles) {
        idle.push_back(h);
        return;
      }
    }
    curl_easy_cleanup(h.easy);
    curl_multi_cleanup(h.multi);
  }

  ~Pool() {
    for (auto h : idle) {
      curl_easy_cleanup(h.easy);
      curl_multi_cleanup(h.multi);
    }
  }

  std::mutex mutex;
  std::vector<Handles> idle;
};

struct Transfer {
  HttpClient::Pool* pool = nullptr;
  HttpClient::Pool::Handles handles{};
  curl_slist* header_list = nullptr;
  std::string request_body;
  char error_buffer[CURL_ERROR_SIZE] = {};

  std::vector<Header> headers;
  long status = 0;
  bool headers_done = false;
  std::string pending;
  bool done = false;
  CURLcode result = CURLE_OK;

  milliseconds timeout{};
  Clock::time_point deadline;

  ~Transfer() {
    if (handles.easy) {
      curl_multi_remove_handle(handles.multi, handles.easy);
      pool->release(handles);
    }
    curl_slist_free_all(header_list);
  }

  static size_t on_header(char* data, size_t size, size_t count, void* self) {
    auto& t = *static_cast<Transfer*>(self);
    std::string_view line(data, size * count);
    if (t.headers_done) return line.size();  // trailers
    if (line.starts_with("HTTP/")) {
      t.headers.clear();
    } else if (trim_line(line).empty()) {
      curl_easy_getinfo(t.handles.easy, CURLINFO_RESPONSE_CODE, &t.status);
      if (t.status >= 200 && !is_followed_redirect(t.status, t.headers)) t.headers_done = true;
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      t.headers.emplace_back(std::string(trim_line(line.substr(0, colon))), std::string(trim_line(line.substr(colon + 1))));
    }
    return line.size();
  }

  static size_t on_body(char* data, size_t size, size_t count, void* self) {
    auto& t = *static_cast<Transfer*>(self);
    t.headers_done = true;
    t.pending.append(data, size * count);
    return size * count;
  }

  TransportError error_of(CURLcode code) const {
    std::string text = error_buffer[0] ? std::string(error_buffer) : std::string(curl_easy_strerror(code));
    using K = TransportError::Kind;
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

  // Runs the transfer until `ready()` holds, the transfer ends or the deadline passes.
  template <class Ready>
  Transport<void> drive(Ready ready) {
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

  Transport<void> await_headers() {
    auto driven = drive([&] { return headers_done; });
    if (!driven) return driven;
    // A transfer that failed after its headers arrived still has an answer; the body reports the failure.
    if (done && result != CURLE_OK && !headers_done) return std::unexpected(error_of(result));
    if (!status) curl_easy_getinfo(handles.easy, CURLINFO_RESPONSE_CODE, &status);
    headers_done = true;
    deadline = Clock::now() + timeout;  // the body gets a fresh period
    return {};
  }

  Transport<std::string> next_chunk() {
    if (pending.empty() && !done) {
      auto driven = drive([&] { return !pending.empty(); });
      if (!driven) return std::unexpected(driven.error());
    }
    if (!pending.empty()) return std::exchange(pending, std::string());
    if (result != CURLE_OK) return std::unexpected(error_of(result));
    return std::string();
  }
};

HttpResponse::HttpResponse(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&&) noexcept = default;
HttpResponse::~HttpResponse() = default;

std::uint16_t HttpResponse::status() const { return static_cast<std::uint16_t>(transfer_->status); }
const std::vector<Header>& HttpResponse::headers() const { return transfer_->headers; }

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : transfer_->headers)
    if (equal_ignoring_case(key, name)) return value;
  return std::nullopt;
}

Transport<std::string> HttpResponse::read_chunk() { return transfer_->next_chunk(); }

Transport<std::string> HttpResponse::read_body() {
  std::string body;
  for (;;) {
    auto chunk = transfer_->next_chunk();
    if (!chunk) return std::unexpected(chunk.error());
    if (chunk->empty()) return body;
    body += *chunk;
  }
}

HttpClient::HttpClient(milliseconds default_timeout) : default_timeout_(default_timeout), pool_(std::make_unique<Pool>()) {
  init_curl_once();
}
HttpClient::~HttpClient() = default;

Transport<HttpResponse> HttpClient::send(const HttpRequest& request) {
  auto t = std::make_unique<Transfer>();
  t->pool = pool_.get();
  t->handles = pool_->acquire();
  CURL* easy = t->handles.easy;
  if (!easy || !t->handles.multi) {
    curl_easy_cleanup(easy);
    curl_multi_cleanup(t->handles.multi);
    t->handles = {};
    return std::unexpected(TransportError{TransportError::Kind::Other, "could not create an HTTP handle"});
  }

  long override_ms = default_timeout_override_ms.load();
  t->timeout = request.timeout ? *request.timeout : override_ms >= 0 ? milliseconds(override_ms) : default_timeout_;

  curl_easy_reset(easy);
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, connect_timeout_ms.load());
  curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN, kIdleConnectionSeconds);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t->error_buffer);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, t.get());

  for (const auto& [name, value] : request.headers)
    t->header_list = curl_slist_append(t->header_list, (name + ": " + value).c_str());
  // No "Expect: 100-continue" round trip before larger bodies.
  t->header_list = curl_slist_append(t->header_list, "Expect:");
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t->header_list);

  if (request.body) {
    t->request_body = *request.body;
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, t->request_body.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->request_body.size()));
    if (request.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "POST") {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
  } else {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  curl_multi_add_handle(t->handles.multi, easy);
  t->deadline = Clock::now() + t->timeout;
  auto headers = t->await_headers();
  if (!headers) return std::unexpected(headers.error());
  return HttpResponse(std::move(t));
}

HttpClient& http_client() {
  static auto* client = new HttpClient(std::chrono::seconds(30));  // lives until the process ends
  return *client;
}

HttpClient& http_client_timed() {
  static auto* client = new HttpClient(std::chrono::seconds(30));
  return *client;
}

void set_http_timeouts_for_test(milliseconds connect, milliseconds request) {
  connect_timeout_ms.store(static_cast<long>(connect.count()));
  default_timeout_override_ms.store(static_cast<long>(request.count()));
}

}  // namespace tw::net
