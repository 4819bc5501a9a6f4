#include "net/websocket.hpp"

#include <openssl/ssl.h>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <deque>
#include <fmt/format.h>
#include <mutex>

#include "core/io_runtime.hpp"
#include "net/any_stream.hpp"
#include "url/url.hpp"

namespace tw::net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ws = beast::websocket;
using tcp = asio::ip::tcp;
using Strand = asio::strand<asio::io_context::executor_type>;
using Opened = std::function<void(Result<std::shared_ptr<WebSocket>>)>;

std::mutex test_ca_mutex;
std::optional<std::string> test_ca;
std::atomic<long> close_bound_ms{kCloseAnswerTimeLimit.count()};
std::atomic<long> write_bound_ms{kWriteTimeLimit.count()};

struct Target {
  bool tls = false;
  std::string host;         // as resolved and checked: no IPv6 brackets
  std::string port;
  std::string host_header;  // host[:port] as the handshake names it
  std::string path;         // path and query
};

// RFC 3986's characters: unreserved, reserved and "%". The URL parser would quietly encode anything
// else (a space, a control byte), sending an address other than the one asked for.
bool uri_characters_only(std::string_view url) {
  constexpr std::string_view kMarks = "-._~:/?#[]@!$&'()*+,;=%";
  return std::all_of(url.begin(), url.end(), [&](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || kMarks.find(c) != std::string_view::npos;
  });
}

Result<Target> read_target(const std::string& url) {
  if (!uri_characters_only(url)) return fail("not a well-formed URI");
  auto parsed = parse_url(url);
  if (!parsed) return fail(std::move(parsed.error()));
  if (parsed->scheme != "ws" && parsed->scheme != "wss") return fail("not a WebSocket address");
  Target t;
  t.tls = parsed->scheme == "wss";
  // The handshake carries tokens: the rule of every request of ours (wss, or ws to this machine).
  auto secure = check_secure_url((t.tls ? "https://" : "http://") + parsed->host_and_port() + parsed->pathname());
  if (!secure) return fail(std::move(secure.error()));
  t.host = parsed->hostname();
  if (t.host.starts_with('[') && t.host.ends_with(']')) t.host = t.host.substr(1, t.host.size() - 2);
  t.port = std::to_string(parsed->port.value_or(*default_port(parsed->scheme)));
  t.host_header = parsed->host_and_port();
  t.path = parsed->pathname() + parsed->search();
  return t;
}

