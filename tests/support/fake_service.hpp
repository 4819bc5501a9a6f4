#pragma once
// A scripted stand-in for the study service on 127.0.0.1 at a system-chosen port. Tests register
// replies per method and path, then run commands against `base_url()` and inspect the request log.
//
//   FakeService svc;
//   svc.on("POST", "/auth/sign-in", Reply::json(200, {{"accessToken", "a"}, ...}));
//   svc.on("GET", "/auth/me", {Reply::json(401, err), Reply::json(200, user)});  // in turn, last repeats
//   svc.on("POST", "/auth/refresh", [](const Recorded& r) { return Reply::json(200, ...); });
//   set_api_base_url(svc.base_url());
//   ... svc.requests_to("GET", "/auth/me")[0].header("Authorization") ...
//
// Unrouted requests get 404 {"error":{"code":"not_found","message":"no route"}}.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "json/json.hpp"

namespace tw::test {

using Headers = std::vector<std::pair<std::string, std::string>>;
// The first header of that name (any case).
std::optional<std::string> find_header(const Headers& headers, std::string_view name);

// One request as the service received it.
struct Recorded {
  std::string method;
  std::string target;  // path with query string, as sent
  std::string path;    // without the query string
  std::string query;   // after "?", empty when none
  Headers headers;     // in the order sent
  std::string body;
  int connection = 0;  // the connection it came on, numbered from 1 in the order accepted

  // The first header of that name (any case).
  std::optional<std::string> header(std::string_view name) const;
  // The header names in the order sent.
  std::vector<std::string> header_names() const;
  nlohmann::json json() const;  // the body parsed (throws when it is not JSON)
};

struct Reply {
  enum class Mode {
    Normal,             // status, headers and the whole body
    StallAfterHeaders,  // status and headers (Content-Length of the body), then nothing until released
    Drop,               // the connection is closed without any answer
    Chunked,            // Transfer-Encoding: chunked, `chunks` with `chunk_gap` between them
  };
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  Headers headers;                     // extra headers
  std::chrono::milliseconds delay{0};  // before anything is sent
  Mode mode = Mode::Normal;
  std::vector<std::string> chunks;
  std::chrono::milliseconds chunk_gap{0};
  bool break_off = false;  // Chunked: close before the final chunk, so the body breaks off
  // Normal: the body (its whole length announced) goes out in `pieces` equal parts, `piece_gap` apart,
  // and the connection closes after `cut_off` bytes of it when set.
  std::size_t pieces = 1;
  std::chrono::milliseconds piece_gap{0};
  std::optional<std::size_t> cut_off;
  // Normal: when set, the body is this slice of a text shared with its owner instead of `body`, so a
  // large file goes out without a copy per request.
  std::shared_ptr<const std::string> shared_content{};
  std::size_t shared_offset = 0, shared_length = 0;

  // The bytes the body sends: the shared slice when there is one, else `body`.
  std::string_view body_bytes() const;

  static Reply json(int status, const nlohmann::json& body);
  static Reply text(int status, std::string body, std::string content_type = "text/plain");
  static Reply empty(int status);
  static Reply slice(int status, std::shared_ptr<const std::string> content, std::size_t offset, std::size_t length,
                     std::string content_type);
  static Reply stall_after_headers(int status = 200);
  static Reply drop();
  static Reply chunked(std::vector<std::string> chunks, std::chrono::milliseconds gap = {},
                       std::string content_type = "application/json");
  Reply&& after(std::chrono::milliseconds wait) &&;
  Reply&& breaking_off() &&;
  Reply&& paced(std::size_t pieces, std::chrono::milliseconds gap) &&;
  Reply&& cut_off_after(std::size_t bytes) &&;
  Reply&& with_header(std::string name, std::string value) &&;
};

using Handler = std::function<Reply(const Recorded&)>;

class FakeService {
 public:
  // Any loopback address will do (127.0.0.2 is one a page view may show); port 0: one the system picks.
  explicit FakeService(std::string address = "127.0.0.1", std::uint16_t port = 0);
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  std::uint16_t port() const { return port_; }
  std::string base_url() const;  // "http://ADDRESS:PORT", without the port when it is 80

  // Replaces the route's script. A list is answered in turn, its last reply repeating.
  void on(std::string method, std::string path, Reply reply);
  void on(std::string method, std::string path, std::vector<Reply> replies);
  void on(std::string method, std::string path, Handler handler);
  // Routes for every path that starts with `prefix` and has no route of its own; the longest prefix
  // wins. A list is answered in turn across all the paths it matches, its last reply repeating.
  void on_prefix(std::string method, std::string prefix, std::vector<Reply> replies);
  void on_prefix(std::string method, std::string prefix, Handler handler);
  // Requests to `path` stop being read once `bytes` of their body have arrived (give or take one read),
  // until release_stalls(); receive buffers are kept small from then on, so the client soon stops
  // sending. The request is logged only when its whole body has arrived.
  void stall_request_bodies(std::string path, std::size_t bytes);

  std::vector<Recorded> requests() const;
  std::vector<Recorded> requests_to(std::string_view method, std::string_view path) const;
  void clear_requests();
  // Requests are logged as they arrive, before their reply is made or delayed.
  // Waits until `count` requests have arrived in all; false on time-out.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Ends every stalled reply (their connections close).
  void release_stalls();

 private:
  struct Route {
    std::vector<Reply> replies;
    std::size_t next = 0;
    Handler handler;
  };
  struct Impl;

  Reply reply_for(const Recorded& request);
  Route* route_for(const Recorded& request);
  std::optional<std::size_t> body_stall_for(std::string_view target) const;
  void record(const Recorded& request);

  std::string address_;
  std::unique_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::map<std::pair<std::string, std::string>, Route> routes_;
  std::map<std::pair<std::string, std::string>, Route> prefix_routes_;
  std::map<std::string, std::size_t> body_stalls_;
  std::vector<Recorded> log_;
  friend struct Impl;
};

}  // namespace tw::test
