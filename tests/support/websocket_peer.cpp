/*
 * Runs a WebSocket server for tests on one background thread, while the test's own thread steers
 * it. A connection goes from accept through start, which does the TLS handshake if there is one,
 * to read_opening, which logs the request and picks the answer; an accepted one goes on to
 * upgrade, which moves the stream into a Session. Settings, logs and the newest session are shared
 * under one mutex, and a change that a waiter looks for is followed by a notify on one condition
 * variable. Control calls are posted to the peer's thread and block until the action reports done.
 */
#include "support/websocket_peer.hpp"

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "net/any_stream.hpp"

namespace tw::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ws = beast::websocket;
using tcp = asio::ip::tcp;
using net::AnyStream;

}  // namespace

// An accepted connection as the control calls reach it; every call runs on the peer's thread.
struct OpenSocket {
  virtual ~OpenSocket() = default;
  virtual void send(bool text, std::string data, std::function<void()> done) = 0;
  virtual void close(std::optional<std::uint16_t> code, std::function<void()> done) = 0;
  virtual void ping(std::function<void()> done) = 0;
  virtual void drop() = 0;
  virtual void flood(std::string text) = 0;
  // Written and read under the peer's mutex. A failed read or a failed flood write sets it, and
  // nothing clears it.
  bool ended = false;
};

std::optional<std::string> Opening::header(std::string_view name) const { return find_header(headers, name); }

struct WebSocketPeer::Impl {
  // Declared first and so destroyed last: the acceptor, the newest session and the stalled streams
  // below hold sockets that need their context alive when they go.
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::optional<asio::ssl::context> tls;
  std::thread thread;

  // Guards the settings, logs, counters and sessions below, and `ended` of each session. Mutable,
  // because const queries lock and wait too.
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  Answer how = Answer::Accept;
  int refuse_status = 403;
  // Looked up once per connection, when its handshake ends, so a change leaves connections already
  // open as they are.
  enum class Reading { Frames, BelowFrames, Nothing } reading = Reading::Frames;
  std::vector<Opening> openings;
  std::vector<std::string> received;
  std::vector<std::optional<std::uint16_t>> close_frames;
  std::shared_ptr<OpenSocket> newest;
  // Handshakes being accepted, and those whose acceptance has ended: control calls wait for the newest.
  std::size_t accepting = 0, accepted = 0;
  std::vector<std::shared_ptr<void>> stalled;  // kept open, never answered