bool is_ip_literal(const std::string& host) {
  beast::error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

std::shared_ptr<asio::ssl::context> tls_context() {
  auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  beast::error_code ignored;
  context->set_default_verify_paths(ignored);
  context->set_verify_mode(asio::ssl::verify_peer);
  std::lock_guard lock(test_ca_mutex);
  if (test_ca) context->add_certificate_authority(asio::buffer(*test_ca), ignored);
  return context;
}

// Over TLS when given a TLS context (wss), over plain TCP otherwise (ws).
class Connection final : public WebSocket, public std::enable_shared_from_this<Connection> {
 public:
  Connection(Strand strand, Target target, std::vector<Header> headers, std::shared_ptr<asio::ssl::context> tls)
      : tls_(std::move(tls)), strand_(strand), resolver_(strand), bound_(strand), write_bound_(strand),
        socket_(tls_ ? AnyStream(AnyStream::TlsStream(beast::tcp_stream(strand), *tls_))
                     : AnyStream(beast::tcp_stream(strand))),
        target_(std::move(target)), headers_(std::move(headers)) {}

  void open(std::chrono::milliseconds bound, Opened opened) {
    opened_ = std::move(opened);
    asio::dispatch(strand_, [self = this->shared_from_this(), bound] {
      self->bound_.expires_after(bound);
      self->bound_.async_wait([self](beast::error_code ec) {
        if (ec || self->open_) return;
        self->timed_out_ = true;
        self->shut();
      });
      self->resolver_.async_resolve(self->target_.host, self->target_.port,
                                    [self](beast::error_code ec, tcp::resolver::results_type results) {
                                      if (ec) return self->fail_open(ec);
                                      self->connect(results);
                                    });
    });
  }

  void receive(std::function<void(Result<WebSocketMessage>)> done) override {
    asio::dispatch(strand_, [self = this->shared_from_this(), done = std::move(done)]() mutable {
      self->socket_.async_read(self->buffer_, [self, done = std::move(done)](beast::error_code ec, std::size_t) {
        if (ec == ws::error::closed) {
          auto code = static_cast<std::uint16_t>(self->socket_.reason().code);
          if (code != ws::close_code::none) self->close_code_ = code;
        }
        if (ec) return done(fail(ec == ws::error::closed ? std::string("closed by the peer") : ec.message()));
        WebSocketMessage message{self->socket_.got_text(), beast::buffers_to_string(self->buffer_.data())};
        self->buffer_.consume(self->buffer_.size());
        done(std::move(message));
      });
    });
  }

  void send_text(std::string text, std::function<void(Status)> done) override {
    queue_write(std::move(text), std::move(done));
  }

  void close_gracefully(std::function<void()> done) override {
    asio::dispatch(strand_, [self = this->shared_from_this(), done = std::move(done)]() mutable {
      // Counted from here, so that sends still queued cannot put the end off.
      self->shut_after(self->bound_, std::chrono::milliseconds(close_bound_ms.load()));
      self->enqueue_write(std::nullopt, [done = std::move(done)](Status) {
        if (done) done();
      });
    });
  }

  std::optional<std::uint16_t> received_close_code() const override { return close_code_; }

  void close() override {
    asio::dispatch(strand_, [self = this->shared_from_this()] { self->shut(); });
  }

 private:
  void connect(const tcp::resolver::results_type& results) {
    socket_.next_layer().tcp().async_connect(
        results, [self = this->shared_from_this()](beast::error_code ec, const tcp::endpoint&) {
          if (ec) return self->fail_open(ec);
          if (self->tls_) self->secure();
          else self->handshake();
        });
  }

  void secure() {
    auto& tls = *socket_.next_layer().tls();
    if (!is_ip_literal(target_.host)) SSL_set_tlsext_host_name(tls.native_handle(), target_.host.c_str());
    tls.set_verify_callback(asio::ssl::host_name_verification(target_.host));
    tls.async_handshake(asio::ssl::stream_base::client, [self = this->shared_from_this()](beast::error_code ec) {
      if (ec) return self->fail_open(ec);
      self->handshake();
    });
  }

  void handshake() {
    // Only the caller's headers beside the protocol's own: no product name.
    socket_.set_option(ws::stream_base::decorator([headers = headers_](ws::request_type& request) {
      request.erase(beast::http::field::user_agent);
      for (const auto& [name, value] : headers) request.insert(name, value);
    }));
    socket_.async_handshake(response_, target_.host_header, target_.path,
                            [self = this->shared_from_this()](beast::error_code ec) {
                              if (ec) return self->fail_open(ec);
                              self->open_ = true;
                              self->bound_.cancel();
                              self->report_open(std::static_pointer_cast<WebSocket>(self));
                            });
  }

  void fail_open(beast::error_code ec) {
    bound_.cancel();
    std::string reason = ec.message();
    if (timed_out_) reason = "the connection was not opened in time";
    else if (ec == ws::error::upgrade_declined)
      reason = fmt::format("the WebSocket handshake was refused ({})", response_.result_int());
    report_open(fail(std::move(reason)));
  }

  // Called once; the callback is let go then, since what it holds often holds this connection.
  void report_open(Result<std::shared_ptr<WebSocket>> result) {
    Opened opened = std::move(opened_);
    opened_ = nullptr;
    opened(std::move(result));
  }

  // A text, or the Close frame (none), after the writes queued before it.
  void queue_write(std::optional<std::string> text, std::function<void(Status)> done) {
    asio::dispatch(strand_, [self = this->shared_from_this(), text = std::move(text), done = std::move(done)]() mutable {
      self->enqueue_write(std::move(text), std::move(done));
    });
  }

  // On the strand.
  void enqueue_write(std::optional<std::string> text, std::function<void(Status)> done) {
    sends_.emplace_back(std::move(text), std::move(done));
    if (sends_.size() == 1) write_next();
  }

  // Ends the connection once `after` has passed, unless `timer` is disarmed or set again first. A wait
  // that had already expired when the timer was changed finds its expiry moved and does nothing.
  void shut_after(asio::steady_timer& timer, std::chrono::milliseconds after) {
    timer.expires_after(after);
    timer.async_wait([self = this->shared_from_this(), &timer](beast::error_code ec) {
      if (ec || timer.expiry() > asio::steady_timer::clock_type::now()) return;
      self->shut();
    });
  }

  static void disarm(asio::steady_timer& timer) { timer.expires_at(asio::steady_timer::time_point::max()); }

  void write_next() {
    auto written = [self = this->shared_from_this()](beast::error_code ec) {
      auto done = std::move(self->sends_.front().second);
      self->sends_.pop_front();
      // The next write starts before `done` runs: a send that `done` queues then waits its turn.
      if (!self->sends_.empty()) self->write_next();
      if (done) done(ec ? Status(fail(ec.message())) : Status());
    };
    if (!sends_.front().first) {
      // No status code: the frame carries no payload. Answering a peer's Close is the read's part.
      // Beast then reads until the peer's Close, however long; the bound set by close_gracefully ends
      // that wait. Beast's own timeout option is not used: it would also time the opening, which has
      // its bound, and every read begun while closing restarts it.
      socket_.async_close(ws::close_reason(), [self = this->shared_from_this(), written = std::move(written)](
                                                  beast::error_code ec) mutable {
        disarm(self->bound_);
        written(ec);
      });
      return;
    }
    shut_after(write_bound_, std::chrono::milliseconds(write_bound_ms.load()));
    socket_.text(true);
    socket_.async_write(asio::buffer(*sends_.front().first),
                        [self = this->shared_from_this(), written = std::move(written)](beast::error_code ec,
                                                                                        std::size_t) mutable {
                          disarm(self->write_bound_);
                          written(ec);
                        });
  }

  // Ends everything under way: resolving, connecting, the handshakes, reads and writes.
  void shut() {
    resolver_.cancel();
    beast::error_code ignored;
    auto& lowest = socket_.next_layer().tcp();
    lowest.socket().shutdown(tcp::socket::shutdown_both, ignored);
    lowest.close();
  }

  std::shared_ptr<asio::ssl::context> tls_;  // wss: outlives the stream that uses it
  Strand strand_;
  tcp::resolver resolver_;
  asio::steady_timer bound_;        // on opening, then from close_gracefully to the peer's answer
  asio::steady_timer write_bound_;  // on the text being written
  ws::stream<AnyStream> socket_;
  Target target_;
  std::vector<Header> headers_;
  Opened opened_;
  ws::response_type response_;
  beast::flat_buffer buffer_;
  std::deque<std::pair<std::optional<std::string>, std::function<void(Status)>>> sends_;
  std::optional<std::uint16_t> close_code_;
  bool open_ = false;
  bool timed_out_ = false;
};

}  // namespace

