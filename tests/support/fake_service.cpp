/*
 * Runs an HTTP/1.1 server on real sockets inside the test process, answering from routes the test
 * sets and logging what arrives. One thread accepts connections and gives each its own thread,
 * which reads a request, records it, picks a reply and writes it, repeating while the connection
 * is kept. Routes, body stalls and the log are guarded by mutex_, open sockets and their threads
 * by connections_mutex, and waiting by stall_mutex. The constructor binds and starts accepting;
 * the destructor wakes the waiting threads and joins them all.
 */
#include "support/fake_service.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>
#include <set>

namespace tw::test {
namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;

namespace {

bool same_name(std::string_view a, std::string_view b) {
  // The four-iterator form also compares lengths, so a name never matches a longer one that starts
  // with it. The casts keep tolower defined for bytes above 127.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y)); });
}

}  // namespace

std::optional<std::string> find_header(const Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers)
    if (same_name(key, name)) return value;
  return std::nullopt;
}

std::optional<std::string> Recorded::header(std::string_view name) const { return find_header(headers, name); }

std::vector<std::string> Recorded::header_names() const {
  std::vector<std::string> names;
  for (const auto& h : headers) names.push_back(h.first);
  return names;
}

nlohmann::json Recorded::json() const { return nlohmann::json::parse(body); }

Reply Reply::json(int status, const nlohmann::json& body) {
  Reply r;
  r.status = status;
  r.body = body.dump();
  return r;
}

Reply Reply::text(int status, std::string body, std::string content_type) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = std::move(content_type);
  return r;
}

// With an empty content type, head() leaves out the Content-Type line.
Reply Reply::empty(int status) { return text(status, "", ""); }

Reply Reply::slice(int status, std::shared_ptr<const std::string> content, std::size_t offset, std::size_t length,
                   std::string content_type) {
  Reply r = text(status, "", std::move(content_type));
  r.shared_content = std::move(content);
  r.shared_offset = offset;
  r.shared_length = length;
  return r;
}

std::string_view Reply::body_bytes() const {
  if (!shared_content) return body;
  // The length is clamped to the content: offset 8 and length 5 of 10 bytes give 2 bytes. An
  // offset past the end throws. The view lives no longer than the reply's own data.
  return std::string_view(*shared_content).substr(shared_offset, shared_length);
}

Reply Reply::stall_after_headers(int status) {
  Reply r;
  r.status = status;
  r.mode = Mode::StallAfterHeaders;
  return r;
}

Reply Reply::drop() {
  Reply r;
  r.mode = Mode::Drop;
  return r;
}

Reply Reply::chunked(std::vector<std::string> chunks, std::chrono::milliseconds gap, std::string content_type) {
  Reply r;
  r.mode = Mode::Chunked;
  r.chunks = std::move(chunks);
  r.chunk_gap = gap;
  r.content_type = std::move(content_type);
  return r;
}

// The chaining calls change the temporary itself and return a reference to it, so the result must
// be moved into a Reply before the full expression ends.
Reply&& Reply::after(std::chrono::milliseconds wait) && {
  delay = wait;
  return std::move(*this);
}

Reply&& Reply::breaking_off() && {
  break_off = true;
  return std::move(*this);
}

Reply&& Reply::paced(std::size_t count, std::chrono::milliseconds gap) && {
  // At least one piece, because write_normal() divides by this count.
  pieces = std::max<std::size_t>(count, 1);
  piece_gap = gap;
  return std::move(*this);
}

Reply&& Reply::cut_off_after(std::size_t bytes) && {
  cut_off = bytes;
  return std::move(*this);
}

Reply&& Reply::with_header(std::string name, std::string value) && {
  headers.emplace_back(std::move(name), std::move(value));
  return std::move(*this);
}

struct FakeService::Impl {
  Impl(FakeService& owner, const std::string& address, std::uint16_t port)
      : owner(owner), acceptor(io, tcp::endpoint(asio::ip::make_address(address), port)) {}

  void start() {
    accept_thread = std::thread([this] { accept_loop(); });
  }

  void accept_loop() {
    for (;;) {
      tcp::socket socket(io);
      boost::system::error_code ec;
      acceptor.accept(socket, ec);
      // stop() ends the loop this way, by shutting the listener down under the blocked accept.
      if (ec) return;
      std::lock_guard lock(connections_mutex);
      // Checked under the lock that stop() takes after setting the flag: a socket is either
      // registered in time for stop() to shut it down, or dropped here.
      if (stopping) return;
      open_sockets.insert(socket.native_handle());
      if (small_receive_buffers) keep_receive_buffers_small(socket.native_handle());
      // Connections count from 1, and each request is logged with its number, so requests sharing
      // a number came over one kept connection.
      int number = ++accepted;
      connection_threads.emplace_back([this, number, s = std::move(socket)]() mutable { serve(std::move(s), number); });
    }
  }

