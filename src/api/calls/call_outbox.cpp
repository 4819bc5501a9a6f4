#include "api/calls/call_outbox.hpp"

#include <mutex>

#include "net/websocket.hpp"

namespace tw::api::calls {

// The texts themselves wait in the socket's own queue of writes; this counts them until each write
// has ended, and closes the socket once.
struct CallOutbox {
  std::mutex mutex;
  std::size_t texts = 0;  // pushed and not yet written (or failed)
  std::size_t bytes = 0;
  std::shared_ptr<net::WebSocket> socket;  // let go once the Close is asked for
  bool send_failed = false;

  // Asks for the Close after what is queued and lets the socket go; called with `lock` held, released
  // here. Later calls find no socket.
  void close(std::unique_lock<std::mutex>& lock) {
    auto ending = std::move(socket);
    lock.unlock();
    if (ending) ending->close_gracefully(nullptr);
  }

  void written(std::size_t size, const Status& sent) {
    std::unique_lock lock(mutex);
    --texts;
    bytes -= size;
    if (sent || send_failed) return;
    send_failed = true;
    close(lock);
  }
};

CallSender::CallSender(std::shared_ptr<net::WebSocket> socket) : outbox_(std::make_shared<CallOutbox>()) {
  outbox_->socket = std::move(socket);
}

CallSender::~CallSender() {
  std::unique_lock lock(outbox_->mutex);
  outbox_->close(lock);
}

Status CallSender::push(std::string text) {
  std::unique_lock lock(outbox_->mutex);
  auto& outbox = *outbox_;
  if (outbox.send_failed) return fail("ws closed");
  if (outbox.texts >= kMaxCallOutboxTexts || text.size() > kMaxCallOutboxBytes - outbox.bytes) return fail("ws queue full");
  std::size_t size = text.size();
  ++outbox.texts;
  outbox.bytes += size;
  // Under the lock, so that texts reach the socket in the order they were pushed.
  outbox.socket->send_text(std::move(text), [outbox = outbox_, size](Status sent) { outbox->written(size, sent); });
  return {};
}

}  // namespace tw::api::calls
