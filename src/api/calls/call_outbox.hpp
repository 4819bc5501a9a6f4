#pragma once
// The outgoing queue of one call socket and the writer that drains it into the socket, one message
// at a time. The queue ends when its one sending end is dropped: the writer then sends what is still
// queued, writes a Close frame without a status code and ends. A send that fails loses its message
// and ends the writer too; from then on pushing answers "ws closed".
#include <memory>
#include <string>

#include "core/result.hpp"

namespace tw::net { class WebSocket; }

namespace tw::api::calls {

struct CallOutbox;

// The queue's sending end. Dropping it ends the queue.
class CallSender {
 public:
  explicit CallSender(std::shared_ptr<net::WebSocket> socket);
  ~CallSender();
  CallSender(const CallSender&) = delete;
  CallSender& operator=(const CallSender&) = delete;

  // Queues one text message; never waits.
  Status push(std::string text);

 private:
  std::shared_ptr<CallOutbox> outbox_;
};

}  // namespace tw::api::calls