  // Waits `wait` (or until released, when `until_release`), cut short when the service stops.
  void pause(std::chrono::milliseconds wait, bool until_release) {
    std::unique_lock lock(stall_mutex);
    // A release ends only the pauses already waiting: one that began at generation 3 ends when the
    // count reaches 4, while one starting then waits for 5.
    auto generation = stall_generation;
    auto done = [&] { return stopping.load() || (until_release && stall_generation != generation); };
    if (until_release) stall_changed.wait(lock, done);
    else stall_changed.wait_for(lock, wait, done);
  }

  static std::string head(const Reply& reply, std::string_view framing) {
    std::string out = fmt::format("HTTP/1.1 {} {}\r\n", reply.status,
                                  std::string_view(http::obsolete_reason(static_cast<http::status>(reply.status))));
    if (!reply.content_type.empty()) out += "Content-Type: " + reply.content_type + "\r\n";
    for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
    if (!framing.empty()) out += std::string(framing) + "\r\n";
    return out + "\r\n";
  }

  // A real server sends no body with these; sending one would leave stray bytes on a kept connection.
  static bool status_has_body(int status) { return status >= 200 && status != 204 && status != 304; }

  // The head with the whole body's length, then the body in its pieces, cut off where asked; false
  // when the connection must close.
  bool write_normal(tcp::socket& socket, const Reply& reply) {
    boost::system::error_code ec;
    if (!status_has_body(reply.status)) {
      asio::write(socket, asio::buffer(head(reply, "")), ec);
      return !ec && !reply.cut_off;
    }
    std::string_view whole = reply.body_bytes();
    asio::write(socket, asio::buffer(head(reply, "Content-Length: " + std::to_string(whole.size()))), ec);
    std::string_view body = whole;
    if (reply.cut_off) body = body.substr(0, *reply.cut_off);
    // Rounded up from the whole size, so a cut does not change the pieces: 10 bytes in 3 pieces go
    // out as 4, 4 and 2, and a cut after 5 sends 4 and 1. For an empty body the step is 0, but the
    // loop does not run.
    std::size_t piece = (whole.size() + reply.pieces - 1) / reply.pieces;
    for (std::size_t at = 0; at < body.size() && !ec && !stopping; at += piece) {
      if (at > 0 && reply.piece_gap.count() > 0) pause(reply.piece_gap, false);
      asio::write(socket, asio::buffer(body.substr(at, piece)), ec);
    }
    // After a cut the connection must close, or the client would go on waiting for the bytes that
    // Content-Length promised.
    return !ec && !reply.cut_off;
  }

  // Answers one request; false when the connection must close afterwards.
  bool answer(tcp::socket& socket, const Reply& reply, bool keep_alive) {
    boost::system::error_code ec;
    if (reply.delay.count() > 0) pause(reply.delay, false);
    if (stopping) return false;
    switch (reply.mode) {
      case Reply::Mode::Drop:
        return false;
      case Reply::Mode::Normal:
        return write_normal(socket, reply) && keep_alive;
      case Reply::Mode::StallAfterHeaders:
        // Announces one byte more than it sends, so the body can never complete.
        asio::write(socket, asio::buffer(head(reply, "Content-Length: " + std::to_string(reply.body.size() + 1)) + reply.body), ec);
        // Keeps the connection open and silent until release_stalls() or stop().
        pause({}, true);
        return false;
      case Reply::Mode::Chunked:
        asio::write(socket, asio::buffer(head(reply, "Transfer-Encoding: chunked")), ec);
        for (std::size_t i = 0; i < reply.chunks.size() && !ec; ++i) {
          if (i > 0 && reply.chunk_gap.count() > 0) pause(reply.chunk_gap, false);
          const auto& c = reply.chunks[i];
          // The size is in hex, so 26 bytes are announced as 1a. Chunks should not be empty, since
          // a zero size marks the end of the body.
          asio::write(socket, asio::buffer(fmt::format("{:x}\r\n{}\r\n", c.size(), c)), ec);
        }
        // Closing without the final zero chunk lets the client see that the body is incomplete.
        if (reply.break_off || ec) return false;
        asio::write(socket, asio::buffer(std::string_view("0\r\n\r\n")), ec);
        return keep_alive && !ec;
    }
    return false;
  }