  // Takes one connection, starts it and arms itself again. start only sets work going, so a slow
  // client does not hold up the next; an accept error ends the loop.
  void accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (ec) return;
      if (tls) start(std::make_shared<AnyStream>(AnyStream::TlsStream(std::move(socket), *tls)));
      else start(std::make_shared<AnyStream>(beast::tcp_stream(std::move(socket))));
      accept();
    });
  }

  void start(std::shared_ptr<AnyStream> stream) {
    if (!stream->tls()) return read_opening(stream);
    // When the TLS handshake fails the stream is let go and nothing is logged, so `openings`
    // counts only requests that were read whole.
    stream->tls()->async_handshake(asio::ssl::stream_base::server, [this, stream](beast::error_code ec) {
      if (!ec) read_opening(stream);
    });
  }

  void read_opening(std::shared_ptr<AnyStream> stream) {
    // The read only refers to the buffer and the request, so the handler shares ownership of both
    // to keep them alive until it has run.
    auto buffer = std::make_shared<beast::flat_buffer>();
    auto request = std::make_shared<http::request<http::string_body>>();
    http::async_read(*stream, *buffer, *request, [this, stream, buffer, request](beast::error_code ec, std::size_t) {
      if (ec) return;
      Opening opening{std::string(request->target()), {}};
      for (const auto& field : *request) opening.headers.emplace_back(field.name_string(), field.value());
      Answer answer;
      int status;
      {
        std::lock_guard lock(mutex);
        openings.push_back(std::move(opening));
        answer = how;
        status = refuse_status;
        // Without this reference the stream would be destroyed when the handler returns, and the
        // client would see a closed connection instead of silence.
        if (answer == Answer::Stall) stalled.push_back(stream);
        // Counted under the same lock that logs the opening. A test woken by wait_for_openings(1)
        // may call send_text at once: it finds accepting 1 and accepted 0, and so waits for the
        // upgrade.
        if (answer == Answer::Accept) ++accepting;
      }
      changed.notify_all();
      if (answer == Answer::Accept) return upgrade(stream, *request);
      if (answer == Answer::Refuse) return refuse(stream, status);
      if (answer == Answer::Drop) stream->tcp().close();
    });
  }

  void refuse(std::shared_ptr<AnyStream> stream, int status) {
    auto response = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(status), 11);
    response->body() = R"({"error":{"code":"refused","message":"refused"}})";
    response->keep_alive(false);
    // Sets the Content-Length from the body, so it has to come after the body is filled in.
    response->prepare_payload();
    http::async_write(*stream, *response,
                      [stream, response](beast::error_code, std::size_t) { stream->tcp().close(); });
  }

  // Each pending read or write holds a shared pointer to its session, which therefore lives on
  // while it has work, even after a newer connection has replaced it as `newest`.
  struct Session : OpenSocket, std::enable_shared_from_this<Session> {
    Session(Impl& peer, AnyStream&& stream) : peer(peer), socket(std::move(stream)) {}
    Impl& peer;
    ws::stream<AnyStream> socket;
    beast::flat_buffer buffer;
    // A write borrows this string without copying it, so it must stay unchanged until the write
    // completes; send reports done only then.
    std::string outgoing;

    void end() {
      {
        // The lock is needed for more than the flag: without it the change could fall between a
        // waiter's check and its sleep, and the wake-up would be missed.
        std::lock_guard lock(peer.mutex);
        ended = true;
      }
      peer.changed.notify_all();
    }
    // Below the WebSocket layer: a Close is never seen, so never answered.
    void read_raw() {
      // The bytes are never committed to the buffer, so each read reuses the same space and what
      // arrived is thrown away.
      socket.next_layer().async_read_some(buffer.prepare(4096), [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
        if (ec) return self->end();
        self->read_raw();
      });
    }
    void read() {
      socket.async_read(buffer, [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
        {
          std::lock_guard lock(self->peer.mutex);
          // `closed` means that the Close handshake took place. A connection that merely breaks
          // gives another error: it counts as ended but adds no close frame.
          if (ec == ws::error::closed) {
            auto code = static_cast<std::uint16_t>(self->socket.reason().code);
            self->peer.close_frames.push_back(code == ws::close_code::none ? std::nullopt : std::optional(code));
          }
          if (ec) self->ended = true;
          else if (self->socket.got_text()) self->peer.received.push_back(beast::buffers_to_string(self->buffer.data()));
        }
        self->peer.changed.notify_all();
        // Reads append to the buffer. Left uncleared, the texts "a" and "b" would be recorded as
        // "a" and "ab".
        self->buffer.consume(self->buffer.size());
        if (!ec) self->read();
      });
    }
    void send(bool text, std::string data, std::function<void()> done) override {
      outgoing = std::move(data);
      socket.text(text);
      // done runs whether or not the write succeeded, since the caller blocks until it does.
      socket.async_write(asio::buffer(outgoing), [self = this->shared_from_this(), done](beast::error_code, std::size_t) {
        done();
      });
    }
    // The close handshake ends only when the client answers, which it does only while it reads: the
    // caller goes on as soon as the close frame is on its way.
    void close(std::optional<std::uint16_t> code, std::function<void()> done) override {
      socket.async_close(code ? ws::close_reason(*code) : ws::close_reason(),
                         [self = this->shared_from_this()](beast::error_code) {});
      done();
    }
    void ping(std::function<void()> done) override {
      socket.async_ping({}, [self = this->shared_from_this(), done](beast::error_code) { done(); });
    }
    // Closing the TCP socket makes a pending read fail, and that failure marks the session as
    // ended.
    void drop() override { socket.next_layer().tcp().close(); }
    void flood(std::string text) override {
      outgoing = std::move(text);
      socket.text(true);
      write_again();
    }
    // Each finished write starts the next, so at most one is in flight; when the client stops
    // reading, the loop rests in a pending write. The first error ends it.
    void write_again() {
      socket.async_write(asio::buffer(outgoing), [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
        if (ec) return self->end();
        self->write_again();
      });
    }
  };

  void upgrade(std::shared_ptr<AnyStream> stream, const http::request<http::string_body>& request) {
    auto session = std::make_shared<Session>(*this, std::move(*stream));
    session->socket.async_accept(request, [this, session](beast::error_code ec) {
      Reading how_to_read;
      {
        std::lock_guard lock(mutex);
        // Counted on failure as well, or on_newest would wait out its whole timeout after a failed
        // handshake. `newest` then keeps the previous session.
        ++accepted;
        if (!ec) newest = session;
        how_to_read = reading;
      }
      changed.notify_all();
      if (ec) return;
      if (how_to_read == Reading::Frames) return session->read();
      if (how_to_read == Reading::BelowFrames) return session->read_raw();
      // A small receive buffer, so that what the client writes soon waits in its own.
      beast::error_code ignored;
      // With no read pending, only `newest` and any running write keep this session alive.
      session->socket.next_layer().tcp().socket().set_option(asio::socket_base::receive_buffer_size(64 * 1024), ignored);
    });
  }

  // Runs `action` on the newest open connection on the peer's thread and waits until it is done.
  void on_newest(const std::function<void(OpenSocket&, std::function<void()>)>& action) {
    // Waits until no handshake is halfway, so the action does not land on an older connection.
    // After ten seconds it goes ahead regardless.
    wait(std::chrono::seconds(10), [&] { return accepted == accepting; });
    std::promise<void> finished;
    // Capturing locals by reference works because this function blocks until done is called. It
    // must not be called on the peer's thread, which would then wait for itself.
    asio::post(io, [&] {
      std::shared_ptr<OpenSocket> socket;
      {
        std::lock_guard lock(mutex);
        socket = newest;
      }
      // With no connection accepted yet, the control call does nothing and returns.
      if (!socket) return finished.set_value();
      action(*socket, [&finished] { finished.set_value(); });
    });
    finished.get_future().wait();
  }

  template <class Ready>
  bool wait(std::chrono::milliseconds timeout, Ready ready) const {
    // `ready` runs with the mutex held, so it may read shared state directly but must not lock
    // again.
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, ready);
  }
};

