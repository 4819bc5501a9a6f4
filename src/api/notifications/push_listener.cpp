/*
 * Keeps a WebSocket open while a user is signed in and feeds its text messages to presentation.
 * The loop runs check_signed_in, attempt and opened, then read_next and received in turn until the
 * connection ends; attempt_ended leads through a pause back to check_signed_in. The changing state
 * is touched only on one strand, so it needs no lock, while token loads and presentation run as
 * blocking work and hand their results back to the strand. Pending handlers hold the listener by
 * shared pointer, which keeps it alive.
 */
#include "api/notifications/push_listener.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <algorithm>
#include <optional>

#include "api/notifications/push_message.hpp"
#include "core/io_runtime.hpp"
#include "core/json_read.hpp"
#include "core/runtime.hpp"
#include "db/guard.hpp"
#include "json/json.hpp"
#include "net/request.hpp"
#include "net/tokens.hpp"
#include "net/websocket.hpp"

namespace tw::api::notifications {

std::string push_socket_address(std::string_view base_url) {
  std::string address;
  if (base_url.starts_with("https://")) address = "wss://" + std::string(base_url.substr(8));
  else if (base_url.starts_with("http://")) address = "ws://" + std::string(base_url.substr(7));
  else address = std::string(base_url);
  while (address.ends_with('/')) address.pop_back();
  return address + "/notifications/ws";
}

namespace {

namespace asio = boost::asio;
using std::chrono::seconds;
using Strand = asio::strand<asio::io_context::executor_type>;

constexpr seconds kFirstPause{5};
constexpr seconds kLongestPause{300};
constexpr seconds kSignedOutCheck{15};
constexpr seconds kLongConnection{30};  // an attempt this long starts the pauses afresh
constexpr seconds kSessionCheck{15};    // how often an open connection checks its user is still there

// What a connection was opened for: closed as soon as it no longer holds.
struct Session {
  // The store generation read along with the token; a different value later means the connection
  // belongs to an earlier store.
  std::uint64_t generation = 0;
};

bool still_signed_in(const Session& session) {
  // Both halves are needed: after a change of user a token can exist again, and then only the
  // generation tells the two apart.
  return net::refresh_token().has_value() && db::scope_generation() == session.generation;
}

void handle_text(const std::string& text) {
  auto value = json::parse(text);
  if (value) {
    // A bare instruction is not checked against the remembered ids, so it is emitted each time it
    // arrives, unlike one inside a push message's data.
    if (auto dismiss = dismiss_instruction(*value)) {
      notification_events().emit("notification:dismiss", *dismiss);
      return;
    }
  }
  if (auto message = parse_push_message(text)) present_push_message(*message);
}

class Listener final : public PushListener, public std::enable_shared_from_this<Listener> {
 public:
  explicit Listener(PushListenerTimes times)
      : times_(std::move(times)), strand_(asio::make_strand(io_runtime())), timer_(strand_) {}

  void begin() {
    asio::post(strand_, [self = shared_from_this()] { self->check_signed_in(); });
  }

  void stop() override {
    // Posted, so that the members are changed on the strand whichever thread calls. Blocking work
    // already running is not interrupted; off_loop drops its result once stopped_ is set.
    asio::post(strand_, [self = shared_from_this()] {
      self->stopped_ = true;
      self->timer_.cancel();
      if (self->socket_) self->socket_->close();
    });
  }

 private:
  // Token loads may reach the credential store: blocking work, whose result comes back on the strand.
  template <class Work, class Then>
  void off_loop(Work work, Then then) {
    // work runs off the strand and must use only what it captured. then runs on the strand and may
    // capture a plain this, because self in the posted handler keeps the listener alive.
    spawn_blocking([self = shared_from_this(), work = std::move(work), then = std::move(then)]() mutable {
      auto result = work();
      asio::post(self->strand_, [self, result = std::move(result), then = std::move(then)]() mutable {
        if (!self->stopped_) then(std::move(result));
      });
    });
  }

  void pause(seconds length, void (Listener::*next)()) {
    if (times_.on_pause) times_.on_pause(length);
    // on_pause hears the nominal length, while the wait is scaled: with second at 10 ms, a pause
    // of 5 waits 50 ms. Setting the expiry also cancels a wait still pending on this timer, which
    // watch uses too.
    timer_.expires_after(times_.second * length.count());
    timer_.async_wait([self = shared_from_this(), next](boost::system::error_code ec) {
      if (!ec && !self->stopped_) ((*self).*next)();
    });
  }

