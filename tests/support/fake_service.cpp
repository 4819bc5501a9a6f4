#include "support/fake_service.hpp"

#include <sys/socket.h>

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
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y)); });
}

}  // namespace

std::optional<std::string> Recorded::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (same_name(key, name)) return value;
  return std::nullopt;
}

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

Reply Reply::empty(int status) { return text(status, "", ""); }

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

Reply&& Reply::after(std::chrono::milliseconds wait) && {
  delay = wait;
  return std::move(*this);
}

Reply&& Reply::breaking_off() && {
  break_off = true;
  return std::move(*this);
}

Reply&& Reply::with_header(std::string name, std::string value) && {
  headers.emplace_back(std::move(name), std::move(value));
  return std::move(*this);
}

struct FakeService::Impl {
  explicit Impl(FakeService& owner) : owner(owner), acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {}

  void start() {
    accept_thread = std::thread([this] { accept_loop(); });
  }

  void accept_loop() {
    for (;;) {
      tcp::socket socket(io);
      boost::system::error_code ec;
      acceptor.accept(socket, ec);
      if (ec) return;
      std::lock_guard lock(connections_mutex);
      if (stopping) return;
      open_sockets.insert(socket.native_handle());
      int number = ++accepted;
      connection_threads.emplace_back([this, number, s = std::move(socket)]() mutable { serve(std::move(s), number); });
    }
  }

  // Waits `wait` (or until released, when `until_release`), cut short when the service stops.
  void pause(std::chrono::milliseconds wait, bool until_release) {
    std::unique_lock lock(stall_mutex);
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
    return out + std::string(framing) + "\r\n\r\n";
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
        asio::write(socket, asio::buffer(head(reply, "Content-Length: " + std::to_string(reply.body.size())) + reply.body), ec);
        return keep_alive && !ec;
      case Reply::Mode::StallAfterHeaders:
        // Announces one byte more than it sends, so the body can never complete.
        asio::write(socket, asio::buffer(head(reply, "Content-Length: " + std::to_string(reply.body.size() + 1)) + reply.body), ec);
        pause({}, true);
        return false;
      case Reply::Mode::Chunked:
        asio::write(socket, asio::buffer(head(reply, "Transfer-Encoding: chunked")), ec);
        for (std::size_t i = 0; i < reply.chunks.size() && !ec; ++i) {
          if (i > 0 && reply.chunk_gap.count() > 0) pause(reply.chunk_gap, false);
          const auto& c = reply.chunks[i];
          asio::write(socket, asio::buffer(fmt::format("{:x}\r\n{}\r\n", c.size(), c)), ec);
        }
        if (reply.break_off || ec) return false;
        asio::write(socket, asio::buffer(std::string_view("0\r\n\r\n")), ec);
        return keep_alive && !ec;
    }
    return false;
  }

  void serve(tcp::socket socket, int connection) {
    boost::beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(512u << 20);
      boost::system::error_code ec;
      http::read(socket, buffer, parser, ec);
      if (ec || stopping) break;
      const auto& request = parser.get();
      Recorded recorded;
      recorded.method = std::string(request.method_string());
      recorded.target = std::string(request.target());
      auto q = recorded.target.find('?');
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
    open_sockets.erase(socket.native_handle());
  }

  void stop() {
    stopping = true;
    {
      std::lock_guard lock(stall_mutex);
      ++stall_generation;
    }
    stall_changed.notify_all();
    ::shutdown(acceptor.native_handle(), SHUT_RDWR);
    {
      std::lock_guard lock(connections_mutex);
      for (int fd : open_sockets) ::shutdown(fd, SHUT_RDWR);
    }
    accept_thread.join();
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(connections_mutex);
      threads.swap(connection_threads);
    }
    for (auto& t : threads) t.join();
  }

  FakeService& owner;
  asio::io_context io;
  tcp::acceptor acceptor;
  std::thread accept_thread;
  std::atomic<bool> stopping{false};

  std::mutex connections_mutex;
  std::set<int> open_sockets;
  int accepted = 0;
  std::vector<std::thread> connection_threads;

  std::mutex stall_mutex;
  std::condition_variable stall_changed;
  std::uint64_t stall_generation = 0;
};

FakeService::FakeService() : impl_(std::make_unique<Impl>(*this)) {
  port_ = impl_->acceptor.local_endpoint().port();
  impl_->start();
}

FakeService::~FakeService() { impl_->stop(); }

std::string FakeService::base_url() const { return fmt::format("http://127.0.0.1:{}", port_); }

void FakeService::on(std::string method, std::string path, Reply reply) {
  on(std::move(method), std::move(path), std::vector<Reply>{std::move(reply)});
}

void FakeService::on(std::string method, std::string path, std::vector<Reply> replies) {
  std::lock_guard lock(mutex_);
  routes_[{std::move(method), std::move(path)}] = Route{std::move(replies), 0, nullptr};
}

void FakeService::on(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(mutex_);
  routes_[{std::move(method), std::move(path)}] = Route{{}, 0, std::move(handler)};
}

Reply FakeService::reply_for(const Recorded& request) {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    auto it = routes_.find({request.method, request.path});
    if (it == routes_.end() || (!it->second.handler && it->second.replies.empty()))
      return Reply::json(404, {{"error", {{"code", "not_found"}, {"message", "no route"}}}});
    Route& route = it->second;
    if (!route.handler) {
      Reply r = route.replies[std::min(route.next, route.replies.size() - 1)];
      ++route.next;
      return r;
    }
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
  log_.clear();
}

bool FakeService::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return arrived_.wait_for(lock, timeout, [&] { return log_.size() >= count; });
}

void FakeService::release_stalls() {
  {
    std::lock_guard lock(impl_->stall_mutex);
    ++impl_->stall_generation;
  }
  impl_->stall_changed.notify_all();
}

}  // namespace tw::test