void connect_websocket(WebSocketRequest request, Opened done) {
  auto fail_soon = [&done](std::string reason) {
    asio::post(io_runtime(), [done = std::move(done), reason = std::move(reason)] { done(fail(reason)); });
  };
  auto target = read_target(request.url);
  if (!target) return fail_soon(std::move(target.error()));
  for (const auto& header : request.headers)
    if (!is_field_value(header.second)) return fail_soon("a header value cannot carry a control character");
  Strand strand = asio::make_strand(io_runtime());
  auto tls = target->tls ? tls_context() : nullptr;
  auto connection =
      std::make_shared<Connection>(strand, std::move(*target), std::move(request.headers), std::move(tls));
  connection->open(request.bound, std::move(done));
}

Status check_websocket_url(const std::string& url) {
  auto target = read_target(url);
  if (!target) return fail(std::move(target.error()));
  return {};
}

void set_websocket_close_bound_for_test(std::chrono::milliseconds bound) {
  close_bound_ms.store(static_cast<long>(bound.count()));
}

void set_websocket_write_bound_for_test(std::chrono::milliseconds bound) {
  write_bound_ms.store(static_cast<long>(bound.count()));
}

void set_websocket_test_ca(std::optional<std::string> pem) {
  std::lock_guard lock(test_ca_mutex);
  test_ca = std::move(pem);
}

}  // namespace tw::net
