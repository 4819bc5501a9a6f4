// The HTTP client: its pool of handles, each request's transfer options and the process's two clients.
#include "net/http_client.hpp"

#include <curl/curl.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "net/http_transfer.hpp"

namespace tw::net {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr long kIdleConnectionSeconds = 90;
// Limits only the handles kept for reuse, not those in use: if 20 are released with none idle, 16
// stay and 4 are freed.
constexpr std::size_t kMaxIdleHandles = 16;

std::atomic<long> connect_timeout_ms{10'000};
// Any negative value means no override; 0 and above replaces a client's default.
std::atomic<long> default_timeout_override_ms{-1};

// Global set-up has to precede the first handle; call_once makes clients constructed at the same
// time wait for it.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

// Takes the handles released last, whose connections are the likeliest to be still open. New ones
// are created outside the lock and may be null, which send checks.
HttpClient::Pool::Handles HttpClient::Pool::acquire() {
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

void HttpClient::Pool::release(Handles h) {
  {
    std::lock_guard lock(mutex);
    if (idle.size() < kMaxIdleHandles) {
      idle.push_back(std::move(h));
      return;
    }
  }
  // Reached only when the idle list is full, and after the lock is gone, so closing connections
  // does not hold up other threads.
  curl_easy_cleanup(h.easy);
  curl_multi_cleanup(h.multi);
}

HttpClient::Pool::~Pool() {
  for (auto& h : idle) {
    curl_easy_cleanup(h.easy);
    curl_multi_cleanup(h.multi);
  }
}

HttpClient::HttpClient(milliseconds default_timeout) : default_timeout_(default_timeout), pool_(std::make_unique<Pool>()) {
  init_curl_once();
}
HttpClient::~HttpClient() = default;

// Returns once the headers are in or the transfer has failed; the body is left to the response,
// which takes over the transfer.
Transport<HttpResponse> HttpClient::send(const HttpRequest& request) {
  if (auto refused = invalid_header(request.headers)) return std::unexpected(std::move(*refused));
  // On the heap because curl is given raw pointers to it and to its error buffer; they stay valid
  // when ownership moves into the response.
  auto t = std::make_unique<Transfer>();
  // A bare pointer into this client, so the client must outlive the transfer.
  t->pool = pool_.get();
  t->handles = pool_->acquire();
  t->pending = std::move(t->handles.body_buffer);
  CURL* easy = t->handles.easy;
  if (!easy || !t->handles.multi) {
    // Both clean-up calls accept null, so whichever handle was created is freed; clearing the pair
    // leaves no stale pointers in the transfer.
    curl_easy_cleanup(easy);
    curl_multi_cleanup(t->handles.multi);
    t->handles = {};
    return std::unexpected(TransportError{TransportError::Kind::Other, "could not create an HTTP handle"});
  }

  long override_ms = default_timeout_override_ms.load();
  // The request's own time-out wins, then the override, then the client's default: with an
  // override of 200 and none on the request, 200 ms replaces 30 s.
  t->timeout = request.timeout ? *request.timeout : override_ms >= 0 ? milliseconds(override_ms) : default_timeout_;
  t->timeout_per_read = request.timeout_per_read;
  t->whole_transfer_deadline = request.timeout_bounds_whole_transfer;

  // Drops the options of the handle's previous request but keeps its live connections, so
  // everything needed is set again below.
  curl_easy_reset(easy);
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are held to the same two schemes, so a reply cannot lead to a file or another
  // protocol.
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, connect_timeout_ms.load());
  curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN, kIdleConnectionSeconds);
  // Keeps curl from using signals for time-outs, which do not work reliably with several threads.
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
  // curl does not copy the list, so the transfer holds it for as long as the request runs.
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t->header_list);

  if (request.streamed_body) {
    t->body_reader = request.streamed_body->read;
    t->body_rewind = request.streamed_body->rewind;
    // Lets curl go back in the body when it must send it again, as after some redirects.
    curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, &Transfer::on_seek);
    curl_easy_setopt(easy, CURLOPT_SEEKDATA, t.get());
    curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.streamed_body->length));
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, &Transfer::on_read);
    curl_easy_setopt(easy, CURLOPT_READDATA, t.get());
    // UPLOAD alone would make this a PUT; the request's own method is put back.
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.body) {
    // POSTFIELDS keeps only a pointer, so the body is first copied into the transfer; the explicit
    // size lets it contain zero bytes.
    t->request_body = *request.body;
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, t->request_body.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->request_body.size()));
    if (request.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "POST") {
    // An explicit empty body; without it curl would try to read one through the read callback.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
  } else {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  curl_multi_add_handle(t->handles.multi, easy);
  // The clock starts after the set-up, so the wait for the headers gets the full time-out.
  t->deadline = Clock::now() + t->timeout;
  auto headers = t->await_headers();
  if (!headers) return std::unexpected(headers.error());
  return HttpResponse(std::move(t));
}

HttpClient& http_client() {
  static auto* client = new HttpClient(std::chrono::seconds(30));  // lives until the process ends
  return *client;
}

// A separate client with its own pool: idle handles are not shared with http_client, though the
// default time-out is equal.
HttpClient& http_client_timed() {
  static auto* client = new HttpClient(std::chrono::seconds(30));
  return *client;
}

// Acts on both clients, for requests sent afterwards; a negative `request` brings the clients' own
// defaults back.
void set_http_timeouts_for_test(milliseconds connect, milliseconds request) {
  connect_timeout_ms.store(static_cast<long>(connect.count()));
  default_timeout_override_ms.store(static_cast<long>(request.count()));
}

}  // namespace tw::net
