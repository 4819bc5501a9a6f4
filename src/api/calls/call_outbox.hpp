#pragma once
// The outgoing queue of one call socket. Texts go to the socket in order, one written at a time; the
// queue holds at most kMaxCallOutboxTexts texts and kMaxCallOutboxBytes bytes not yet written, so a peer
// that reads nothing (or a stalled network) cannot make it grow without end: past either bound a push
// is refused with "ws queue full". The queue ends when its one sending end is dropped: what is still
// queued is sent, then a Close frame without a status code, all within the socket's close bound, past
// which the rest is dropped and the connection cut. A send that fails loses its message and what is
// queued behind it, and closes the socket too; from then on pushing answers "ws closed".
#include <cstddef>
#include <memory>
#include <string>

#include "core/result.hpp"

namespace tw::net { class WebSocket; }

namespace tw::api::calls {

inline constexpr std::size_t kMaxCallOutboxTexts = 4096;
inline constexpr std::size_t kMaxCallOutboxBytes = std::size_t{16} << 20;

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
