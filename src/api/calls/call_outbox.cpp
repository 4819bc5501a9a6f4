#include "api/calls/call_outbox.hpp"

#include <deque>
#include <mutex>

#include "net/websocket.hpp"

namespace tw::api::calls {

struct CallOutbox : std::enable_shared_from_this<CallOutbox> {
  std::mutex mutex;
  std::deque<std::string> queued;
  std::shared_ptr<net::WebSocket> socket;  // the sending half, let go when the writer ends
  bool queue_ended = false;                // the sending end is gone
  bool writer_busy = false;                // a send or the close is under way
  bool writer_ended = false;

  // Takes the next message, or closes once the queue has ended, or goes idle.
  void write_next() {
    std::unique_lock lock(mutex);
    if (queued.empty()) {
      if (!queue_ended) {
        writer_busy = false;
        return;
      }
      lock.unlock();
      return end_writer();
    }
    std::string text = std::move(queued.front());
    queued.pop_front();
    lock.unlock();
    socket->send_text(std::move(text), [self = shared_from_this()](Status sent) {
      if (sent) self->write_next();
      else self->end_writer();
    });
  }

  // Whatever is still queued is lost; the Close frame goes out (or answers the peer's) and the
  // sending half is let go.
  void end_writer() {
    std::shared_ptr<net::WebSocket> ending;
    {
      std::lock_guard lock(mutex);
      writer_ended = true;
      queued.clear();
      ending = std::move(socket);
    }
    ending->close_gracefully(nullptr);
  }

  // Starts the writer unless it is already at work; called with `lock` held, released here.
  void wake_writer(std::unique_lock<std::mutex>& lock) {
    if (writer_busy || writer_ended) return;
    writer_busy = true;
    lock.unlock();
    write_next();
  }
};

CallSender::CallSender(std::shared_ptr<net::WebSocket> socket) : outbox_(std::make_shared<CallOutbox>()) {
  outbox_->socket = std::move(socket);
}

CallSender::~CallSender() {
  std::unique_lock lock(outbox_->mutex);
  outbox_->queue_ended = true;
  outbox_->wake_writer(lock);
}

Status CallSender::push(std::string text) {
  std::unique_lock lock(outbox_->mutex);
  if (outbox_->writer_ended) return fail("ws closed");
  outbox_->queued.push_back(std::move(text));
  outbox_->wake_writer(lock);
  return {};
}

}  // namespace tw::api::calls