  // The body, stopping for a while after the stalled routes' first bytes.
  void read_body(tcp::socket& socket, boost::beast::flat_buffer& buffer, http::request_parser<http::string_body>& parser,
                 boost::system::error_code& ec) {
    // The stall is looked up once the header is in, when the target is known. Reading goes on
    // until at least that many body bytes have arrived or the body is complete.
    auto stall = owner.body_stall_for(std::string(parser.get().target()));
    while (stall && !parser.is_done() && parser.get().body().size() < *stall) http::read_some(socket, buffer, parser, ec);
    // Leaves the rest unread until release_stalls(), so a large upload fills the small receive
    // buffer and the sender has to wait. A body shorter than the limit is held here too.
    if (stall && !ec) pause({}, true);
    if (!ec && !stopping && !parser.is_done()) http::read(socket, buffer, parser, ec);
  }

  void keep_receive_buffers_small(int fd) {
    int bytes = 16 << 10;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  }

  void serve(tcp::socket socket, int connection) {
    // Kept across requests, because a read may already have taken in the start of the next one.
    boost::beast::flat_buffer buffer;
    for (;;) {
      // A parser handles a single message, so each request needs a new one.
      http::request_parser<http::string_body> parser;
      // 512 MiB, since Beast's default limit for request bodies is far too low for large uploads.
      parser.body_limit(512u << 20);
      boost::system::error_code ec;
      http::read_header(socket, buffer, parser, ec);
      if (!ec && !stopping) read_body(socket, buffer, parser, ec);
      if (ec || stopping) break;
      const auto& request = parser.get();
      Recorded recorded;
      recorded.method = std::string(request.method_string());
      recorded.target = std::string(request.target());
      auto q = recorded.target.find('?');
      // For /a?b=1 the path is /a and the query b=1. Without a question mark, find gives npos and
      // the path is the whole target.
      recorded.path = recorded.target.substr(0, q);
      recorded.query = q == std::string::npos ? "" : recorded.target.substr(q + 1);
      for (const auto& field : request) recorded.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      recorded.body = request.body();
      recorded.connection = connection;
      owner.record(recorded);  // logged on arrival, before a handler or a delay runs
      Reply reply = owner.reply_for(recorded);
      if (!answer(socket, reply, request.keep_alive())) break;
    }
    std::lock_guard lock(connections_mutex);
    // Removed before the socket closes on return, so stop() cannot shut down a descriptor number
    // that the system has since given to something else.
    open_sockets.erase(socket.native_handle());
  }

  void stop() {
    // Set before anything is woken, so that each thread sees it on waking and leaves its loop.
    stopping = true;
    {
      std::lock_guard lock(stall_mutex);
      // Changed under the lock so that a thread between checking its condition and going to sleep
      // cannot miss the notification.
      ++stall_generation;
    }
    stall_changed.notify_all();
    ::shutdown(acceptor.native_handle(), SHUT_RDWR);
    {
      std::lock_guard lock(connections_mutex);
      // Shutting down wakes blocked reads and writes but leaves each descriptor open; its serve()
      // still owns and closes it.
      for (int fd : open_sockets) ::shutdown(fd, SHUT_RDWR);
    }
    // Joined first: after this no new connection threads can be added.
    accept_thread.join();
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(connections_mutex);
      // Taken out and joined without the lock, because serve() needs it to finish.
      threads.swap(connection_threads);
    }
    for (auto& t : threads) t.join();
  }

  FakeService& owner;
  // Never run, as the sockets use blocking calls only. Declared before the acceptor, which is
  // built on it and must be destroyed first.
  asio::io_context io;
  tcp::acceptor acceptor;
  std::thread accept_thread;
  std::atomic<bool> stopping{false};

  std::mutex connections_mutex;
  std::set<int> open_sockets;
  int accepted = 0;
  // Threads of finished connections stay here until stop() joins them.
  std::vector<std::thread> connection_threads;

  std::atomic<bool> small_receive_buffers{false};

  std::mutex stall_mutex;
  std::condition_variable stall_changed;
  std::uint64_t stall_generation = 0;
};

FakeService::FakeService(std::string address, std::uint16_t port)
    : address_(std::move(address)), impl_(std::make_unique<Impl>(*this, address_, port)) {
  // Port 0 lets the system choose, so the real port is read back from the bound acceptor.
  port_ = impl_->acceptor.local_endpoint().port();
  impl_->start();
}

// The threads use this object's routes, log and mutex, so they must have ended before its members
// are destroyed.
FakeService::~FakeService() { impl_->stop(); }

std::string FakeService::base_url() const {
  return port_ == 80 ? "http://" + address_ : fmt::format("http://{}:{}", address_, port_);
}