  void check_signed_in() {
    off_loop([] { return net::refresh_token().has_value(); },
             [this](bool signed_in) {
               if (signed_in) return attempt();
               backoff_ = kFirstPause;
               pause(kSignedOutCheck, &Listener::check_signed_in);
             });
  }

  struct Credentials {
    std::optional<std::string> access_token;
    Result<std::string> base_url;
    std::uint64_t generation;
  };

  void attempt() {
    started_ = times_.now();
    off_loop([] { return Credentials{net::access_token(), net::api_base_url(), db::scope_generation()}; },
             [this](Credentials c) {
               // A missing token or address counts as a failed attempt and backs off like one.
               if (!c.access_token || !c.base_url) return attempt_ended();
               session_ = Session{c.generation};
               net::WebSocketRequest request{push_socket_address(*c.base_url),
                                             {{"Authorization", "Bearer " + *c.access_token}},
                                             times_.connect_bound};
               net::connect_websocket(std::move(request), [self = shared_from_this()](auto socket) {
                 asio::post(self->strand_, [self, socket = std::move(socket)] { self->opened(socket); });
               });
             });
  }

  void opened(const Result<std::shared_ptr<net::WebSocket>>& socket) {
    if (!socket) return attempt_ended();
    socket_ = *socket;
    // stop may have run while the connection was being made, when there was no socket_ for it to
    // close.
    if (stopped_) return socket_->close();
    ++connection_;
    watch(connection_);
    read_next();
  }

  void read_next() {
    socket_->receive([self = shared_from_this()](Result<net::WebSocketMessage> message) {
      asio::post(self->strand_, [self, message = std::move(message)]() mutable { self->received(std::move(message)); });
    });
  }

  void received(Result<net::WebSocketMessage> message) {
    if (!message) return connection_ended();
    if (!message->text) return read_next();
    // Presentation may block on the notification server, and waits while the page is behind: the
    // socket is read again only after it. A message that arrives after its user has gone is dropped
    // with the connection, whose next receive then ends it.
    off_loop(
        [session = session_, socket = socket_, text = std::move(message->data)] {
          if (still_signed_in(session)) handle_text(text);
          else socket->close();
          // The value has no meaning; off_loop needs some result to hand to the next step.
          return true;
        },
        [this](bool) { read_next(); });
  }

  // Closes the connection once its user has gone, also while no message arrives.
  void watch(std::uint64_t connection) {
    timer_.expires_after(times_.second * kSessionCheck.count());
    timer_.async_wait([self = shared_from_this(), connection](boost::system::error_code ec) {
      // The number tells this connection from a later one, which has a watch of its own. It is
      // compared again after the blocking check, since the connection may have ended in the
      // meantime.
      if (ec || self->stopped_ || self->connection_ != connection || !self->socket_) return;
      self->off_loop([session = self->session_] { return still_signed_in(session); },
                     [self, connection](bool signed_in) {
                       if (self->connection_ != connection || !self->socket_) return;
                       if (!signed_in) return self->socket_->close();
                       self->watch(connection);
                     });
    });
  }

  void connection_ended() {
    socket_.reset();
    ++connection_;  // the watch of the old one stops
    attempt_ended();
  }

  void attempt_ended() {
    if (stopped_) return;
    // The doubling comes before the pause: starting from 5, short attempts pause 10, 20, 40, 80,
    // 160 and then 300 seconds. An attempt of 30 seconds or more pauses 5.
    if (times_.now() - started_ >= kLongConnection) backoff_ = kFirstPause;
    else backoff_ = std::min(backoff_ * 2, kLongestPause);
    pause(backoff_, &Listener::check_signed_in);
  }

  PushListenerTimes times_;
  Strand strand_;
  asio::steady_timer timer_;
  bool stopped_ = false;
  seconds backoff_ = kFirstPause;
  std::chrono::steady_clock::time_point started_;
  Session session_;
  std::shared_ptr<net::WebSocket> socket_;
  std::uint64_t connection_ = 0;
};

}  // namespace

std::shared_ptr<PushListener> start_push_listener(PushListenerTimes times) {
  auto listener = std::make_shared<Listener>(std::move(times));
  listener->begin();
  return listener;
}

// The pointer can be dropped, as the pending handlers own the listener from here on.
void spawn_push_listener() { (void)start_push_listener({}); }

}  // namespace tw::api::notifications
