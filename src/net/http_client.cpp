#include "net/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

#include "core/unicode.hpp"

namespace tw::net {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr long kIdleConnectionSeconds = 90;
constexpr std::size_t kMaxIdleHandles = 16;
// The most body buffer an idle handle keeps for its next transfer; what one pass of the transfer
// reads while the headers are awaited (up to about 1.6 MB) fits.
constexpr std::size_t kKeptBodyBufferBytes = std::size_t{4} << 20;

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

bool is_loopback_host(std::string host) {
  for (char& c : host) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  if (host == "localhost" || host == "[::1]") return true;
  if (!host.starts_with("127.")) return false;
  return host.find_first_not_of("0123456789.") == std::string::npos;
}

using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

UrlHandle new_url() { return UrlHandle(curl_url(), &curl_url_cleanup); }

std::string url_part(CURLU* url, CURLUPart part) {
  char* value = nullptr;
  curl_url_get(url, part, &value, 0);
  std::string out = value ? value : "";
  curl_free(value);
  return out;
}

bool is_secure_target(CURLU* url) {
  auto scheme = url_part(url, CURLUPART_SCHEME);
  return scheme == "https" || (scheme == "http" && is_loopback_host(url_part(url, CURLUPART_HOST)));
}

// The redirect's target resolved against the address that answered, as the transfer resolves it before
// following; a target that cannot be read is not followed either.
bool is_secure_redirect(CURL* easy, std::string_view location) {
  char* current = nullptr;
  curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &current);
  auto target = new_url();
  if (!target || !current || curl_url_set(target.get(), CURLUPART_URL, current, 0) != CURLUE_OK) return false;
  std::string text(location);
  unsigned flags = CURLU_URLENCODE | CURLU_ALLOW_SPACE | CURLU_NON_SUPPORT_SCHEME;
  if (curl_url_set(target.get(), CURLUPART_URL, text.c_str(), flags) != CURLUE_OK) return false;
  return is_secure_target(target.get());
}

std::optional<std::string_view> first_header(const std::vector<Header>& headers, std::string_view name) {
  for (const auto& [key, value] : headers)
    if (equal_ignoring_case(key, name)) return value;
  return std::nullopt;
}

bool is_followed_redirect(long status, const std::vector<Header>& headers) {
  if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308) return false;
  return first_header(headers, "location").has_value();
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

// RFC 9110 token characters.
bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

std::optional<TransportError> invalid_header(const std::vector<Header>& headers) {
  for (const auto& [name, value] : headers) {
    if (!is_token(name)) return TransportError{TransportError::Kind::Other, "invalid HTTP header name"};
    if (!is_field_value(value)) return TransportError{TransportError::Kind::Other, "invalid HTTP header value"};
  }
  return std::nullopt;
}

}  // namespace

bool is_field_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return (b < 32 && b != '\t') || b == 127;
  });
}

bool is_token(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return is_token_char(static_cast<unsigned char>(c)); });
}

struct HttpClient::Pool {
  struct Handles {
    CURLM* multi;
    CURL* easy;
    // The last transfer's body buffer, emptied: the next one takes it, so a run of requests does not
    // grow a fresh buffer (and fault in fresh pages) each time.
    std::string body_buffer{};
  };

  Handles acquire() {
    {
      std::lock_guard lock(mutex);
      if (!idle.empty()) {
        Handles h = std::move(idle.back());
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
        idle.push_back(std::move(h));
        return;
      }
    }
    curl_easy_cleanup(h.easy);
    curl_multi_cleanup(h.multi);
  }