void FakeService::on(std::string method, std::string path, Reply reply) {
  on(std::move(method), std::move(path), std::vector<Reply>{std::move(reply)});
}

void FakeService::on(std::string method, std::string path, std::vector<Reply> replies) {
  std::lock_guard lock(mutex_);
  // Replaces an earlier route for the same method and path and starts again at its first reply.
  routes_[{std::move(method), std::move(path)}] = Route{std::move(replies), 0, nullptr};
}

void FakeService::on(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(mutex_);
  routes_[{std::move(method), std::move(path)}] = Route{{}, 0, std::move(handler)};
}

void FakeService::on_prefix(std::string method, std::string prefix, std::vector<Reply> replies) {
  std::lock_guard lock(mutex_);
  prefix_routes_[{std::move(method), std::move(prefix)}] = Route{std::move(replies), 0, nullptr};
}

void FakeService::on_prefix(std::string method, std::string prefix, Handler handler) {
  std::lock_guard lock(mutex_);
  prefix_routes_[{std::move(method), std::move(prefix)}] = Route{{}, 0, std::move(handler)};
}

void FakeService::stall_request_bodies(std::string path, std::size_t bytes) {
  {
    std::lock_guard lock(mutex_);
    body_stalls_[std::move(path)] = bytes;
  }
  // Affects connections accepted from now on; those already open keep their buffers, so call this
  // before the client connects.
  impl_->small_receive_buffers = true;
  // The listener gets the small buffer too, since a client can start sending before accept_loop()
  // has handled its socket.
  impl_->keep_receive_buffers_small(impl_->acceptor.native_handle());
}

std::optional<std::size_t> FakeService::body_stall_for(std::string_view target) const {
  std::lock_guard lock(mutex_);
  // Matched by path alone, whatever the method or query.
  auto it = body_stalls_.find(std::string(target.substr(0, target.find('?'))));
  if (it == body_stalls_.end()) return std::nullopt;
  return it->second;
}

// Under mutex_: the exact route, else the longest matching prefix route.
FakeService::Route* FakeService::route_for(const Recorded& request) {
  if (auto it = routes_.find({request.method, request.path}); it != routes_.end()) return &it->second;
  Route* best = nullptr;
  // An empty prefix has length 0 and could never be longer than this, so the loop also takes a
  // first match of any length. With /a and /a/b set, a request for /a/b/c gets /a/b.
  std::size_t best_length = 0;
  for (auto& [key, route] : prefix_routes_)
    if (key.first == request.method && request.path.starts_with(key.second) && (!best || key.second.size() > best_length)) {
      best = &route;
      best_length = key.second.size();
    }
  return best;
}

Reply FakeService::reply_for(const Recorded& request) {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    Route* found = route_for(request);
    if (!found || (!found->handler && found->replies.empty()))
      return Reply::json(404, {{"error", {{"code", "not_found"}, {"message", "no route"}}}});
    Route& route = *found;
    if (!route.handler) {
      // The last reply repeats: with two replies, requests get index 0, 1, 1 and so on. The empty
      // list was answered with 404 above, so size() - 1 cannot wrap.
      Reply r = route.replies[std::min(route.next, route.replies.size() - 1)];
      ++route.next;
      return r;
    }
    // Copied, so the route may be replaced while the handler runs.
    handler = route.handler;
  }
  return handler(request);  // outside the lock: handlers may look at the log
}

void FakeService::record(const Recorded& request) {
  {
    std::lock_guard lock(mutex_);
    log_.push_back(request);
  }
  arrived_.notify_all();
}

std::vector<Recorded> FakeService::requests() const {
  std::lock_guard lock(mutex_);
  return log_;
}

std::vector<Recorded> FakeService::requests_to(std::string_view method, std::string_view path) const {
  std::lock_guard lock(mutex_);
  std::vector<Recorded> out;
  for (const auto& r : log_)
    if (r.method == method && r.path == path) out.push_back(r);
  return out;
}

void FakeService::clear_requests() {
  std::lock_guard lock(mutex_);
  // Routes keep their place in their reply lists; only the log starts afresh.
  log_.clear();
}

bool FakeService::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // Counts what is in the log, so requests from before clear_requests() do not count. More than
  // `count` also succeeds; false means the time ran out.
  return arrived_.wait_for(lock, timeout, [&] { return log_.size() >= count; });
}

void FakeService::release_stalls() {
  {
    std::lock_guard lock(impl_->stall_mutex);
    // Ends stalled headers and stalled bodies that are waiting now. Delays and gaps between pieces
    // or chunks run on, as pause() ignores the count for them.
    ++impl_->stall_generation;
  }
  impl_->stall_changed.notify_all();
}

}  // namespace tw::test
