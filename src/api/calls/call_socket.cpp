// The call socket: call_ws_open connects to the study service's call WebSocket and starts its writer
// and reader, call_ws_send queues a text for it, call_end lets it go and forgets the client secret.
// The reader turns what arrives into `call-ws-message` events and one `call-ws-closed`.
#include "api/calls/call_socket.hpp"

#include <atomic>
#include <future>
#include <mutex>

#include "api/calls/call_address.hpp"
#include "api/calls/call_outbox.hpp"
#include "api/calls/call_secret.hpp"
#include "api/calls/calls_tables.hpp"
#include "api/kit/row.hpp"
#include "core/event_window.hpp"
#include "core/runtime.hpp"
#include "json/json.hpp"
#include "net/http_client.hpp"
#include "net/request.hpp"
#include "net/tokens.hpp"
#include "net/websocket.hpp"

namespace tw::api::calls {
namespace {

std::atomic<long> call_socket_connect_bound_ms{30'000};

// The sending end of the open socket's queue. Its lock is held only to swap, use or drop that end,
// and never together with the client secret's.
struct CallSocketSlot {
  std::mutex mutex;
  std::unique_ptr<CallSender> sender;
};

CallSocketSlot& call_socket_slot() {
  static CallSocketSlot slot;
  return slot;
}

// Puts `sender` in the slot and answers the one it replaces, to be dropped outside the lock.
std::unique_ptr<CallSender> swap_call_sender(std::unique_ptr<CallSender> sender) {
  auto& slot = call_socket_slot();
  std::lock_guard lock(slot.mutex);
  slot.sender.swap(sender);
  return sender;
}

// The receiving half of one socket and the window its events leave through.
struct CallReader {
  explicit CallReader(std::shared_ptr<net::WebSocket> socket) : socket(std::move(socket)) {}
  std::shared_ptr<net::WebSocket> socket;
  EventWindow events;
};

// Reads until the socket ends: each text becomes `call-ws-message`, the end one `call-ws-closed`
// with the peer's close code (null without one). Each event waits for room on the blocking pool and
// the socket is read again only after it has gone, so a peer that sends faster than the page takes
// is slowed down by the connection.
void read_call_socket(std::shared_ptr<CallReader> reader) {
  auto* socket = reader->socket.get();
  socket->receive([reader = std::move(reader)](Result<net::WebSocketMessage> message) mutable {
    if (message && !message->text) return read_call_socket(std::move(reader));
    spawn_blocking([reader = std::move(reader), message = std::move(message)]() mutable {
      if (message) {
        reader->events.emit("call-ws-message", message->data);
        return read_call_socket(std::move(reader));
      }
      auto code = reader->socket->received_close_code();
      reader->events.emit("call-ws-closed", code ? nlohmann::json(*code) : nlohmann::json(nullptr));
    });
  });
}

// Connects on the asynchronous runtime and waits for the outcome here, on the command's job.
Result<std::shared_ptr<net::WebSocket>> connect_call_socket(std::string address, std::string authorization) {
  std::promise<Result<std::shared_ptr<net::WebSocket>>> opened;
  auto outcome = opened.get_future();
  net::connect_websocket({std::move(address), {{"Authorization", std::move(authorization)}},
                          std::chrono::milliseconds(call_socket_connect_bound_ms.load())},
                         [&opened](Result<std::shared_ptr<net::WebSocket>> socket) { opened.set_value(std::move(socket)); });
  return outcome.get();
}

constexpr Row kCallWsOpenArgs{.name = "call_ws_open",
                              .args = {text("wsPath"), text_list("docs"), opt_text("lessonPlanId"),
                                       opt_text("language"), opt_boolean("resume"), opt_u32("slide")}};

Result<nlohmann::json> call_ws_open(const Args& call) {
  auto values = read_row_args(kCallWsOpenArgs, call);
  if (!values) return fail(std::move(values.error()));
  RowArgs args(call, *values);
  auto base = net::api_base_url();
  if (!base) return fail(std::move(base.error()));
  CallSocketQuery query{args.texts("docs"), args.opt_text("lessonPlanId"), args.opt_text("language"),
                        args.opt_boolean("resume").value_or(false), std::nullopt};
  if (auto slide = args.opt_integer("slide")) query.slide = static_cast<std::uint32_t>(*slide);
  auto address = call_socket_address(*base, args.text("wsPath"), query);
  if (!address) return fail(std::move(address.error()));
  auto token = net::access_token();
  if (!token) return fail("no session");
  if (auto usable = net::check_websocket_url(*address); !usable) return fail(std::move(usable.error()));
  std::string authorization = "Bearer " + *token;
  if (!net::is_field_value(authorization)) return fail("failed to parse header value");
  auto socket = connect_call_socket(std::move(*address), std::move(authorization));
  if (!socket) return fail(std::move(socket.error()));
  // Only an open socket replaces the slot's; the one replaced drains, closes and reports its own end.
  auto replaced = swap_call_sender(std::make_unique<CallSender>(*socket));
  replaced.reset();
  read_call_socket(std::make_shared<CallReader>(std::move(*socket)));
  return nlohmann::json();
}

Result<nlohmann::json> call_ws_send(const Args& call) {
  static constexpr Row kArgs{.name = "call_ws_send", .args = {text("text")}};
  auto values = read_row_args(kArgs, call);
  if (!values) return fail(std::move(values.error()));
  auto& slot = call_socket_slot();
  std::lock_guard lock(slot.mutex);
  if (!slot.sender) return fail("no active call socket");
  if (auto queued = slot.sender->push((*values)["text"].get<std::string>()); !queued) return fail(std::move(queued.error()));
  return nlohmann::json();
}

Result<nlohmann::json> call_end(const Args&) {
  swap_call_sender(nullptr).reset();
  store_call_secret(std::nullopt);
  return nlohmann::json();
}

constexpr CommandDef kCallSocketCommands[] = {
    {"call_ws_open", Mode::Async, &call_ws_open},
    {"call_ws_send", Mode::Sync, &call_ws_send},
    {"call_end", Mode::Sync, &call_end},
};

}  // namespace

std::span<const CommandDef> call_socket_commands() { return kCallSocketCommands; }

void set_call_socket_connect_bound_for_test(std::chrono::milliseconds bound) {
  call_socket_connect_bound_ms.store(static_cast<long>(bound.count()));
}

}  // namespace tw::api::calls