  ~Pool() {
    for (auto& h : idle) {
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
  BodyReader body_reader;
  std::function<bool()> body_rewind;
  std::string callback_error;  // why the body reader or the body sink stopped the transfer
  char error_buffer[CURL_ERROR_SIZE] = {};

  std::vector<Header> headers;
  long status = 0;
  bool headers_done = false;
  std::string pending;  // body bytes not yet handed out; kept, never given away, so it is not regrown
  const BodySink* sink = nullptr;  // while set, body bytes go to it straight from the transfer's buffer
  bool received = false;  // a body piece arrived since the last look
  bool done = false;
  bool refused_redirect = false;
  CURLcode result = CURLE_OK;

  milliseconds timeout{};
  bool timeout_per_read = false;
  bool whole_transfer_deadline = false;
  Clock::time_point deadline;

  ~Transfer() {
    if (handles.easy) {
      curl_multi_remove_handle(handles.multi, handles.easy);
      pending.clear();
      if (pending.capacity() <= kKeptBodyBufferBytes) handles.body_buffer = std::move(pending);
      pool->release(std::move(handles));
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
  }

  static size_t on_body(char* data, size_t size, size_t count, void* self) {
    auto& t = *static_cast<Transfer*>(self);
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
  }

  static size_t on_read(char* data, size_t size, size_t count, void* self) {
    auto& t = *static_cast<Transfer*>(self);
    auto copied = t.body_reader(std::span<char>(data, size * count));
    if (copied) return *copied;
    t.callback_error = std::move(copied.error());
    return CURL_READFUNC_ABORT;
  }

  static int on_seek(void* self, curl_off_t offset, int origin) {
    auto& t = *static_cast<Transfer*>(self);
    if (offset != 0 || origin != SEEK_SET || !t.body_rewind || !t.body_rewind()) return CURL_SEEKFUNC_CANTSEEK;
    return CURL_SEEKFUNC_OK;
  }

  TransportError error_of(CURLcode code) const {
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
    if (!whole_transfer_deadline) deadline = Clock::now() + timeout;  // the body gets a fresh period
    return {};
  }

  // Runs the transfer until a body piece arrives or it ends, each wait with a fresh period when the
  // time-out bounds each read.
  Transport<void> await_piece() {
    if (timeout_per_read) deadline = Clock::now() + timeout;
    received = false;
    return drive([&] { return received; });
  }

  Transport<std::string> next_chunk() {
    if (pending.empty() && !done) {
      auto driven = await_piece();
      if (!driven) return std::unexpected(driven.error());
    }
    if (!pending.empty()) {
      std::string piece(pending);  // one allocation of the piece's size; `pending` keeps its capacity
      pending.clear();
      return piece;
    }
    if (result != CURLE_OK) return std::unexpected(error_of(result));
    return std::string();
  }

  Transport<void> each_piece(const BodySink& to) {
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
};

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

Transport<std::string> HttpResponse::read_chunk() { return transfer_->next_chunk(); }

Transport<void> HttpResponse::read_each(const BodySink& sink) { return transfer_->each_piece(sink); }

Transport<std::string> HttpResponse::read_body(std::size_t max_bytes) {
  std::string too_large = "the answer's body is larger than " + std::to_string(max_bytes) + " bytes";
  auto announced = announced_length();
  if (announced && *announced > max_bytes) return std::unexpected(TransportError{TransportError::Kind::Other, too_large});
  std::string body;
  if (announced) body.reserve(std::min<std::uint64_t>(*announced, kMaxAnswerBytes));
  auto read = read_each([&](std::string_view piece) -> Status {
    if (piece.size() > max_bytes - body.size()) return fail(too_large);
    body.append(piece);
    return {};
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return body;
}

HttpClient::HttpClient(milliseconds default_timeout) : default_timeout_(default_timeout), pool_(std::make_unique<Pool>()) {
  init_curl_once();
}
HttpClient::~HttpClient() = default;

Transport<HttpResponse> HttpClient::send(const HttpRequest& request) {
  if (auto refused = invalid_header(request.headers)) return std::unexpected(std::move(*refused));
  auto t = std::make_unique<Transfer>();
  t->pool = pool_.get();
  t->handles = pool_->acquire();
  t->pending = std::move(t->handles.body_buffer);
  CURL* easy = t->handles.easy;
  if (!easy || !t->handles.multi) {
    curl_easy_cleanup(easy);
    curl_multi_cleanup(t->handles.multi);
    t->handles = {};
    return std::unexpected(TransportError{TransportError::Kind::Other, "could not create an HTTP handle"});
  }

  long override_ms = default_timeout_override_ms.load();
  t->timeout = request.timeout ? *request.timeout : override_ms >= 0 ? milliseconds(override_ms) : default_timeout_;
  t->timeout_per_read = request.timeout_per_read;
  t->whole_transfer_deadline = request.timeout_bounds_whole_transfer;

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

  if (request.streamed_body) {
    t->body_reader = request.streamed_body->read;
    t->body_rewind = request.streamed_body->rewind;
    curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, &Transfer::on_seek);
    curl_easy_setopt(easy, CURLOPT_SEEKDATA, t.get());
    curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.streamed_body->length));
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, &Transfer::on_read);
    curl_easy_setopt(easy, CURLOPT_READDATA, t.get());
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.body) {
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

Status check_secure_url(std::string_view url) {
  auto parsed = new_url();
  std::string trimmed(trim_white_space(url));
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, trimmed.c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return fail("refused to send a request to a URL that cannot be read");
  if (is_secure_target(parsed.get())) return {};
  return fail("refused to send a request over an insecure connection: the API base URL must use https");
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
