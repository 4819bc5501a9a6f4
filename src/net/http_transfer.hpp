#pragma once
// What the HTTP client's own source files share: the handle pool, a transfer under way, the checks it applies.
#include <curl/curl.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_client.hpp"

namespace tw::net {

struct HttpClient::Pool {
  struct Handles {
    CURLM* multi;
    CURL* easy;
    // The last transfer's body buffer, emptied: the next one takes it, so a run of requests does not
    // grow a fresh buffer (and fault in fresh pages) each time.
    std::string body_buffer{};
  };

  Handles acquire();
  // The multi handle keeps the connection cache, so a returned pair keeps its idle connection.
  void release(Handles h);
  ~Pool();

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
  std::string pending;  // body bytes not yet handed out; its room is kept, unless a pass took far more
  const BodySink* sink = nullptr;  // while set, body bytes go to it straight from the transfer's buffer
  bool received = false;  // a body piece arrived since the last look
  bool done = false;
  bool refused_redirect = false;
  CURLcode result = CURLE_OK;

  std::chrono::milliseconds timeout{};
  bool timeout_per_read = false;
  bool whole_transfer_deadline = false;
  std::chrono::steady_clock::time_point deadline;

  ~Transfer();

  static size_t on_header(char* data, size_t size, size_t count, void* self);
  static size_t on_body(char* data, size_t size, size_t count, void* self);
  static size_t on_read(char* data, size_t size, size_t count, void* self);
  static int on_seek(void* self, curl_off_t offset, int origin);

  TransportError error_of(CURLcode code) const;

  // Runs the transfer until `ready()` holds, the transfer ends or the deadline passes.
  template <class Ready>
  Transport<void> drive(Ready ready);
  Transport<void> await_headers();
  // Runs the transfer until a body piece arrives or it ends, each wait with a fresh period when the
  // time-out bounds each read.
  Transport<void> await_piece();
  Transport<std::string> next_chunk();
  Transport<void> each_piece(const BodySink& to);
};

// The redirect's target resolved against the address that answered, as the transfer resolves it before
// following; a target that cannot be read is not followed either.
bool is_secure_redirect(CURL* easy, std::string_view location);
// The first header of that name, compared without regard to case.
std::optional<std::string_view> first_header(const std::vector<Header>& headers, std::string_view name);
// Whether the transfer follows this answer on: a redirect status with a location.
bool is_followed_redirect(long status, const std::vector<Header>& headers);
// Why these request headers cannot be sent, if they cannot.
std::optional<TransportError> invalid_header(const std::vector<Header>& headers);

}  // namespace tw::net