WebSocketPeer::WebSocketPeer(bool tls) : impl_(std::make_unique<Impl>()) {
  if (tls) {
    impl_->tls.emplace(asio::ssl::context::tls_server);
    impl_->tls->use_certificate_chain(asio::buffer(std::string_view(kLoopbackCertPem)));
    impl_->tls->use_private_key(asio::buffer(std::string_view(kLoopbackKeyPem)), asio::ssl::context::pem);
  }
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  // Armed before the thread starts, as run() returns at once when there is no work.
  impl_->accept();
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

WebSocketPeer::~WebSocketPeer() {
  impl_->io.stop();
  // Joined before impl_ is destroyed, so no handler can run on a dead Impl.
  impl_->thread.join();
}

std::uint16_t WebSocketPeer::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string WebSocketPeer::url(std::string_view path) const {
  return (impl_->tls ? "wss://localhost:" : "ws://127.0.0.1:") + std::to_string(port()) + std::string(path);
}

void WebSocketPeer::answer(Answer how, int status) {
  std::lock_guard lock(impl_->mutex);
  // Read when a request has arrived whole, so a connection already open but still sending its
  // request gets the new answer.
  impl_->how = how;
  impl_->refuse_status = status;
}

std::vector<Opening> WebSocketPeer::openings() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->openings;
}

bool WebSocketPeer::wait_for_openings(std::size_t count, std::chrono::milliseconds timeout) const {
  return impl_->wait(timeout, [&] { return impl_->openings.size() >= count; });
}

void WebSocketPeer::send_text(std::string text) {
  impl_->on_newest([&](OpenSocket& s, std::function<void()> done) { s.send(true, std::move(text), done); });
}

void WebSocketPeer::send_binary(std::string data) {
  impl_->on_newest([&](OpenSocket& s, std::function<void()> done) { s.send(false, std::move(data), done); });
}

void WebSocketPeer::close(std::optional<std::uint16_t> code) {
  impl_->on_newest([code](OpenSocket& s, std::function<void()> done) { s.close(code, done); });
}

void WebSocketPeer::ping() {
  impl_->on_newest([](OpenSocket& s, std::function<void()> done) { s.ping(done); });
}

void WebSocketPeer::drop() {
  impl_->on_newest([](OpenSocket& s, std::function<void()> done) {
    s.drop();
    done();
  });
}

void WebSocketPeer::flood(std::string text) {
  impl_->on_newest([&](OpenSocket& s, std::function<void()> done) {
    s.flood(std::move(text));
    done();
  });
}

void WebSocketPeer::stop_answering_closes() {
  std::lock_guard lock(impl_->mutex);
  impl_->reading = Impl::Reading::BelowFrames;
}

void WebSocketPeer::stop_reading() {
  std::lock_guard lock(impl_->mutex);
  impl_->reading = Impl::Reading::Nothing;
}

bool WebSocketPeer::wait_for_end(std::chrono::milliseconds timeout) const {
  // Judges the newest session only, and is false while none has been accepted.
  return impl_->wait(timeout, [&] { return impl_->newest && impl_->newest->ended; });
}

std::vector<std::string> WebSocketPeer::received() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->received;
}

std::vector<std::optional<std::uint16_t>> WebSocketPeer::close_frames() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->close_frames;
}

bool WebSocketPeer::wait_for_close_frames(std::size_t count, std::chrono::milliseconds timeout) const {
  return impl_->wait(timeout, [&] { return impl_->close_frames.size() >= count; });
}

bool WebSocketPeer::wait_for_received(std::size_t count, std::chrono::milliseconds timeout) const {
  // Counts from the peer's start, not from this call: after two texts, waiting for one more takes
  // a count of 3.
  return impl_->wait(timeout, [&] { return impl_->received.size() >= count; });
}

}  // namespace tw::test
